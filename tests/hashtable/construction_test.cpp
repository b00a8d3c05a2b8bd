// Construction, Init's normalisation of its arguments, Clear, ExactLog2,
// the bucket array's growth, shrink and node order, and its chain lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "hashtable/hashtable.h"
#include "table_peer.h"
#include "test_support.h"

namespace zarvik {
namespace {

using testing::CountingHandler;
using testing::FaultyHeap;

// One row of the normalisation table: the first fields are passed to Init as they stand, the e
// fields are what the table must hold afterwards. directAlloc and keepOrder have no e field
// because the test expects them back unchanged.
struct InitCase {
  const char* name;
  int32_t keyKind, valueKind, capacity;
  float loadFactor;
  int32_t autoShrink, directAlloc, keepOrder;
  // expected
  int32_t eKey, eValue, eCapacity;
  float eLoadFactor;
  // The threshold is capacity times load factor with the fraction dropped, and the shift is 32
  // minus log2 of the capacity: 512 buckets at 0.75 give 384 and 32 - 9 = 23.
  int32_t eThreshold, eShift, eAutoShrink;
};

// Covers rounding down to a power of two (100 gives 64, 17 gives 16), 16 buckets for a capacity of
// 0 or -5, and replacement of unusable kinds and load factors by defaults rather than a failed
// Init.
TEST(HashTableInit, NormalisesItsArguments) {
  // This is 1 - 2^-24 and is replaced by 0.75, while 0.9999999f, the very next float below it, is
  // kept. The two rows pin the upper limit to the exact float.
  const float justBelowOne = std::nextafter(1.0f, 0.0f);
  // NaN compares false with everything, so a range check that only rejects values too small or too
  // large would let it through. The row expects the 0.75 default.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const InitCase cases[] = {
      {"defaults", 3, 3, 0, 0.0f, 1, 0, 0, 3, 3, 16, 0.75f, 12, 28, 1},
      {"100 buckets", 3, 3, 100, 0.0f, 1, 0, 0, 3, 3, 64, 0.75f, 48, 26, 1},
      {"negative capacity", 3, 3, -5, 0.0f, 1, 0, 0, 3, 3, 16, 0.75f, 12, 28, 1},
      {"1000 buckets", 3, 3, 1000, 0.0f, 1, 0, 0, 3, 3, 512, 0.75f, 384, 23, 1},
      {"17 buckets", 3, 3, 17, 0.0f, 1, 0, 0, 3, 3, 16, 0.75f, 12, 28, 1},
      {"power of two kept", 3, 3, 4096, 0.0f, 1, 0, 0, 3, 3, 4096, 0.75f, 3072, 20, 1},
      {"invalid kinds", 7, 1, 0, 0.0f, 1, 0, 0, 3, 3, 16, 0.75f, 12, 28, 1},
      {"int64 to float64", 4, 6, 0, 0.0f, 1, 0, 0, 4, 6, 16, 0.75f, 12, 28, 1},
      {"text to text", 10, 10, 0, 0.0f, 1, 0, 0, 10, 10, 16, 0.75f, 12, 28, 1},
      {"bytes to object", 11, 99, 0, 0.0f, 1, 0, 0, 11, 99, 16, 0.75f, 12, 28, 1},
      {"load factor 1", 3, 3, 16, 1.0f, 1, 0, 0, 3, 3, 16, 0.75f, 12, 28, 1},
      {"load factor 2", 3, 3, 16, 2.0f, 1, 0, 0, 3, 3, 16, 0.75f, 12, 28, 1},
      {"load factor negative", 3, 3, 16, -0.5f, 1, 0, 0, 3, 3, 16, 0.75f, 12, 28, 1},
      {"load factor NaN", 3, 3, 16, nan, 1, 0, 0, 3, 3, 16, 0.75f, 12, 28, 1},
      {"load factor 0.9999999 kept", 3, 3, 16, 0.9999999f, 1, 0, 0, 3, 3, 16, 0.9999999f, 15, 28, 1},
      {"largest float below 1", 3, 3, 16, justBelowOne, 1, 0, 0, 3, 3, 16, 0.75f, 12, 28, 1},
      {"load factor 0.5", 3, 3, 64, 0.5f, 1, 0, 0, 3, 3, 64, 0.5f, 32, 26, 1},
      {"tiny load factor", 3, 3, 16, 0.01f, 1, 0, 0, 3, 3, 16, 0.01f, 0, 28, 1},
      {"autoShrink 0", 3, 3, 16, 0.75f, 0, 0, 0, 3, 3, 16, 0.75f, 12, 28, 0},
      {"direct and ordered", 3, 3, 16, 0.75f, 1, 1, 1, 3, 3, 16, 0.75f, 12, 28, 1},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    HashTable t;
    ASSERT_EQ(t.Init(c.keyKind, c.valueKind, c.capacity, c.loadFactor, c.autoShrink, c.directAlloc, c.keepOrder), 1);
    EXPECT_EQ(Peer::KeyKind(t), c.eKey);
    EXPECT_EQ(Peer::ValueKind(t), c.eValue);
    EXPECT_EQ(Peer::Capacity(t), c.eCapacity);
    EXPECT_EQ(Peer::LoadFactor(t), c.eLoadFactor);
    EXPECT_EQ(Peer::GrowThreshold(t), c.eThreshold);
    EXPECT_EQ(Peer::BucketShift(t), c.eShift);
    EXPECT_EQ(Peer::AutoShrink(t), c.eAutoShrink);
    EXPECT_EQ(Peer::DirectAlloc(t), c.directAlloc);
    EXPECT_EQ(Peer::KeepOrder(t), c.keepOrder);
    EXPECT_EQ(Peer::Count(t), 0);
    // The node pool exists exactly when direct allocation is off.
    EXPECT_EQ(Peer::Pool(t) != nullptr, c.directAlloc == 0);
  }
}

TEST(HashTableInit, DefaultArgumentsMakeAnInt32Table) {
  HashTable t;
  ASSERT_EQ(t.Init(), 1);
  EXPECT_EQ(Peer::KeyKind(t), kKeyInt32);
  EXPECT_EQ(Peer::ValueKind(t), kValueInt32);
  EXPECT_EQ(Peer::Capacity(t), 16);
  EXPECT_EQ(Peer::GrowThreshold(t), 12);
  EXPECT_EQ(Peer::AutoShrink(t), 1);
  EXPECT_EQ(Peer::BucketShift(t), 28);
  EXPECT_EQ(Peer::ValueTypeCode(t), 0x80000301u);
}

// Kinds 10, 11 and 99 are stored as pointers, so their slot is written as sizeof(void*) and the
// table holds for 32-bit and 64-bit builds alike.
TEST(HashTableInit, ValueKindsGiveSlotSizesAndTypeCodes) {
  struct Case {
    int32_t kind;
    int32_t slot;
    uint32_t code;
  } cases[] = {
      {2, 4, 0x80000201u},  {3, 4, 0x80000301u},  {4, 8, 0x80000401u},
      {5, 4, 0x80000501u},  {6, 8, 0x80000601u},  {7, 4, 0x80000002u},
      {8, 8, 0x80000003u},  {10, int32_t(sizeof(void*)), 0x80000004u},
      {11, int32_t(sizeof(void*)), 0x80000005u}, {99, int32_t(sizeof(void*)), 0x80000301u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    HashTable t;
    ASSERT_EQ(t.Init(kKeyInt32, c.kind), 1);
    EXPECT_EQ(Peer::ValueSize(t), c.slot);
    EXPECT_EQ(Peer::ValueTypeCode(t), c.code);
    // A lookup with a null key still carries the type code of the table's value kind.
    EXPECT_EQ(t.Get(nullptr).typeCode, c.code);
  }
}

TEST(HashTableInit, HugeCapacityAsksForTwoToTheThirtyBuckets) {
  // A real 2^30-bucket array is too big for a test; record what Init asks
  // for and refuse it.
  static size_t largest = 0;
  // The heap routines are plain function pointers with no context argument, and a local class
  // cannot use the test's automatic variables. That is why the recorded size is a static.
  struct Recorder {
    static void* ZARVIK_HEAP_API Alloc(void* heap, uint32_t flags, size_t size) {
      // The size is noted before the refusal below, so a request that is turned down is still
      // seen. Requests up to 2^24 bytes go on to the real heap.
      if (size > largest) largest = size;
      if (size > (size_t{1} << 24)) return nullptr;
      return detail::gHeapFunctions.alloc(heap, flags, size);
    }
  };
  // All three round down to 2^30 buckets: the first is just above it, the second is exact, and the
  // largest int32, 2^31 - 1, must not overflow on the way.
  for (int32_t capacity : {(1 << 30) + 5, (1 << 30), std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE(capacity);
    largest = 0;
    HashTable t;
    // The routines have to be in place before Init, since Init makes the allocation under test.
    Peer::SetHeapRoutines(t, &Recorder::Alloc, detail::gHeapFunctions.free, detail::gHeapFunctions.realloc);
    EXPECT_EQ(t.Init(kKeyInt32, kValueInt32, capacity), 0);
    if (sizeof(void*) == 4) {
      // 2^30 four-byte buckets are the whole 32-bit address space (the byte
      // count wraps to 0 in 32 bits): refused without asking the heap.
      EXPECT_EQ(largest, 0u);
    } else {
      // 2^30 buckets of 8 bytes each are 2^33 bytes, a product that needs 64-bit arithmetic.
      EXPECT_EQ(largest, uint64_t{1} << 33);
    }
    EXPECT_EQ(Peer::Heap(t), nullptr);
    EXPECT_FALSE(Peer::HasBuckets(t));
  }
}

TEST(HashTableInit, FailedBucketOrPoolAllocationLeavesTableUninitialised) {
  for (int64_t allowed : {0, 1}) {  // 0: bucket array fails; 1: pool state fails
    SCOPED_TRACE(allowed);
    // The fault heap's state is static and outlives each table, so every round starts from a reset
    // and does not inherit the previous round's count.
    FaultyHeap::Reset();
    HashTable t;
    Peer::SetHeapRoutines(t, &FaultyHeap::Alloc, &FaultyHeap::Free, &FaultyHeap::ReAlloc);
    FaultyHeap::allocationsLeft = allowed;
    EXPECT_EQ(t.Init(), 0);
    EXPECT_EQ(Peer::Heap(t), nullptr);
    EXPECT_FALSE(Peer::HasBuckets(t));
    int32_t key = 1, value = 1;
    // After a failed Init the operations must report 0 instead of reaching for the missing bucket
    // array.
    EXPECT_EQ(t.Insert(&key, &value), 0);
    EXPECT_EQ(t.Contains(&key), 0);
    // Here -1 lifts the limit, so the same table object can show that the failure left nothing
    // behind that blocks a new Init.
    FaultyHeap::allocationsLeft = -1;
    EXPECT_EQ(t.Init(), 1);  // a later Init succeeds
    EXPECT_EQ(t.Insert(&key, &value), 1);
  }
  FaultyHeap::Reset();
}

TEST(HashTableClear, UninitialisedAndRepeatedClearAreHarmless) {
  HashTable t;
  t.Clear();
  t.Clear();
  EXPECT_EQ(Peer::Heap(t), nullptr);
  ASSERT_EQ(t.Init(kKeyText, kValueText), 1);
  const char* key = "k";
  const char* value = "v";
  // Text keys and values are passed as the address of the pointer variable, not as the pointer
  // itself.
  EXPECT_EQ(t.Insert(&key, &value), 1);
  t.Clear();
  t.Clear();
  EXPECT_EQ(Peer::Heap(t), nullptr);
  EXPECT_EQ(Peer::Capacity(t), 0);
  EXPECT_EQ(Peer::Count(t), 0);
  // The kinds stay as they were after Clear.
  EXPECT_EQ(Peer::KeyKind(t), kKeyText);
  EXPECT_EQ(Peer::ValueKind(t), kValueText);
  EXPECT_EQ(t.Contains(&key), 0);
}

TEST(HashTableClear, InitOnAReadyTableClearsItFirst) {
  // Declared before the table so that it is destroyed after it: the table's destructor may still
  // release objects through the handler.
  CountingHandler handler;
  HashTable t;
  Peer::SetValueHandler(t, &handler);
  ASSERT_EQ(t.Init(kKeyInt32, kValueObject), 1);
  for (int32_t k = 0; k < 5; ++k) {
    void* object = handler.Make(k);
    EXPECT_EQ(t.Insert(&k, &object), 1);
    // The table stores a clone, so the test drops its own object at once. The five live objects
    // counted below are the table's alone.
    handler.Release(object);
  }
  EXPECT_EQ(handler.live.size(), 5u);
  // The new value kind is not an object, so the old clones must be released before the kind
  // changes; otherwise five would stay live.
  ASSERT_EQ(t.Init(kKeyInt32, kValueInt32), 1);
  EXPECT_EQ(handler.live.size(), 0u);
  EXPECT_EQ(handler.badReleases, 0);
  EXPECT_EQ(Peer::Count(t), 0);
}

TEST(HashTableClear, ReleasesObjectValuesAndKeepsTheHandlerForTheNextInit) {
  CountingHandler handler;
  HashTable t;
  Peer::SetValueHandler(t, &handler);
  ASSERT_EQ(t.Init(kKeyText, kValueObject), 1);
  const char* keys[] = {"a", "b", "c"};
  for (const char* k : keys) {
    void* object = handler.Make(7);
    EXPECT_EQ(t.Insert(&k, &object), 1);
    handler.Release(object);
  }
  void* none = nullptr;
  const char* nullKey = "null object";
  EXPECT_EQ(t.Insert(&nullKey, &none), 1);  // a null object is stored as null
  // Four entries but three objects: the null value was stored without asking the handler for a
  // clone.
  EXPECT_EQ(handler.live.size(), 3u);
  t.Clear();
  EXPECT_EQ(handler.live.size(), 0u);
  EXPECT_EQ(handler.badReleases, 0);

  ASSERT_EQ(t.Init(kKeyInt32, kValueObject), 1);
  // The handler survives both Clear and the following Init, so object values work again without
  // setting it a second time.
  EXPECT_EQ(Peer::Handler(t), &handler);
  int32_t key = 1;
  void* object = handler.Make(3);
  EXPECT_EQ(t.Insert(&key, &object), 1);
  handler.Release(object);
  EXPECT_EQ(handler.live.size(), 1u);
}

// A result of 0 means either n = 1 or not a power of two, so it cannot tell them apart. The
// smallest int32 has bit 31 alone set and gives 31, while -16 has many bits set and gives 0.
TEST(HashTableExactLog2, PowersOfTwoOnly) {
  HashTable t;
  const struct {
    int32_t n, k;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {16, 4}, {17, 0}, {1 << 30, 30},
               {std::numeric_limits<int32_t>::max(), 0}, {std::numeric_limits<int32_t>::min(), 31}, {-16, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(t.ExactLog2(c.n), c.k);
  }
}

// Inserts Int32 keys with value = key.
void Fill(HashTable& t, std::initializer_list<int32_t> keys) {
  // A failed ASSERT returns from this helper only; the calling test carries on. The key doubles as
  // its value, so one address serves for both.
  for (int32_t k : keys) ASSERT_EQ(t.Insert(&k, &k), 1) << k;
}

TEST(HashTableResize, SameCapacityChangesNothing) {
  HashTable t;
  ASSERT_EQ(t.Init(), 1);
  // All three keys fall in bucket 1 of 16, so a needless rebuild that reordered the chain would
  // show.
  Fill(t, {1, 17, 33});
  auto before = Peer::Chains(t);
  Peer::Resize(t, 16);
  EXPECT_EQ(Peer::Chains(t), before);
  EXPECT_EQ(Peer::Capacity(t), 16);
}

TEST(HashTableResize, GrowthSplitsChainsAndKeepsTheirOrder) {
  HashTable t;
  ASSERT_EQ(t.Init(), 1);
  // Bucket 3 of 16 holds 3, 19, 35, 51, 67 in that order; 19 and 51 differ
  // from the others in bit 4.
  Fill(t, {35, 19, 3, 67, 51, 5});
  EXPECT_EQ(Peer::Chains(t)[3], (std::vector<uint32_t>{35, 19, 3, 67, 51}));
  // Keys 35, 3 and 67 have bit 4 clear and stay in bucket 3; 19 and 51 have it set and move to
  // bucket 3 + 16 = 19. Each half keeps the relative order it had.
  Peer::Resize(t, 32);
  auto chains = Peer::Chains(t);
  EXPECT_EQ(Peer::Capacity(t), 32);
  EXPECT_EQ(Peer::BucketShift(t), 27);
  EXPECT_EQ(Peer::GrowThreshold(t), 24);
  EXPECT_EQ(chains[3], (std::vector<uint32_t>{35, 3, 67}));
  EXPECT_EQ(chains[19], (std::vector<uint32_t>{19, 51}));
  EXPECT_EQ(chains[5], (std::vector<uint32_t>{5}));
  EXPECT_TRUE(Peer::Consistent(t));
}

TEST(HashTableResize, ShrinkAppendsTheUpperChainAfterTheLowerOne) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyInt32, kValueInt32, 32), 1);
  Fill(t, {19, 3, 51, 35});
  // With 32 buckets, 3 and 35 share bucket 3 while 19 and 51 share bucket 19. Halving joins them
  // as 3, 35, then 19, 51, so the insertion order 19, 3, 51, 35 is not restored.
  Peer::Resize(t, 16);
  EXPECT_EQ(Peer::Chains(t)[3], (std::vector<uint32_t>{3, 35, 19, 51}));
  EXPECT_TRUE(Peer::Consistent(t));
  Peer::Resize(t, 64);  // a jump of more than one doubling also keeps order
  auto chains = Peer::Chains(t);
  // With 64 buckets each of the four keys is its own bucket number, so every chain has one entry.
  EXPECT_EQ(chains[3], (std::vector<uint32_t>{3}));
  EXPECT_EQ(chains[35], (std::vector<uint32_t>{35}));
  EXPECT_EQ(chains[19], (std::vector<uint32_t>{19}));
  EXPECT_EQ(chains[51], (std::vector<uint32_t>{51}));
  EXPECT_TRUE(Peer::Consistent(t));
}

TEST(HashTableResize, ThirteenthKeyDoublesAndTwentyFifthDoublesAgain) {
  HashTable t;
  ASSERT_EQ(t.Init(), 1);
  for (int32_t k = 1; k <= 25; ++k) {
    int32_t before = Peer::Capacity(t);
    ASSERT_EQ(t.Insert(&k, &k), 1);
    // Growth comes when the count passes the threshold: the 13th key exceeds 12 and gives 32
    // buckets with threshold 24, then the 25th exceeds 24 and gives 64.
    int32_t expected = k >= 25 ? 64 : k >= 13 ? 32 : 16;
    EXPECT_EQ(Peer::Capacity(t), expected) << k;
    if (k == 13 || k == 25) {
      EXPECT_EQ(Peer::Capacity(t), before * 2);
    }
  }
  // Replacing values never grows.
  for (int32_t k = 1; k <= 25; ++k) {
    int32_t v = -k;
    // Insert returns 2 for a replaced value and 1 for a new key. The count stays at 25, so nothing
    // triggers a resize.
    EXPECT_EQ(t.Insert(&k, &v), 2);
  }
  EXPECT_EQ(Peer::Capacity(t), 64);
  EXPECT_EQ(Peer::GrowThreshold(t), 48);
}

TEST(HashTableResize, ZeroThresholdDoublesOnEveryNewKey) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyInt32, kValueInt32, 16, 0.01f), 1);
  for (int32_t k = 1; k <= 4; ++k) {
    ASSERT_EQ(t.Insert(&k, &k), 1);
    // The threshold is 0 up to 64 buckets (64 x 0.01 = 0.64) and 1 at 128, still below the count,
    // so the fourth key doubles again: 16 << 4 = 256.
    EXPECT_EQ(Peer::Capacity(t), 16 << k);
  }
}

