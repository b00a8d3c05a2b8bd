// The node block pool: size classes, page figures, and how pages move
// between the partial list, the full list, the cache and the heap.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "hashtable/block_pool.h"
#include "hashtable/hashtable.h"
#include "table_peer.h"
#include "test_support.h"

namespace zarvik {
namespace {

using detail::BlockPool;
using detail::PoolPage;
using detail::SizeClass;
using testing::FaultyHeap;

// Figures per class: the 32-bit layout's (20-byte page header) and the
// 64-bit layout's (32-byte header) derived by the same rule.
constexpr uint32_t kBlocksPerPage32[36] = {1024, 813, 581, 452, 370, 313, 272, 239, 194, 162, 140, 123,
                                           109,  98,  90,  82,  76,  70,  66,  62,  55,  49,  45,  41,
                                           38,   35,  32,  30,  27,  24,  22,  20,  18,  17,  15,  14};
constexpr uint32_t kBlocksPerPage64[36] = {1024, 812, 581, 452, 370, 313, 271, 239, 194, 162, 140, 123,
                                           109,  98,  90,  82,  76,  70,  66,  62,  55,  49,  45,  41,
                                           38,   35,  32,  30,  27,  24,  22,  20,  18,  17,  15,  14};

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FaultyHeap::Reset();
    Peer::SetHeapRoutines(t, &FaultyHeap::Alloc, &FaultyHeap::Free, &FaultyHeap::ReAlloc);
    ASSERT_EQ(t.Init(), 1);
    FaultyHeap::privateHeap = Peer::Heap(t);
    pool = Peer::Pool(t);
    ASSERT_NE(pool, nullptr);
  }
  void TearDown() override { FaultyHeap::Reset(); }

  SizeClass& Class(int c) { return pool->classes[c]; }
  static int ListLength(PoolPage* head) {
    int n = 0;
    for (; head; head = head->next) ++n;
    return n;
  }

  HashTable t;
  BlockPool* pool = nullptr;
};

TEST_F(PoolTest, ClassFiguresFollowTheLayout) {
  const bool is32 = sizeof(void*) == 4;
  for (int c = 0; c < 36; ++c) {
    SCOPED_TRACE(c);
    const SizeClass& sc = Class(c);
    EXPECT_EQ(sc.pageSize, 16384u);
    EXPECT_EQ(sc.blocksPerPage, is32 ? kBlocksPerPage32[c] : kBlocksPerPage64[c]);
    EXPECT_EQ(sc.bitmapWords, (sc.blocksPerPage + 31) / 32);
    EXPECT_LE(sizeof(PoolPage) + 4 * sc.bitmapWords + sc.blocksPerPage * (sc.blockSize + 4), 16384u);
    EXPECT_EQ(sc.partialPages, nullptr);
    EXPECT_EQ(sc.fullPages, nullptr);
  }
  EXPECT_EQ(Class(0).blockSize, 8u);
  EXPECT_EQ(Class(11).blockSize, 128u);
  EXPECT_EQ(Class(19).blockSize, 256u);
  EXPECT_EQ(Class(35).blockSize, 1024u);
  EXPECT_EQ(pool->freePageCount, 0);
}

