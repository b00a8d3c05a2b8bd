// The hash table's module-wide parts: start-up (InitHashModule, run once),
// the processor features the hashing may use, the heap routines every table
// calls through (ntdll's on Windows, the native arena's elsewhere), the
// private heaps, and the blocks handed to callers.
//
// Off Windows a table's private heap is an arena over malloc with the shape
// of the ntdll heap routines, so a table calls the same pointers everywhere.
// Every arena block carries a header that links it into its arena's list, so
// that destroying the arena frees everything, and records its size, so that
// a zero-filling reallocation knows where the new bytes start. The
// process-heap handle it gives out stands for malloc's own heap.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "hashtable/table.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <malloc.h>
#endif

#if ZARVIK_X86
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace zarvik::detail {

// ==== The native arena (off Windows) =======================================

#if !defined(_WIN32)
namespace {

struct alignas(16) ArenaBlock {
  ArenaBlock* prev;
  ArenaBlock* next;
  size_t size;
};
struct Arena {
  ArenaBlock head;  // sentinel of a circular list
};

// Stands for the process heap: blocks for callers come straight from malloc.
char gProcessHeapToken;

void* ArenaProcessHeap() { return &gProcessHeapToken; }

void* ArenaAlloc(void* heap, uint32_t flags, size_t size) {
  if (heap == &gProcessHeapToken) {
    size_t n = size ? size : 1;
    return (flags & kHeapZeroMemory) ? std::calloc(1, n) : std::malloc(n);
  }
  if (!heap || size > SIZE_MAX - sizeof(ArenaBlock)) return nullptr;
  size_t total = sizeof(ArenaBlock) + size;
  auto* b = static_cast<ArenaBlock*>((flags & kHeapZeroMemory) ? std::calloc(1, total) : std::malloc(total));
  if (!b) return nullptr;
  ArenaBlock& head = static_cast<Arena*>(heap)->head;
  b->size = size;
  b->prev = &head;
  b->next = head.next;
  head.next->prev = b;
  head.next = b;
  return b + 1;
}

void* ArenaReAlloc(void* heap, uint32_t flags, void* block, size_t size) {
  if (!block) return ArenaAlloc(heap, flags, size);
  if (heap == &gProcessHeapToken) {
    size_t before = malloc_usable_size(block);
    void* p = std::realloc(block, size ? size : 1);
    if (p && (flags & kHeapZeroMemory) && size > before)
      std::memset(static_cast<char*>(p) + before, 0, size - before);
    return p;
  }
  if (!heap || size > SIZE_MAX - sizeof(ArenaBlock)) return nullptr;
  ArenaBlock* b = static_cast<ArenaBlock*>(block) - 1;
  ArenaBlock* prev = b->prev;
  ArenaBlock* next = b->next;
  size_t before = b->size;
  auto* moved = static_cast<ArenaBlock*>(std::realloc(b, sizeof(ArenaBlock) + size));
  if (!moved) return nullptr;  // the old block stays linked and intact
  prev->next = moved;
  next->prev = moved;
  moved->size = size;
  if ((flags & kHeapZeroMemory) && size > before)
    std::memset(reinterpret_cast<char*>(moved + 1) + before, 0, size - before);
  return moved + 1;
}

uint8_t ArenaFree(void* heap, uint32_t, void* block) {
  if (!block) return 1;
  if (heap == &gProcessHeapToken) {
    std::free(block);
    return 1;
  }
  ArenaBlock* b = static_cast<ArenaBlock*>(block) - 1;
  b->prev->next = b->next;
  b->next->prev = b->prev;
  std::free(b);
  return 1;
}

void* ArenaCreate() {
  auto* arena = static_cast<Arena*>(std::malloc(sizeof(Arena)));
  if (!arena) return nullptr;
  arena->head.prev = arena->head.next = &arena->head;
  arena->head.size = 0;
  return arena;
}

void ArenaDestroy(void* heap) {
  auto* arena = static_cast<Arena*>(heap);
  ArenaBlock* b = arena->head.next;
  while (b != &arena->head) {
    ArenaBlock* next = b->next;
    std::free(b);
    b = next;
  }
  std::free(arena);
}
}  // namespace
#endif

// ==== Heap routines ========================================================

HeapFunctions gHeapFunctions{};

#if defined(_WIN32)
namespace {

// Fallbacks with the ntdll signatures, used only if a lookup by name fails.
void* ZARVIK_HEAP_API Kernel32Alloc(void* heap, uint32_t flags, size_t size) {
  return HeapAlloc(heap, flags, size);
}
void* ZARVIK_HEAP_API Kernel32ReAlloc(void* heap, uint32_t flags, void* block, size_t size) {
  return HeapReAlloc(heap, flags, block, size);
}
uint8_t ZARVIK_HEAP_API Kernel32Free(void* heap, uint32_t flags, void* block) {
  return HeapFree(heap, flags, block) ? 1 : 0;
}
void* ZARVIK_HEAP_API Kernel32ProcessHeap() { return GetProcessHeap(); }

template <class F>
F Lookup(const char* module, const char* name, F fallback) {
  HMODULE m = GetModuleHandleA(module);
  FARPROC p = m ? GetProcAddress(m, name) : nullptr;
  return p ? reinterpret_cast<F>(reinterpret_cast<void*>(p)) : fallback;
}

}  // namespace
#endif

void BindHeapFunctions() {
#if defined(_WIN32)
  gHeapFunctions.alloc = Lookup<HeapAllocRoutine>("ntdll.dll", "RtlAllocateHeap", &Kernel32Alloc);
  gHeapFunctions.realloc = Lookup<HeapReAllocRoutine>("ntdll.dll", "RtlReAllocateHeap", &Kernel32ReAlloc);
  gHeapFunctions.free = Lookup<HeapFreeRoutine>("ntdll.dll", "RtlFreeHeap", &Kernel32Free);
  gHeapFunctions.getProcessHeap =
      Lookup<ProcessHeapRoutine>("kernel32.dll", "GetProcessHeap", &Kernel32ProcessHeap);
#else
  gHeapFunctions.alloc = &ArenaAlloc;
  gHeapFunctions.realloc = &ArenaReAlloc;
  gHeapFunctions.free = &ArenaFree;
  gHeapFunctions.getProcessHeap = &ArenaProcessHeap;
#endif
}

void* CreatePrivateHeap() {
#if defined(_WIN32)
  return HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
#else
  return ArenaCreate();
#endif
}

void DestroyPrivateHeap(void* heap) {
  if (!heap) return;
#if defined(_WIN32)
  HeapDestroy(heap);
#else
  ArenaDestroy(heap);
#endif
}

// ==== Processor features and start-up ======================================

CpuFeatures gCpuFeatures{};
int32_t gCrcInstruction = 0;

namespace {

CpuFeatures gDetected{};

#if ZARVIK_X86
void Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
#if defined(_MSC_VER)
  int r[4];
  __cpuidex(r, static_cast<int>(leaf), static_cast<int>(subleaf));
  for (int i = 0; i < 4; ++i) regs[i] = static_cast<uint32_t>(r[i]);
#else
  __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
#endif
}

uint32_t MaxCpuidLeaf() {
  uint32_t regs[4];
  Cpuid(0, 0, regs);
  return regs[0];
}

// Only called when CPUID reports OSXSAVE, so the instruction exists.
uint64_t ReadXcr0() {
#if defined(_MSC_VER)
  return _xgetbv(0);
#else
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t{hi} << 32) | lo;
#endif
}
#endif

