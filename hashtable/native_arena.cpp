// The private heap off Windows (see native_arena.h). Every block carries a
// header that links it into its arena's list, so that destroying the arena
// frees everything, and records its size, so that a zero-filling
// reallocation knows where the new bytes start.
#include "hashtable/native_arena.h"

#if !defined(_WIN32)

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hashtable/heap_blocks.h"

namespace zarvik::detail {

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

}  // namespace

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

}  // namespace zarvik::detail

#endif
