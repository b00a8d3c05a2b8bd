// Contains, ContainsData, ContainsValue and Remove: results, value equality
// by kind, ordinal renumbering, auto-shrink and the enumeration cursor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "hashtable/caller_blocks.h"
#include "hashtable/hashtable.h"
#include "table_peer.h"
#include "test_support.h"

namespace zarvik {
namespace {

using testing::CountingHandler;
using testing::InitHolding;

// The first round runs on a table that was never initialised, the second on one that was filled
// and then cleared, so both states must answer alike.
TEST(HashTableMembership, UninitialisedOrClearedTablesAnswerZero) {
  HashTable t;
  int32_t k = 5;
  const char data[] = "abc";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(t.Contains(&k), 0);
    EXPECT_EQ(t.ContainsData(data, 3), 0);
    EXPECT_EQ(t.ContainsValue(&k), 0);
    EXPECT_EQ(t.Remove(&k), 0);
    ASSERT_EQ(t.Init(), 1);
    ASSERT_EQ(t.Insert(&k, &k), 1);
    // Clear must leave the table ready for another Init, since the second round ends by
    // initialising and filling the same object again.
    t.Clear();
  }
}

TEST(HashTableMembership, Int32InsertContainsRemove) {
  HashTable t;
  ASSERT_EQ(t.Init(), 1);
  int32_t five = 5, six = 6;
  ASSERT_EQ(t.Insert(&five, &five), 1);
  EXPECT_EQ(t.Contains(&five), 1);
  EXPECT_EQ(t.Contains(&six), 0);
  // A miss must answer 0 without touching the stored entry; the removal of `five` on the next line
  // would fail otherwise.
  EXPECT_EQ(t.Remove(&six), 0);
  EXPECT_EQ(t.Remove(&five), 1);
  EXPECT_EQ(t.Contains(&five), 0);
  // The second removal of the same key finds nothing and must not lower the count again, which is
  // why the count is read after it.
  EXPECT_EQ(t.Remove(&five), 0);
  EXPECT_EQ(Peer::Count(t), 0);
}

TEST(HashTableMembership, ContainsDataLooksUpAPieceOfABuffer) {
  HashTable t;
  // A text key is passed as the address of a `const char*` variable, not as the characters
  // themselves. ContainsData below takes the characters and a length instead.
  const char* abc = "abc";
  int32_t one = 1;
  ASSERT_TRUE(InitHolding(t, kKeyText, kValueInt32, &abc, &one));
  const char buffer[] = "abcdef";
  // The piece needs no terminator: the length 3 cuts "abc" out of "abcdef", and length 4 gives
  // "abcd", which is not a key.
  EXPECT_EQ(t.ContainsData(buffer, 3), 1);
  EXPECT_EQ(t.ContainsData(buffer, 0), 0);
  EXPECT_EQ(t.ContainsData(buffer, 4), 0);
  // Three bytes from the second character are "bcd", so the length matches the stored key and only
  // the content differs.
  EXPECT_EQ(t.ContainsData(buffer + 1, 3), 0);
  EXPECT_EQ(t.ContainsData(nullptr, 3), 0);
  EXPECT_EQ(t.ContainsData(buffer, -3), 0);
  // A text node stores the length 3, then "abc" and a NUL. These four bytes therefore equal the
  // stored ones including the terminator, and only the length, 4 against 3, tells them apart.
  const char withNul[] = {'a', 'b', 'c', '\0'};
  EXPECT_EQ(t.ContainsData(withNul, 4), 0);  // a NUL inside never matches a text key
  const char* empty = "";
  EXPECT_EQ(t.Contains(&empty), 0);

  // ContainsData answers 0 on a table with number keys even when the bytes agree: neither the
  // three bytes of "abc" nor the complete four bytes of the stored key are accepted.
  HashTable numbers;
  ASSERT_EQ(numbers.Init(kKeyInt32, kValueInt32), 1);
  int32_t k = 0x00636261;  // "abc" as a little-endian word
  ASSERT_EQ(numbers.Insert(&k, &k), 1);
  EXPECT_EQ(numbers.ContainsData(buffer, 3), 0);
  EXPECT_EQ(numbers.ContainsData(&k, 4), 0);
}

TEST(HashTableMembership, BytesTablesWithNullByteStrings) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyBytes, kValueInt32), 1);
  // The variable holds null while its address does not, so the key pointer passes a plain null
  // test and the byte string behind it has to be tested as well.
  const ByteString* null = nullptr;
  EXPECT_EQ(t.Contains(&null), 0);
  EXPECT_EQ(t.Remove(&null), 0);
  // `key` owns the block and `k` only borrows it, so `key` has to stay alive for as long as `k` is
  // used in lookups.
  UniqueByteString key = MakeByteString("\x01\x02", 2);
  const ByteString* k = key.get();
  int32_t one = 1;
  ASSERT_EQ(t.Insert(&k, &one), 1);
  // The raw bytes are given without a ByteString around them; a Bytes table accepts this form of
  // lookup just as a Text table does.
  EXPECT_EQ(t.ContainsData("\x01\x02", 2), 1);
  EXPECT_EQ(t.Remove(&k), 1);
  EXPECT_EQ(t.Contains(&k), 0);
}