TEST_F(PoolTest, SizesMapToClasses) {
  const struct {
    uint32_t size;
    int32_t cls;
  } cases[] = {{0, 0},   {1, 0},    {8, 0},    {9, 1},    {12, 1},   {16, 1},   {64, 7},   {65, 8},
               {80, 8},  {81, 9},   {256, 19}, {257, 20}, {288, 20}, {512, 27}, {513, 28}, {1024, 35},
               {1025, -1}, {100000, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(detail::PoolClassOf(c.size), c.cls);
    void* block = Peer::PoolAlloc(t, c.size);
    ASSERT_NE(block, nullptr);
    if (c.cls >= 0) {
      // The block sits on a page of its class.
      PoolPage* page = Class(c.cls).partialPages;
      ASSERT_NE(page, nullptr);
      EXPECT_GE(static_cast<uint8_t*>(block), page->dataStart);
      EXPECT_LT(static_cast<uint8_t*>(block), reinterpret_cast<uint8_t*>(page) + 16384);
      EXPECT_EQ(page->used, 1);
    }
    std::memset(block, 0xAB, c.size);  // the whole size is usable
    Peer::PoolFree(t, block, c.size);
  }
}

TEST_F(PoolTest, AboveOneKibibyteGoesStraightToTheHeap) {
  FaultyHeap::allocationsLeft = 0;  // nothing may come from the heap
  EXPECT_EQ(Peer::PoolAlloc(t, 1025), nullptr);
  FaultyHeap::allocationsLeft = -1;
  void* big = Peer::PoolAlloc(t, 1025);
  ASSERT_NE(big, nullptr);
  for (int c = 0; c < 36; ++c) EXPECT_EQ(Class(c).partialPages, nullptr);
  int64_t frees = FaultyHeap::privateFrees;
  Peer::PoolFree(t, big, 1025);
  EXPECT_EQ(FaultyHeap::privateFrees, frees + 1);
}

TEST_F(PoolTest, TwelveByteNodesFillAPageThenTakeANewOne) {
  SizeClass& sc = Class(1);
  std::set<void*> blocks;
  for (uint32_t i = 0; i < sc.blocksPerPage; ++i) {
    void* b = Peer::PoolAlloc(t, 12);
    ASSERT_NE(b, nullptr);
    blocks.insert(b);
    if (i + 1 < sc.blocksPerPage) {
      ASSERT_EQ(ListLength(sc.fullPages), 0) << i;
    }
  }
  EXPECT_EQ(blocks.size(), sc.blocksPerPage);  // all distinct
  EXPECT_EQ(sc.partialPages, nullptr);
  ASSERT_EQ(ListLength(sc.fullPages), 1);
  PoolPage* first = sc.fullPages;
  EXPECT_EQ(static_cast<uint32_t>(first->used), sc.blocksPerPage);
  void* next = Peer::PoolAlloc(t, 12);
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(ListLength(sc.partialPages), 1);
  EXPECT_NE(sc.partialPages, first);
  EXPECT_EQ(sc.partialPages->used, 1);
  // Blocks do not overlap: each slot is blockSize + 4 apart.
  std::vector<uint8_t*> sorted;
  for (void* b : blocks) sorted.push_back(static_cast<uint8_t*>(b));
  for (size_t i = 1; i < sorted.size(); ++i) EXPECT_EQ(sorted[i] - sorted[i - 1], 20);
}

TEST_F(PoolTest, EveryClassTakesANewPageRightAfterItsBlocksPerPage) {
  // The class table's figures are the 32-bit layout's (20-byte page header):
  // the 814th block of class 1 starts a new page. A 64-bit page header is 32
  // bytes, one slot less in classes 1 and 6 (812 and 271).
  const uint32_t* expected = sizeof(void*) == 4 ? kBlocksPerPage32 : kBlocksPerPage64;
  for (int c = 0; c < 36; ++c) {
    SCOPED_TRACE(c);
    const uint32_t size = Class(c).blockSize;
    const uint32_t slot = size + 4;
    std::vector<uint8_t*> blocks;
    PoolPage* first = nullptr;
    while (Class(c).fullPages == nullptr) {
      auto* b = static_cast<uint8_t*>(Peer::PoolAlloc(t, size));
      ASSERT_NE(b, nullptr);
      if (!first) first = Class(c).partialPages;
      blocks.push_back(b);
      ASSERT_LE(blocks.size(), 1024u);
    }
    ASSERT_EQ(blocks.size(), expected[c]);
    ASSERT_EQ(Class(c).fullPages, first);
    const uint8_t* page = reinterpret_cast<uint8_t*>(first);
    // Header, bitmap, then slots of page reference and block, to the last
    // byte within the 16 KiB.
    EXPECT_EQ(blocks.front(), page + sizeof(PoolPage) + 4 * Class(c).bitmapWords + 4);
    EXPECT_EQ(blocks.back() - blocks.front(), static_cast<ptrdiff_t>((expected[c] - 1) * slot));
    EXPECT_LE(blocks.back() + size, page + 16384);
    // The next allocation takes a new page.
    auto* next = static_cast<uint8_t*>(Peer::PoolAlloc(t, size));
    ASSERT_NE(next, nullptr);
    ASSERT_NE(Class(c).partialPages, nullptr);
    EXPECT_NE(Class(c).partialPages, first);
    EXPECT_EQ(Class(c).partialPages->used, 1);
    blocks.push_back(next);
    for (uint8_t* b : blocks) Peer::PoolFree(t, b, size);
  }
}

TEST_F(PoolTest, EachSlotLeadsBackToItsPage) {
  // 32-bit: the 4 bytes before a block are its page's address. A 64-bit
  // address does not fit them, so they hold the slot's offset in the page.
  void* a = Peer::PoolAlloc(t, 12);
  void* b = Peer::PoolAlloc(t, 12);
  PoolPage* page = Class(1).partialPages;
  for (void* block : {a, b}) {
    uint32_t ref;
    std::memcpy(&ref, static_cast<uint8_t*>(block) - 4, 4);
    if (sizeof(void*) == 4) {
      EXPECT_EQ(ref, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page)));
    } else {
      EXPECT_EQ(ref, static_cast<uint32_t>(static_cast<uint8_t*>(block) - 4 - reinterpret_cast<uint8_t*>(page)));
    }
  }
  Peer::PoolFree(t, b, 12);
  Peer::PoolFree(t, a, 12);
  EXPECT_EQ(page->used, 0);
}