TEST(HashTableResize, FailedGrowthKeepsTheOldArray) {
  FaultyHeap::Reset();
  HashTable t;
  Peer::SetHeapRoutines(t, &FaultyHeap::Alloc, &FaultyHeap::Free, &FaultyHeap::ReAlloc);
  ASSERT_EQ(t.Init(kKeyInt32, kValueInt32, 16, 0.75f, 1, 1), 1);  // direct: one allocation per node
  // Twelve keys bring the count exactly to the threshold of 16 buckets, so the next new key is the
  // first to ask for a larger array.
  Fill(t, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  FaultyHeap::allocationsLeft = 1;  // the node succeeds, the new bucket array fails
  int32_t k = 13;
  // Growth is optional for correctness: the node is already linked, so Insert reports success and
  // the table runs on with 13 entries, over its threshold of 12.
  EXPECT_EQ(t.Insert(&k, &k), 1);
  EXPECT_EQ(Peer::Capacity(t), 16);
  EXPECT_EQ(Peer::Count(t), 13);
  EXPECT_TRUE(Peer::Consistent(t));
  FaultyHeap::allocationsLeft = -1;
  k = 14;
  EXPECT_EQ(t.Insert(&k, &k), 1);  // next new key grows once memory is back
  EXPECT_EQ(Peer::Capacity(t), 32);
  for (int32_t i = 1; i <= 14; ++i) EXPECT_EQ(t.Contains(&i), 1) << i;
  FaultyHeap::Reset();
}

// Chain lengths of known tables: Int32 keys are their own hash, so key k
// sits in bucket k % capacity.
struct HistogramCase {
  const char* name;
  std::vector<int32_t> keys;
  std::vector<int32_t> removed;
  // The number of counts handed to the histogram, which may be smaller than the longest chain plus
  // one. longest is the value the call returns, whatever the size.
  int32_t size;
  std::vector<int32_t> counts;
  int32_t longest;
};

// Element i counts the buckets whose chain has i entries, and the last element also takes all
// longer ones. Keys 0, 16, 32, 1, 17, 2 fill three of 16 buckets: size 6 gives 13, 1, 1, 1, 0, 0
// and size 2 gives 13, 3.
TEST(HashTableChainLengths, CountsBucketsByChainLength) {
  const HistogramCase cases[] = {
      {"empty", {}, {}, 4, {16, 0, 0, 0}, 0},
      {"chains of 3, 2, 1", {0, 16, 32, 1, 17, 2}, {}, 6, {13, 1, 1, 1, 0, 0}, 3},
      {"longer chains in the last count", {0, 16, 32, 1, 17, 2}, {}, 2, {13, 3}, 3},
      {"one count takes every bucket", {0, 16, 32, 1, 17, 2}, {}, 1, {16}, 3},
      {"after a removal", {0, 16, 32, 1, 17, 2}, {16}, 4, {13, 1, 2, 0}, 2},
      {"after growth to 32 buckets", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}, 3, {19, 13, 0}, 1},
      {"twelve keys in one bucket", {5, 21, 37, 53, 69, 85, 101, 117, 133, 149, 165, 181}, {}, 13,
       {15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 12},
  };
  for (const HistogramCase& c : cases) {
    SCOPED_TRACE(c.name);
    HashTable t;
    ASSERT_EQ(t.Init(), 1);
    for (int32_t k : c.keys) ASSERT_EQ(t.Insert(&k, &k), 1);
    for (int32_t k : c.removed) ASSERT_EQ(t.Remove(&k), 1);
    // Filled with -1, a value no count can have, so an element the call failed to write would
    // show.
    std::vector<int32_t> counts(static_cast<size_t>(c.size), -1);
    EXPECT_EQ(t.ChainLengthHistogram(counts.data(), c.size), c.longest);
    EXPECT_EQ(counts, c.counts);
  }
}

TEST(HashTableChainLengths, UninitialisedTableHasNoChains) {
  HashTable t;
  int32_t counts[3] = {-1, -1, -1};
  EXPECT_EQ(t.ChainLengthHistogram(counts, 3), 0);
  // With no bucket array even element 0 is 0, unlike an initialised empty table, which reports its
  // 16 empty buckets there.
  EXPECT_EQ(std::vector<int32_t>(counts, counts + 3), (std::vector<int32_t>{0, 0, 0}));
  ASSERT_EQ(t.Init(), 1);
  int32_t k = 7;
  ASSERT_EQ(t.Insert(&k, &k), 1);
  EXPECT_EQ(t.ChainLengthHistogram(nullptr, 3), 1);  // no counts: the longest chain alone
  t.Clear();
  EXPECT_EQ(t.ChainLengthHistogram(counts, 3), 0);
  EXPECT_EQ(std::vector<int32_t>(counts, counts + 3), (std::vector<int32_t>{0, 0, 0}));
}

}  // namespace
}  // namespace zarvik