// An Object-value table holding a clone of one object under the key 1; the
// caller's own object is `object`.
struct OneObjectTable {
  CountingHandler handler;  // outlives the table, which releases through it
  HashTable table;
  int32_t key = 1;
  // Null until Fill runs. The table holds only a clone, so a test that calls Fill has to release
  // this object itself.
  void* object = nullptr;

  ::testing::AssertionResult Fill() {
    // The handler goes in before the first insertion, because an Object table without one refuses
    // to store the value.
    Peer::SetValueHandler(table, &handler);
    object = handler.Make(1);
    return InitHolding(table, kKeyInt32, kValueObject, &key, &object);
  }
};

// A table holding `zero` and a NaN finds -zero (+0 equals -0), never a NaN
// (NaN equals nothing), and nothing else.
template <class F>
void ExpectFloatsCompareAsNumbers(int32_t valueKind, F zero) {
  HashTable t;
  int32_t a = 1, b = 2;
  F nan = std::numeric_limits<F>::quiet_NaN();
  ASSERT_TRUE(InitHolding(t, kKeyInt32, valueKind, &a, &zero));
  ASSERT_EQ(t.Insert(&b, &nan), 1);
  // Negating a zero flips only its sign bit. The two zeros differ in their bytes, so a comparison
  // of memory would miss the stored one.
  F otherZero = -zero;
  EXPECT_EQ(t.ContainsValue(&otherZero), 1);
  // This is the same NaN that was stored under key 2, byte for byte. A comparison of memory would
  // find it, a numeric one must not.
  EXPECT_EQ(t.ContainsValue(&nan), 0);
  F one = 1;
  EXPECT_EQ(t.ContainsValue(&one), 0);
}

TEST(HashTableContainsValue, FloatingPointCompareAsNumbers) {
  // The two calls start from opposite signs: the double table stores +0 and is asked for -0, the
  // float table stores -0 and is asked for +0.
  ExpectFloatsCompareAsNumbers<double>(kValueFloat64, 0.0);
  ExpectFloatsCompareAsNumbers<float>(kValueFloat32, -0.0f);
}

TEST(HashTableContainsValue, EightByteKindsCompareBitForBit) {
  for (int32_t kind : {kValueInt64, kValueDateTime}) {
    SCOPED_TRACE(kind);
    HashTable t;
    int32_t k = 1;
    // The halves differ, 5 above and 7 below, and each of the two failing probes keeps one half
    // and zeroes the other. A comparison that looked at only 32 bits would accept one of them.
    uint64_t stored = 0x0000000500000007ull;
    ASSERT_TRUE(InitHolding(t, kKeyInt32, kind, &k, &stored));
    uint64_t same = stored, lowOnly = 0x0000000000000007ull, highOnly = 0x0000000500000000ull;
    EXPECT_EQ(t.ContainsValue(&same), 1);
    EXPECT_EQ(t.ContainsValue(&lowOnly), 0);
    EXPECT_EQ(t.ContainsValue(&highOnly), 0);
  }
}

