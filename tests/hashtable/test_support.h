// Shared helpers of the hash table tests: guarded memory that faults on any
// overread, heap routines that fail on demand, and an object value handler
// that counts live objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>

#include "hashtable/hashtable.h"
#include "hashtable/heap_blocks.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zarvik::testing {

// Three pages: no access, read/write, no access. Reading one byte before or
// after the middle page faults.
class GuardedPage {
 public:
  GuardedPage() {
#if defined(_WIN32)
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    size_ = si.dwPageSize;
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, 3 * size_, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
    DWORD old;
    if (base_) VirtualProtect(base_ + size_, size_, PAGE_READWRITE, &old);
#else
    size_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 3 * size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    if (base_) mprotect(base_ + size_, size_, PROT_READ | PROT_WRITE);
#endif
  }
  ~GuardedPage() {
    if (!base_) return;
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, 3 * size_);
#endif
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;

  bool ok() const { return base_ != nullptr; }
  uint8_t* begin() const { return base_ + size_; }
  uint8_t* end() const { return base_ + 2 * size_; }
  size_t size() const { return size_; }

 private:
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
};

// Heap routines that pass through to the real ones until a countdown of
// allocations runs out; then every allocation fails.
struct FaultyHeap {
  static inline int64_t allocationsLeft = -1;  // -1: never fail
  static inline int64_t privateFrees = 0;
  static inline void* privateHeap = nullptr;   // frees on this heap are counted

  static void* ZARVIK_HEAP_API Alloc(void* heap, uint32_t flags, size_t size) {
    if (allocationsLeft == 0) return nullptr;
    if (allocationsLeft > 0) --allocationsLeft;
    return detail::gHeapFunctions.alloc(heap, flags, size);
  }
  static void* ZARVIK_HEAP_API ReAlloc(void* heap, uint32_t flags, void* block, size_t size) {
    if (allocationsLeft == 0) return nullptr;
    if (allocationsLeft > 0) --allocationsLeft;
    return detail::gHeapFunctions.realloc(heap, flags, block, size);
  }
  static uint8_t ZARVIK_HEAP_API Free(void* heap, uint32_t flags, void* block) {
    if (heap == privateHeap) ++privateFrees;
    return detail::gHeapFunctions.free(heap, flags, block);
  }
  static void Reset() {
    allocationsLeft = -1;
    privateFrees = 0;
    privateHeap = nullptr;
  }
};

// Object values are heap ints; the handler tracks which ones are alive.
class CountingHandler : public ValueHandler {
 public:
  ~CountingHandler() override {
    for (int* p : live) delete p;
  }
  void* Create() override { return Track(new int(0)); }
  void* Clone(void* const* source) override {
    ++clones;
    return Track(new int(*static_cast<int*>(*source)));
  }
  void Release(void* value) override {
    ++releases;
    int* p = static_cast<int*>(value);
    if (live.erase(p)) delete p;
    else ++badReleases;
  }
  void* Make(int v) { return Track(new int(v)); }
  static int ValueOf(void* object) { return *static_cast<int*>(object); }

  std::set<int*> live;
  int clones = 0;
  int releases = 0;
  int badReleases = 0;

 private:
  void* Track(int* p) {
    live.insert(p);
    return p;
  }
};

// Restores the processor features in use when a test that forced some ends.
class ScopedCpuFeatures {
 public:
  explicit ScopedCpuFeatures(const CpuFeatures& f) : saved_(GetCpuFeatures()) { SetCpuFeaturesForTesting(f); }
  ~ScopedCpuFeatures() { SetCpuFeaturesForTesting(saved_); }
  ScopedCpuFeatures(const ScopedCpuFeatures&) = delete;
  ScopedCpuFeatures& operator=(const ScopedCpuFeatures&) = delete;

 private:
  CpuFeatures saved_;
};

// CRC-32C register from 0 without final inversion, bit by bit: an
// independent reference for the table's hashes.
inline uint32_t ReferenceCrc(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t c = 0;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
  }
  return c;
}

inline uint32_t ReferenceMultiplier(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t h = 0;
  for (size_t i = 0; i < n; ++i) h = h * 31u + p[i];
  return h;
}

}  // namespace zarvik::testing
