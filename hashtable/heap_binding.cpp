// The heap routines every table calls through (ntdll's on Windows, the native
// arena's elsewhere), the private heap of a table, and the functions that
// allocate and free blocks on the callers' side.
#include <cstdlib>

#include "hashtable/heap_blocks.h"
#include "hashtable/native_arena.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace zarvik::detail {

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

}  // namespace zarvik::detail

namespace zarvik {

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
