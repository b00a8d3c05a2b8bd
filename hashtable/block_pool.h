// Size-class block pool behind a hash table: 16 KiB pages from the table's
// private heap, carved into equal blocks of 36 classes, with a free-block
// bitmap per page and a shared cache of emptied pages. Internal header.
//
//   PoolPage (one 16 KiB block of the private heap, not zero-filled):
//     PoolPage*  next        next page of the same list (partial, full, cache)
//     PoolPage** backLink    address of the pointer that points to this page
//     uint8_t*   dataStart   first slot
//     int32_t    used        blocks handed out
//     uint32_t   summary     bit w set while bitmap word w has a free block
//     uint32_t   bitmap[bitmapWords]   bit b of word w set while block 32w+b is free
//     slots[blocksPerPage]:  { uint32_t pageRef; uint8_t block[blockSize]; }
//
// pageRef leads from a block to its page without search: the page's address
// in the 32-bit build, the slot's byte offset from the page start in 64-bit
// builds (where an address does not fit). A page sits on exactly one list;
// every list link is reachable from backLink, so unlinking from the middle is
// O(1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hashtable/bits.h"
#include "hashtable/hashtable.h"

namespace zarvik::detail {

constexpr uint32_t kPoolClassCount = 36;
constexpr uint32_t kPoolPageSize = 16384;
constexpr uint32_t kPoolMaxBlock = 1024;
constexpr int32_t kPoolCacheLimit = 6;
// The pool keeps the sole partial page of these small classes when it empties.
constexpr uint32_t kPoolKeepLastPageUpTo = 128;

struct PoolPage {
  PoolPage* next;
  PoolPage** backLink;
  uint8_t* dataStart;
  int32_t used;
  uint32_t summary;
  // uint32_t bitmap[bitmapWords] follows.
};

struct SizeClass {
  uint32_t blockSize;
  uint32_t pageSize;
  uint32_t blocksPerPage;
  uint32_t bitmapWords;
  PoolPage* partialPages;
  PoolPage* fullPages;
};

struct BlockPool {
  SizeClass classes[kPoolClassCount];
  int32_t freePageCount;
  PoolPage* freePageCache;
};

constexpr uint32_t kPoolPageHeaderSize = sizeof(PoolPage);

constexpr uint32_t kPoolBlockSizes[kPoolClassCount] = {
    8,   16,  24,  32,  40,  48,  56,  64,                                // by 8
    80,  96,  112, 128, 144, 160, 176, 192, 208, 224, 240, 256,           // by 16
    288, 320, 352, 384, 416, 448, 480, 512,                               // by 32
    576, 640, 704, 768, 832, 896, 960, 1024};                             // by 64

// Blocks per page: one slot's worth of the page is set aside for the header
// (pageSize / slot - 1), and the count is lowered further until header,
// bitmap and slots fit; at most 1024 since the summary word covers 32 bitmap
// words.
constexpr uint32_t BlocksPerPageFor(uint32_t headerSize, uint32_t blockSize) {
  uint32_t n = kPoolPageSize / (blockSize + 4) - 1;
  if (n > 1024) n = 1024;
  for (; n > 0; --n) {
    uint32_t words = (n + 31) / 32;
    if (headerSize + 4 * words + n * (blockSize + 4) <= kPoolPageSize) return n;
  }
  return 0;
}

// The 32-bit layout's figures (20-byte page header).
constexpr uint32_t kPool32BlocksPerPage[kPoolClassCount] = {
    1024, 813, 581, 452, 370, 313, 272, 239, 194, 162, 140, 123,
    109,  98,  90,  82,  76,  70,  66,  62,  55,  49,  45,  41,
    38,   35,  32,  30,  27,  24,  22,  20,  18,  17,  15,  14};
constexpr uint32_t kPool32BitmapWords[kPoolClassCount] = {
    32, 26, 19, 15, 12, 10, 9, 8, 7, 6, 5, 4, 4, 4, 3, 3, 3, 3,
    3,  2,  2,  2,  2,  2,  2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

constexpr bool PoolRuleMatches32BitTable() {
  for (uint32_t c = 0; c < kPoolClassCount; ++c) {
    if (BlocksPerPageFor(20, kPoolBlockSizes[c]) != kPool32BlocksPerPage[c]) return false;
    if ((kPool32BlocksPerPage[c] + 31) / 32 != kPool32BitmapWords[c]) return false;
  }
  return true;
}
static_assert(PoolRuleMatches32BitTable(), "page rule must reproduce the 32-bit class table");

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(PoolPage) == 20, "32-bit page header is 20 bytes");
static_assert(sizeof(SizeClass) == 24, "32-bit size class is six 32-bit fields");
#endif

constexpr uint32_t PoolBlocksPerPage(uint32_t c) {
  return BlocksPerPageFor(kPoolPageHeaderSize, kPoolBlockSizes[c]);
}
constexpr uint32_t PoolBitmapWords(uint32_t c) { return (PoolBlocksPerPage(c) + 31) / 32; }

// Size class of a block size, -1 above 1024 (size 0 counts as 8).
inline int32_t PoolClassOf(uint32_t size) {
  if (size == 0) size = 8;
  if (size <= 64) return static_cast<int32_t>((size + 7) / 8) - 1;
  if (size <= 256) return 8 + static_cast<int32_t>((size - 64 + 15) / 16) - 1;
  if (size <= 512) return 20 + static_cast<int32_t>((size - 256 + 31) / 32) - 1;
  if (size <= 1024) return 28 + static_cast<int32_t>((size - 512 + 63) / 64) - 1;
  return -1;
}

inline uint32_t* PageBitmap(PoolPage* page) { return reinterpret_cast<uint32_t*>(page + 1); }


inline void StoreSlotPage(uint8_t* slot, PoolPage* page) {
#if UINTPTR_MAX == 0xFFFFFFFFu
  uint32_t ref = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page));