TEST(HashTableContainsValue, TextValues) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyInt32, kValueText), 1);
  int32_t k = 1, k2 = 2;
  const char* x = "x";
  const char* empty = "";
  ASSERT_EQ(t.Insert(&k, &x), 1);
  // The empty text does get an entry, but its slot holds a null pointer. Neither an empty text nor
  // a null one is reported as contained afterwards.
  ASSERT_EQ(t.Insert(&k2, &empty), 1);
  // "xy" begins with the stored "x", so comparing only as many bytes as the stored text has would
  // give a false match.
  const char* xy = "xy";
  const char* null = nullptr;
  EXPECT_EQ(t.ContainsValue(&x), 1);
  EXPECT_EQ(t.ContainsValue(&xy), 0);
  EXPECT_EQ(t.ContainsValue(&empty), 0);
  EXPECT_EQ(t.ContainsValue(&null), 0);
}

TEST(HashTableContainsValue, WordKindsAndObjects) {
  for (int32_t kind : {kValueInt16, kValueInt32, kValueBool}) {
    SCOPED_TRACE(kind);
    HashTable t;
    int32_t k = 1;
    // Both halves hold 1, as does the low half of the failing probe. A comparison narrowed to 16
    // bits for Int16, or to one byte for Bool, could not tell the two probes apart.
    uint32_t v = 0x00010001u;
    ASSERT_TRUE(InitHolding(t, kKeyInt32, kind, &k, &v));
    uint32_t same = 0x00010001u, low = 0x00000001u;
    EXPECT_EQ(t.ContainsValue(&same), 1);
    EXPECT_EQ(t.ContainsValue(&low), 0);  // the whole 32-bit word counts
  }
  OneObjectTable objects;
  ASSERT_TRUE(objects.Fill());
  // The probe is the pointer that Get hands out for this very entry, and the answer is still 0:
  // ContainsValue does not find Object values.
  void* stored = reinterpret_cast<void*>(static_cast<uintptr_t>(objects.table.Get(&objects.key).payload));
  EXPECT_EQ(objects.table.ContainsValue(&stored), 0);
  objects.handler.Release(objects.object);
}

TEST(HashTableRemove, RenumbersOrdinalsWithoutGaps) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyText, kValueInt32, 16, 0.75f, 1, 0, 1), 1);
  const char* red = "red";
  const char* green = "green";
  const char* blue = "blue";
  int32_t v = 0;
  for (const char** k : {&red, &green, &blue}) ASSERT_EQ(t.Insert(k, &v), 1);
  // Before the removal the ordinals are red 0, green 1, blue 2. Each entry behind the removed one
  // moves down by one, so blue becomes 1 and red stays 0.
  EXPECT_EQ(t.Remove(&green), 1);
  EXPECT_EQ(Peer::Ordinal(t, Peer::FindNode(t, &red)), 0u);
  EXPECT_EQ(Peer::Ordinal(t, Peer::FindNode(t, &blue)), 1u);
  // A new key continues after the last ordinal.
  const char* white = "white";
  ASSERT_EQ(t.Insert(&white, &v), 1);
  EXPECT_EQ(Peer::Ordinal(t, Peer::FindNode(t, &white)), 2u);
  EXPECT_TRUE(Peer::Consistent(t));
}

