// The private heap off Windows: an arena over malloc with the shape of the
// ntdll heap routines, so a table calls the same pointers everywhere. The
// process-heap handle it gives out stands for malloc's own heap.
#pragma once

#if !defined(_WIN32)

#include <cstddef>
#include <cstdint>

namespace zarvik::detail {

void* ArenaProcessHeap();
void* ArenaAlloc(void* heap, uint32_t flags, size_t size);
void* ArenaReAlloc(void* heap, uint32_t flags, void* block, size_t size);
uint8_t ArenaFree(void* heap, uint32_t flags, void* block);

// A new empty arena, null when out of memory.
void* ArenaCreate();
// Frees the arena with every block in it.
void ArenaDestroy(void* arena);

}  // namespace zarvik::detail

#endif