#else
  uint32_t ref = static_cast<uint32_t>(slot - reinterpret_cast<uint8_t*>(page));
#endif
  std::memcpy(slot, &ref, 4);
}

inline PoolPage* SlotPage(uint8_t* slot) {
  uint32_t ref;
  std::memcpy(&ref, slot, 4);
#if UINTPTR_MAX == 0xFFFFFFFFu
  return reinterpret_cast<PoolPage*>(static_cast<uintptr_t>(ref));
#else
  return reinterpret_cast<PoolPage*>(slot - ref);
#endif
}

// Takes a page out of whatever list holds it.
inline void PoolUnlink(PoolPage* page) {
  *page->backLink = page->next;
  if (page->next) page->next->backLink = page->backLink;
}

// Puts a page at the head of a list.
inline void PoolPushHead(PoolPage** head, PoolPage* page) {
  page->next = *head;
  page->backLink = head;
  if (*head) (*head)->backLink = &page->next;
  *head = page;
}

// Makes the pool state on the heap; null when the heap cannot supply it.
BlockPool* PoolCreate(void* heap, HeapAllocRoutine allocFn);

// Gets a fresh page for class c onto its partial list; false when out of memory.
bool PoolAddPage(BlockPool* pool, SizeClass& sc, void* heap, HeapAllocRoutine allocFn);

// Returns an emptied page to the cache or the heap.
void PoolReleasePage(BlockPool* pool, PoolPage* page, void* heap, HeapFreeRoutine freeFn);

// A block of at least size bytes, not zero-filled; null when out of memory.
inline void* PoolTake(BlockPool* pool, void* heap, HeapAllocRoutine allocFn, uint32_t size) {
  int32_t c = PoolClassOf(size);
  if (c < 0) return allocFn(heap, 0, size);
  SizeClass& sc = pool->classes[c];
  if (!sc.partialPages && !PoolAddPage(pool, sc, heap, allocFn)) return nullptr;
  PoolPage* page = sc.partialPages;
  uint32_t* bitmap = PageBitmap(page);
  int w = LowestSetBit(page->summary);
  int b = LowestSetBit(bitmap[w]);
  bitmap[w] &= ~(1u << b);
  if (bitmap[w] == 0) page->summary &= ~(1u << w);
  if (static_cast<uint32_t>(++page->used) == sc.blocksPerPage) {
    PoolUnlink(page);
    PoolPushHead(&sc.fullPages, page);
  }
  uint8_t* slot = page->dataStart + static_cast<size_t>(w * 32 + b) * (sc.blockSize + 4);
  StoreSlotPage(slot, page);
  return slot + 4;
}

// Gives a block back; size must be the size it was taken with.
inline void PoolGive(BlockPool* pool, void* heap, HeapFreeRoutine freeFn, void* address,
                     uint32_t size) {
  if (!address) return;
  int32_t c = PoolClassOf(size);
  if (c < 0) {
    freeFn(heap, 0, address);
    return;
  }
  SizeClass& sc = pool->classes[c];
  uint8_t* slot = static_cast<uint8_t*>(address) - 4;
  PoolPage* page = SlotPage(slot);
  uint32_t i = static_cast<uint32_t>(slot - page->dataStart) / (sc.blockSize + 4);
  uint32_t w = i / 32, b = i % 32;
  uint32_t* bitmap = PageBitmap(page);
  if (bitmap[w] == 0) page->summary |= 1u << w;
  bitmap[w] |= 1u << b;
  bool wasFull = static_cast<uint32_t>(page->used) == sc.blocksPerPage;
  if (page->used > 0) --page->used;
  if (wasFull) {
    PoolUnlink(page);
    PoolPushHead(&sc.partialPages, page);
    return;
  }
  if (page->used == 0) {
    bool soleSmallPage = sc.partialPages == page && page->next == nullptr &&
                         sc.blockSize <= kPoolKeepLastPageUpTo;
    if (!soleSmallPage) {
      PoolUnlink(page);
      PoolReleasePage(pool, page, heap, freeFn);
    }
  }
}

}  // namespace zarvik::detail