TEST(HashTableRemove, ReleasesTextValuesAndObjects) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyText, kValueText), 1);
  std::vector<std::string> keys;
  for (int i = 0; i < 100; ++i) keys.push_back("key number " + std::to_string(i));
  for (const std::string& s : keys) {
    const char* k = s.c_str();
    // The same text serves as key and value, so an entry takes two blocks, the node and the
    // value's text. Remove has to give back both for the page counts below to reach zero.
    ASSERT_EQ(t.Insert(&k, &k), 1);
  }
  for (const std::string& s : keys) {
    const char* k = s.c_str();
    ASSERT_EQ(t.Remove(&k), 1);
  }
  // Every class page went back: nothing of the pool is in use.
  detail::BlockPool* pool = Peer::Pool(t);
  for (const auto& sc : pool->classes) {
    EXPECT_EQ(sc.fullPages, nullptr);
    // A class may keep a partial page after its last block is freed, so a remaining page is
    // allowed as long as its `used` count is 0.
    if (sc.partialPages) {
      EXPECT_EQ(sc.partialPages->used, 0);
    }
  }

  OneObjectTable objects;
  ASSERT_TRUE(objects.Fill());
  // Two objects are alive: the one the test made and the clone in the table. Remove releases the
  // clone only, which leaves one.
  EXPECT_EQ(objects.handler.live.size(), 2u);
  EXPECT_EQ(objects.table.Remove(&objects.key), 1);
  EXPECT_EQ(objects.handler.live.size(), 1u);
  objects.handler.Release(objects.object);
  EXPECT_EQ(objects.handler.badReleases, 0);
}

TEST(HashTableRemove, ShrinkThresholds) {
  // The array halves when capacity / count, in whole numbers, reaches 8 after the removal. With 9
  // keys, 8 remain and 64 / 8 = 8 shrinks it; with 10 keys, 9 remain and 64 / 9 = 7 does not. The
  // 16-bucket table reaches 16 / 1 = 16 and still keeps its size.
  struct Case {
    const char* name;
    int32_t capacity, keys, autoShrink, expectedAfterOneRemoval;
  } cases[] = {
      {"64 buckets, 9 keys", 64, 9, 1, 32},
      {"autoShrink 0", 64, 9, 0, 64},
      {"64 buckets, 10 keys", 64, 10, 1, 64},
      {"16 buckets never shrink", 16, 2, 1, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HashTable t;
    ASSERT_EQ(t.Init(kKeyInt32, kValueInt32, c.capacity, 0.75f, c.autoShrink), 1);
    for (int32_t k = 0; k < c.keys; ++k) ASSERT_EQ(t.Insert(&k, &k), 1);
    int32_t k = 0;
    ASSERT_EQ(t.Remove(&k), 1);
    EXPECT_EQ(Peer::Capacity(t), c.expectedAfterOneRemoval);
    EXPECT_TRUE(Peer::Consistent(t));
  }
}

TEST(HashTableRemove, GrownTableShrinksBackAtFourNotFive) {
  HashTable t;
  ASSERT_EQ(t.Init(), 1);
  // The limit at 16 buckets is 16 x 0.75 = 12 entries, so the insertion of the 13th key doubles
  // the array.
  for (int32_t k = 0; k < 13; ++k) ASSERT_EQ(t.Insert(&k, &k), 1);
  ASSERT_EQ(Peer::Capacity(t), 32);
  for (int32_t k = 0; k < 8; ++k) ASSERT_EQ(t.Remove(&k), 1);  // count 5: 32 / 5 = 6
  EXPECT_EQ(Peer::Capacity(t), 32);
  int32_t k = 8;
  ASSERT_EQ(t.Remove(&k), 1);  // count 4: 32 / 4 = 8
  EXPECT_EQ(Peer::Capacity(t), 16);
  // The shrink relinks the four remaining nodes into 16 buckets, and each of them must still be
  // reachable there.
  for (int32_t i = 9; i < 13; ++i) EXPECT_EQ(t.Contains(&i), 1);
}

TEST(HashTableRemove, LastEntryCompletesAndHalvesASparseArray) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyInt32, kValueInt32, 64), 1);
  int32_t k = 3;
  ASSERT_EQ(t.Insert(&k, &k), 1);
  EXPECT_EQ(t.Remove(&k), 1);
  EXPECT_EQ(Peer::Count(t), 0);
  // With the count at 0 there is no quotient to compare, yet the array still shrinks, and by one
  // halving only, from 64 to 32.
  EXPECT_EQ(Peer::Capacity(t), 32);
  EXPECT_EQ(t.Remove(&k), 0);  // count 0: nothing to remove, nothing changes
  EXPECT_EQ(Peer::Capacity(t), 32);
  EXPECT_EQ(t.Insert(&k, &k), 1);
}

