// Where a table's memory comes from: the heap routines bound at start-up, the
// private heap of each table (nodes and value blocks, through the block pool),
// and the process heap that blocks handed to callers come from. Internal header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hashtable/block_pool.h"
#include "hashtable/hashtable.h"

namespace zarvik::detail {

constexpr uint32_t kHeapNoSerialize = 0x00000001;
constexpr uint32_t kHeapZeroMemory = 0x00000008;

// Heap routines bound once by InitHashModule: ntdll's on Windows, the native
// arena's elsewhere (which treat the process-heap handle as malloc's heap).
struct HeapFunctions {
  HeapAllocRoutine alloc;
  HeapReAllocRoutine realloc;
  HeapFreeRoutine free;
  ProcessHeapRoutine getProcessHeap;
};
extern HeapFunctions gHeapFunctions;
void BindHeapFunctions();

// A growable private heap without locking; null on failure.
void* CreatePrivateHeap();
// Frees the heap with every block in it.
void DestroyPrivateHeap(void* heap);

struct HeapBlocks {
  // ---- Blocks on the table's private heap ----
  static void* Alloc(TableState& t, uint32_t size) {
    if (t.directAlloc) return t.allocFn(t.heap, 0, size);
    return PoolTake(t.pool, t.heap, t.allocFn, size);
  }
  static void Free(TableState& t, void* block, uint32_t size) {
    if (!block) return;
    if (t.directAlloc) {
      t.freeFn(t.heap, 0, block);
      return;
    }
    PoolGive(t.pool, t.heap, t.freeFn, block, size);
  }

  // ---- Blocks handed to the caller (process heap) ----
  static void* CallerAlloc(TableState& t, size_t size, bool zero) {
    return t.allocFn(t.processHeap, zero ? kHeapZeroMemory : 0, size);
  }
  static void CallerFree(TableState& t, void* block) {
    if (block) t.freeFn(t.processHeap, 0, block);
  }
  static void* CallerReAlloc(TableState& t, void* block, size_t size) {
    return t.reallocFn(t.processHeap, kHeapZeroMemory, block, size);
  }
};

}  // namespace zarvik::detail