CpuFeatures Detect() {
  CpuFeatures f{};
#if ZARVIK_X86
  uint32_t leaf1[4] = {};
  uint32_t leaf7[4] = {};
  uint32_t maxLeaf = MaxCpuidLeaf();
  if (maxLeaf >= 1) Cpuid(1, 0, leaf1);
  if (maxLeaf >= 7) Cpuid(7, 0, leaf7);
  const uint32_t ecx1 = leaf1[2], edx1 = leaf1[3], ebx7 = leaf7[1];
  f.hasSse2 = static_cast<int32_t>(edx1 & (1u << 26));
  f.hasSse42 = static_cast<int32_t>(ecx1 & (1u << 20));
  bool osxsave = (ecx1 & (1u << 27)) != 0;
  bool avx = (ecx1 & (1u << 28)) != 0;
  bool avx2 = (ebx7 & (1u << 5)) != 0;
  bool ymmState = osxsave && (ReadXcr0() & 0x6u) == 0x6u;
  f.hasAvx2 = (osxsave && avx && avx2 && ymmState) ? 1 : 0;
#endif
  return f;
}

void RunModuleStartUp() {
  gDetected = Detect();
  gCpuFeatures = gDetected;
  gCrcInstruction = gDetected.hasSse42 ? 1 : 0;
  BindHeapFunctions();
}

}  // namespace

}  // namespace zarvik::detail

namespace zarvik {

void InitHashModule() {
  static std::once_flag once;
  std::call_once(once, detail::RunModuleStartUp);
}

CpuFeatures GetCpuFeatures() {
  InitHashModule();
  return detail::gCpuFeatures;
}

CpuFeatures DetectCpuFeatures() {
  InitHashModule();
  return detail::gDetected;
}

void SetCpuFeaturesForTesting(const CpuFeatures& features) {
  InitHashModule();
  const CpuFeatures& real = detail::gDetected;
  detail::gCpuFeatures.hasSse2 = features.hasSse2 ? real.hasSse2 : 0;
  detail::gCpuFeatures.hasSse42 = features.hasSse42 ? real.hasSse42 : 0;
  detail::gCpuFeatures.hasAvx2 = features.hasAvx2 ? real.hasAvx2 : 0;
}

void FreeCallerBlock(void* block) {
  if (!block) return;
#if defined(_WIN32)
  HeapFree(GetProcessHeap(), 0, block);
#else
  std::free(block);
#endif
}

void* AllocCallerBlock(size_t size) {
#if defined(_WIN32)
  return HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
#else
  return std::malloc(size ? size : 1);
#endif
}

}  // namespace zarvik
