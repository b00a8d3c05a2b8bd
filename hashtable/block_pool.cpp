// The block pool's cold paths (state creation, page intake and release) and
// the table's pool.
#include "hashtable/block_pool.h"

#include "hashtable/table.h"

namespace zarvik::detail {

BlockPool* PoolCreate(void* heap, HeapAllocRoutine allocFn) {
  if (!heap) return nullptr;
  // The zero fill matters: the loop below sets just the four size fields, so the null list heads
  // and the empty page cache come from it.
  auto* pool = static_cast<BlockPool*>(allocFn(heap, kHeapZeroMemory, sizeof(BlockPool)));
  if (!pool) return nullptr;
  for (uint32_t c = 0; c < kPoolClassCount; ++c) {
    SizeClass& sc = pool->classes[c];
    sc.blockSize = kPoolBlockSizes[c];
    sc.pageSize = kPoolPageSize;
    sc.blocksPerPage = PoolBlocksPerPage(c);
    sc.bitmapWords = PoolBitmapWords(c);
  }
  return pool;
}

bool PoolAddPage(BlockPool* pool, SizeClass& sc, void* heap, HeapAllocRoutine allocFn) {
  PoolPage* page;
  // A cached page may have served another class, which works because the classes share one page
  // size and the header and bitmap are rebuilt below.
  if (pool->freePageCount > 0) {
    page = pool->freePageCache;
    pool->freePageCache = page->next;
    --pool->freePageCount;
  } else {
    page = static_cast<PoolPage*>(allocFn(heap, 0, kPoolPageSize));
    if (!page) return false;
  }
  page->used = 0;
  page->dataStart = reinterpret_cast<uint8_t*>(page) + kPoolPageHeaderSize + 4 * sc.bitmapWords;
  // Bits past the last block stay set too. With 14 blocks, bits 14 to 31 are never handed out,
  // since PoolTake picks the lowest set bit and moves the page to the full list at used == 14.
  page->summary = ~0u;
  uint32_t* bitmap = PageBitmap(page);
  for (uint32_t w = 0; w < sc.bitmapWords; ++w) bitmap[w] = ~0u;
  PoolPushHead(&sc.partialPages, page);
  return true;
}

void PoolReleasePage(BlockPool* pool, PoolPage* page, void* heap, HeapFreeRoutine freeFn) {
  // The page must already be unlinked, as its next field is reused here for the cache.
  if (pool->freePageCount < kPoolCacheLimit) {
    page->next = pool->freePageCache;
    page->backLink = nullptr;
    pool->freePageCache = page;
    ++pool->freePageCount;
  } else {
    freeFn(heap, 0, page);
  }
}

// The table's pool, as Init makes it and as the tests reach it.
void InitPool(TableState& t) {
  if (!t.heap) return;
  t.pool = PoolCreate(t.heap, t.allocFn);
}

// Sizes above 1024 go straight to the heap, yet still need the pool state to exist.
void* PoolAlloc(TableState& t, uint32_t size) {
  if (!t.pool) return nullptr;
  return PoolTake(t.pool, t.heap, t.allocFn, size);
}

void PoolFree(TableState& t, void* address, uint32_t size) {
  if (!t.pool) return;
  PoolGive(t.pool, t.heap, t.freeFn, address, size);
}

}  // namespace zarvik::detail