TEST(HashTableRemove, ShrinkOrGrowthResetsTheCursor) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyInt32, kValueInt32, 64), 1);
  for (int32_t k = 0; k < 9; ++k) ASSERT_EQ(t.Insert(&k, &k), 1);
  int32_t five = 5;
  // A cursor pairs the node last visited with the index of the next bucket to visit: key 5 lies in
  // bucket 5, so the index is 6.
  Peer::SetCursor(t, 6, Peer::FindNode(t, &five));
  int32_t gone = 8;
  // The removed key is not the one under the cursor, so the reset comes from the shrink alone. It
  // is needed because bucket index 6 means something else once nodes are spread over 32 buckets.
  ASSERT_EQ(t.Remove(&gone), 1);  // shrinks 64 -> 32
  EXPECT_EQ(Peer::CursorBucket(t), 0);
  EXPECT_EQ(Peer::CursorNode(t), nullptr);

  HashTable g;
  ASSERT_EQ(g.Init(), 1);
  for (int32_t k = 0; k < 12; ++k) ASSERT_EQ(g.Insert(&k, &k), 1);
  int32_t first = 0;
  Peer::SetCursor(g, 1, Peer::FindNode(g, &first));
  int32_t k = 12;
  ASSERT_EQ(g.Insert(&k, &k), 1);  // grows 16 -> 32
  EXPECT_EQ(Peer::CursorBucket(g), 0);
  EXPECT_EQ(Peer::CursorNode(g), nullptr);
  // Without a shrink, removal leaves an unrelated cursor alone.
  int32_t one = 1;
  Peer::SetCursor(g, 2, Peer::FindNode(g, &one));
  // This leaves 12 entries in 32 buckets, and 32 / 12 = 2 is far below the shrink threshold.
  ASSERT_EQ(g.Remove(&five), 1);
  EXPECT_EQ(Peer::CursorBucket(g), 2);
  EXPECT_EQ(Peer::CursorNode(g), Peer::FindNode(g, &one));
}

TEST(HashTableRemove, CursorOnTheRemovedNodeStepsBack) {
  // Int32 values take the short path, Int64 values the general one.
  for (int32_t valueKind : {kValueInt32, kValueInt64}) {
    SCOPED_TRACE(valueKind);
    HashTable t;
    ASSERT_EQ(t.Init(kKeyInt32, valueKind, 16, 0.75f, 0), 1);
    for (int32_t k : {3, 19, 35, 4}) {  // bucket 3: 3, 19, 35
      // The value variable is 8 bytes wide so that the same insertion can serve both kinds; an
      // Int32 table reads just 4 of them.
      int64_t v = k;
      ASSERT_EQ(t.Insert(&k, &v), 1);
    }
    int32_t middle = 19, head = 3;
    detail::Node* before = Peer::FindNode(t, &head);
    // Key 19 has been visited, so the enumeration would continue through its `next` to 35. Once
    // the node is freed, that link can no longer be followed.
    Peer::SetCursor(t, 4, Peer::FindNode(t, &middle));
    ASSERT_EQ(t.Remove(&middle), 1);
    EXPECT_EQ(Peer::CursorNode(t), before);  // its next is now 35
    EXPECT_EQ(Peer::CursorBucket(t), 4);
    // On the head of a bucket: the cursor goes back before that bucket, whose
    // new head is the removed node's successor.
    Peer::SetCursor(t, 4, before);
    // The head has no predecessor to step back to. A null node with bucket index 3 makes the
    // enumeration enter bucket 3 again, where it meets 35 and skips nothing.
    ASSERT_EQ(t.Remove(&head), 1);
    EXPECT_EQ(Peer::CursorNode(t), nullptr);
    EXPECT_EQ(Peer::CursorBucket(t), 3);
    // An Int32 key is its own hash, so the hash field identifies the node.
    EXPECT_EQ(detail::NodeHash(Peer::Head(t, 3)), 35u);
  }
}

}  // namespace
}  // namespace zarvik