TEST_F(PoolTest, FreeingFromAFullPageReusesThatBlockNext) {
  SizeClass& sc = Class(3);
  std::vector<void*> blocks;
  for (uint32_t i = 0; i < 2 * sc.blocksPerPage; ++i) blocks.push_back(Peer::PoolAlloc(t, 32));
  ASSERT_EQ(ListLength(sc.fullPages), 2);
  EXPECT_EQ(sc.partialPages, nullptr);
  void* victim = blocks[5];
  Peer::PoolFree(t, victim, 32);
  ASSERT_EQ(ListLength(sc.partialPages), 1);
  EXPECT_EQ(ListLength(sc.fullPages), 1);
  EXPECT_EQ(Peer::PoolAlloc(t, 32), victim);
  EXPECT_EQ(ListLength(sc.fullPages), 2);
}

TEST_F(PoolTest, SevenEmptiedPagesLeaveSixInTheCacheAndOneForTheHeap) {
  SizeClass& sc = Class(19);  // 256-byte blocks
  std::vector<void*> blocks;
  for (uint32_t i = 0; i < 7 * sc.blocksPerPage; ++i) blocks.push_back(Peer::PoolAlloc(t, 256));
  ASSERT_EQ(ListLength(sc.fullPages), 7);
  int64_t frees = FaultyHeap::privateFrees;
  for (void* b : blocks) Peer::PoolFree(t, b, 256);
  EXPECT_EQ(pool->freePageCount, 6);
  EXPECT_EQ(ListLength(pool->freePageCache), 6);
  EXPECT_EQ(FaultyHeap::privateFrees, frees + 1);
  EXPECT_EQ(sc.partialPages, nullptr);
  EXPECT_EQ(sc.fullPages, nullptr);
  // A cached page serves any class without a heap call.
  FaultyHeap::allocationsLeft = 0;
  EXPECT_NE(Peer::PoolAlloc(t, 40), nullptr);
  EXPECT_EQ(pool->freePageCount, 5);
}

TEST_F(PoolTest, SolePartialPageOfASmallClassStaysWhenEmptied) {
  void* small = Peer::PoolAlloc(t, 12);  // class 1
  PoolPage* page = Class(1).partialPages;
  Peer::PoolFree(t, small, 12);
  EXPECT_EQ(Class(1).partialPages, page);
  EXPECT_EQ(page->used, 0);
  EXPECT_EQ(pool->freePageCount, 0);

  void* large = Peer::PoolAlloc(t, 288);  // class 20
  Peer::PoolFree(t, large, 288);
  EXPECT_EQ(Class(20).partialPages, nullptr);
  EXPECT_EQ(pool->freePageCount, 1);
}

TEST_F(PoolTest, ListsStayLinkedAfterAPageLeavesTheMiddle) {
  SizeClass& sc = Class(27);  // 512-byte blocks, few per page
  std::vector<std::vector<void*>> pages(5);
  for (auto& blocks : pages)
    for (uint32_t i = 0; i < sc.blocksPerPage; ++i) blocks.push_back(Peer::PoolAlloc(t, 512));
  ASSERT_EQ(ListLength(sc.fullPages), 5);
  // Full list order is newest first: pages[4], ..., pages[0]. Take pages[2]
  // out of the middle by freeing one of its blocks.
  Peer::PoolFree(t, pages[2][0], 512);
  ASSERT_EQ(ListLength(sc.fullPages), 4);
  ASSERT_EQ(ListLength(sc.partialPages), 1);
  for (PoolPage** link : {&sc.fullPages, &sc.partialPages}) {
    PoolPage** expected = link;
    for (PoolPage* p = *link; p; p = p->next) {
      EXPECT_EQ(p->backLink, expected);
      EXPECT_EQ(*p->backLink, p);
      expected = &p->next;
    }
  }
  // Emptying the partial page (a large class) sends it to the cache; the
  // full list still links up.
  for (size_t i = 1; i < pages[2].size(); ++i) Peer::PoolFree(t, pages[2][i], 512);
  EXPECT_EQ(sc.partialPages, nullptr);
  EXPECT_EQ(pool->freePageCount, 1);
  Peer::PoolFree(t, pages[0][3], 512);  // the tail of the full list
  EXPECT_EQ(ListLength(sc.fullPages), 3);
  PoolPage** expected = &sc.fullPages;
  for (PoolPage* p = sc.fullPages; p; p = p->next) {
    EXPECT_EQ(p->backLink, expected);
    expected = &p->next;
  }
}

TEST_F(PoolTest, PageAllocationFailureGivesNull) {
  FaultyHeap::allocationsLeft = 0;
  EXPECT_EQ(Peer::PoolAlloc(t, 24), nullptr);
  EXPECT_EQ(Class(2).partialPages, nullptr);
  FaultyHeap::allocationsLeft = -1;
  EXPECT_NE(Peer::PoolAlloc(t, 24), nullptr);
}

TEST(BlockPool, DirectTablesHaveNoPool) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyInt32, kValueInt32, 16, 0.75f, 1, 1), 1);
  EXPECT_EQ(Peer::Pool(t), nullptr);
  int32_t k = 4;
  EXPECT_EQ(t.Insert(&k, &k), 1);
  EXPECT_EQ(t.Remove(&k), 1);
}

}  // namespace
}  // namespace zarvik
