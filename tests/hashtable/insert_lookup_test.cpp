// Insert, Set, InsertData, Get, TryGet and FindKeysByValue: results, value
// storage by kind, raw keys meeting text keys, and who owns handed-out blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "hashtable/caller_blocks.h"
#include "hashtable/hashtable.h"
#include "table_peer.h"
#include "test_support.h"

namespace zarvik {
namespace {

using testing::CountingHandler;
using testing::FaultyHeap;
using testing::InitHolding;

// Insert and Set share their result codes: 1 for a new key, 2 for a replaced value, 3 when the key
// exists and a nonzero third argument asks to keep its value. A 0, seen in the tests below, is a
// refusal.
TEST(HashTableInsert, WatchedSetResults) {
  HashTable watched;
  ASSERT_EQ(watched.Init(kKeyInt32, kValueInt32), 1);
  int32_t pid = 1234, one = 1;
  EXPECT_EQ(watched.Insert(&pid, &one), 1);
  EXPECT_EQ(watched.Insert(&pid, &one), 2);
  EXPECT_EQ(Peer::Count(watched), 1);
  EXPECT_EQ(watched.Insert(&pid, &one, 1), 3);
  EXPECT_EQ(watched.Set(&pid, &one, 1), 3);
  int32_t seven = 7;
  // Without the third argument Set overwrites: the payload turns from 1 to 7 while the count stays
  // 1, so a replacement adds no second node.
  EXPECT_EQ(watched.Set(&pid, &seven), 2);
  EXPECT_EQ(watched.Get(&pid).payload, 7u);
  EXPECT_EQ(Peer::Count(watched), 1);
}

// No Init is called here. The variables start with odd values so that a write can be told from no
// write: found goes from 5 to 0 because Get reports absence through it, while TryGet leaves target
// at 99.
TEST(HashTableInsert, UninitialisedTableRefusesEverything) {
  HashTable t;
  int32_t k = 1, v = 1, target = 99, found = 5;
  EXPECT_EQ(t.Insert(&k, &v), 0);
  EXPECT_EQ(t.Set(&k, &v), 0);
  EXPECT_EQ(t.InsertData(&k, 4, 0, &v, 4, 0), 0);
  TypedValue r = t.Get(&k, &found);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(r.payload, 0u);
  EXPECT_EQ(t.TryGet(&k, &target), 0);
  EXPECT_EQ(target, 99);
  UniqueResultArray keys;
  EXPECT_EQ(t.FindKeysByValue(&v, keys.out()), 0);
  // The result stays null here, unlike a search of an initialised table without a match, which
  // hands out an array of size 0.
  EXPECT_EQ(keys.get(), nullptr);
}

// The two spellings differ only in the case of one letter, so a second result of 1 and a count of
// 2 show that case is significant. Empty and null keys are refused on insert, and looking up an
// empty one just reports it as absent.
TEST(HashTableInsert, TextKeysAreCaseSensitiveAndNeverEmpty) {
  HashTable names;
  ASSERT_EQ(names.Init(kKeyText, kValueInt32), 1);
  const char* lower = "notepad.exe";
  const char* upper = "Notepad.exe";
  const char* empty = "";
  const char* null = nullptr;
  int32_t one = 1;
  EXPECT_EQ(names.Insert(&lower, &one), 1);
  EXPECT_EQ(names.Insert(&upper, &one), 1);
  EXPECT_EQ(Peer::Count(names), 2);
  EXPECT_EQ(names.Insert(&empty, &one), 0);
  EXPECT_EQ(names.Insert(&null, &one), 0);
  EXPECT_EQ(Peer::Count(names), 2);
  int32_t found = 1;
  names.Get(&empty, &found);
  EXPECT_EQ(found, 0);
  // Another variable holding an equal text finds the same key.
  std::string copy = "notepad.exe";
  const char* other = copy.c_str();
  EXPECT_EQ(names.Insert(&other, &one), 2);
  EXPECT_EQ(Peer::MaxKeyLength(names), 11u);
  // Both stored keys have 11 characters, yet the minimum reads 0. It must not be taken for the
  // length of the shortest stored key.
  EXPECT_EQ(Peer::MinKeyLength(names), 0u);
}

TEST(HashTableInsert, BytesKeysNeverNullOrEmpty) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyBytes, kValueInt32), 1);
  int32_t one = 1;
  const ByteString* null = nullptr;
  // A header alone, with tag 1 and length 0, is a complete empty ByteString, so no data has to
  // follow it.
  ByteString header{1, 0};
  const ByteString* empty = &header;
  EXPECT_EQ(t.Insert(&null, &one), 0);
  EXPECT_EQ(t.Insert(&empty, &one), 0);
  const uint8_t data[] = {0, 1, 0, 2};  // bytes keys may hold NULs
  UniqueByteString key = MakeByteString(data, 4);
  const ByteString* k = key.get();
  EXPECT_EQ(t.Insert(&k, &one), 1);
  // The first three bytes of the stored key, 0 1 0, form a prefix of it. Not finding them shows
  // that the length takes part in the match and that the embedded zeros end nothing.
  UniqueByteString shorter = MakeByteString(data, 3);
  const ByteString* s = shorter.get();
  EXPECT_EQ(t.Contains(&s), 0);
  EXPECT_EQ(t.Contains(&k), 1);
}

TEST(HashTableInsert, Int64KeysCompareAllEightBytes) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyInt64, kValueInt32), 1);
  // Both keys have 2 in the low 32 bits and differ only above them. If just the low half were
  // compared, the second Insert would return 2 and overwrite the first value; c below has the same
  // low half and must stay absent.
  int64_t a = 0x0000000100000002LL, b = 0x0000000200000002LL;
  int32_t va = 1, vb = 2;
  EXPECT_EQ(t.Insert(&a, &va), 1);
  EXPECT_EQ(t.Insert(&b, &vb), 1);
  EXPECT_EQ(t.Get(&a).payload, 1u);
  EXPECT_EQ(t.Get(&b).payload, 2u);
  int64_t c = 0x0000000300000002LL;
  EXPECT_EQ(t.Contains(&c), 0);
}

TEST(HashTableInsert, ValuesOfEveryFixedKindRoundTrip) {
  struct Case {
    int32_t kind;
    uint64_t bits;
    size_t width;
  } cases[] = {{2, 0xFFFF8001u, 4}, {3, 0x80000000u, 4}, {4, 0x8000000000000001ull, 8},
               {5, 0x3F800000u, 4}, {6, 0x400921FB54442D18ull, 8}, {7, 1u, 4},
               {8, 0x0123456789ABCDEFull, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    HashTable t;
    int32_t k = 42;
    // The table gets the address of this 8-byte variable whatever the kind is. A 4-byte kind reads
    // the first four bytes, which are the low half on a little-endian processor.
    uint64_t value = c.bits;
    ASSERT_TRUE(InitHolding(t, kKeyInt32, c.kind, &k, &value));
    int32_t found = 0;
    TypedValue r = t.Get(&k, &found);
    EXPECT_EQ(found, 1);
    // Narrow values arrive zero-extended: the bits 0xFFFF8001 of kind 2 give the payload
    // 0x00000000FFFF8001, with no sign carried into the upper half.
    EXPECT_EQ(r.payload, c.width == 8 ? c.bits : (c.bits & 0xFFFFFFFFu));
    uint64_t target = 0xAAAAAAAAAAAAAAAAull;
    EXPECT_EQ(t.TryGet(&k, &target), 1);
    // The 0xAA filling exposes a write that is too wide. For kind 7 with bits 1 the target must
    // end as 0xAAAAAAAA00000001; eight written bytes would have wiped the upper half.
    uint64_t expected = c.width == 8 ? c.bits : ((0xAAAAAAAAull << 32) | (c.bits & 0xFFFFFFFFu));
    EXPECT_EQ(target, expected);  // a 4-byte kind writes only 4 bytes
  }
}

// An empty text and a null pointer are stored alike, as a null pointer in the node. Get then
// returns payload 0 with the text type code, so only found tells such a key from an absent one.
TEST(HashTableInsert, EmptyTextValueIsANullSlot) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyInt32, kValueText), 1);
  int32_t a = 1, b = 2, c = 3;
  const char* empty = "";
  const char* null = nullptr;
  const char* text = "hello";
  EXPECT_EQ(t.Insert(&a, &empty), 1);
  EXPECT_EQ(t.Insert(&b, &null), 1);
  EXPECT_EQ(t.Insert(&c, &text), 1);
  for (int32_t* k : {&a, &b}) {
    int32_t found = 0;
    TypedValue r = t.Get(k, &found);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(r.payload, 0u);
    EXPECT_EQ(r.typeCode, kTypeText);
    EXPECT_EQ(detail::LoadAt<void*>(detail::NodeValue(Peer::FindNode(t, k))), nullptr);
  }
  UniqueText got = TakeText(t.Get(&c));
  EXPECT_STREQ(got.get(), "hello");
}

TEST(HashTableGet, TextValuesComeAsFreshCopiesOwnedByTheCaller) {
  HashTable t;
  const char* key = "k";
  const char* value = "value";
  ASSERT_TRUE(InitHolding(t, kKeyText, kValueText, &key, &value));
  UniqueText first = TakeText(t.Get(&key));
  UniqueText second = TakeText(t.Get(&key));
  ASSERT_TRUE(first && second);
  // The addresses are compared while both copies are still held, so they can't coincide through
  // reuse of a freed block.
  EXPECT_NE(first.get(), second.get());
  EXPECT_STREQ(first.get(), "value");
  EXPECT_STREQ(second.get(), "value");
  // Replacing the value frees the old block; the handed-out copies live on.
  const char* other = "other";
  EXPECT_EQ(t.Insert(&key, &other), 2);
  EXPECT_STREQ(first.get(), "value");
  UniqueText third = TakeText(t.Get(&key));
  EXPECT_STREQ(third.get(), "other");
}

TEST(HashTableGet, BytesValuesComeAsByteStrings) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyInt32, kValueBytes), 1);
  // The zeros inside the data would cut it short if it were handled as text, so the result is
  // checked by its length field and memcmp.
  const uint8_t data[] = {9, 0, 8, 0, 7};
  UniqueByteString value = MakeByteString(data, 5);
  const ByteString* v = value.get();
  int32_t k = 1;
  ASSERT_EQ(t.Insert(&k, &v), 1);
  UniqueByteString got = TakeByteString(t.Get(&k));
  ASSERT_TRUE(got);
  EXPECT_EQ(got.get()->tag, 1u);
  ASSERT_EQ(got.get()->length, 5u);
  EXPECT_EQ(std::memcmp(got.get()->Bytes(), data, 5), 0);
  // The TypedValue keeps its own name so that its type code can still be read after owner has
  // taken the block. Each Get allocates, so each result needs an owner.
  TypedValue again = t.Get(&k);
  UniqueByteString owner = TakeByteString(again);
  EXPECT_EQ(again.typeCode, kTypeBytes);
  EXPECT_NE(owner.get(), got.get());
}

TEST(HashTableTryGet, ReplacesAndFreesTheTargetsTextAndLeavesItForAbsentKeys) {
  HashTable t;
  const char* key = "k";
  const char* value = "stored";
  ASSERT_TRUE(InitHolding(t, kKeyText, kValueText, &key, &value));
  UniqueText target;
  // The variable already holds a caller block: TryGet frees it (LeakSanitizer
  // would report it otherwise) and writes a new one.
  target.reset(static_cast<char*>(AllocCallerBlock(8)));
  std::strcpy(target.get(), "before");
  EXPECT_EQ(t.TryGet(&key, target.out()), 1);
  EXPECT_STREQ(target.get(), "stored");
  // For an absent key the variable must keep the very same pointer, not an equal text, since it
  // still owns that block. This also relies on out() handing over the variable without emptying it
  // first.
  char* held = target.get();
  const char* absent = "absent";
  EXPECT_EQ(t.TryGet(&absent, target.out()), 0);
  EXPECT_EQ(target.get(), held);
  // An empty stored value gives null, after freeing the old block.
  const char* empty = "";
  ASSERT_EQ(t.Insert(&key, &empty), 2);
  EXPECT_EQ(t.TryGet(&key, target.out()), 1);
  EXPECT_EQ(target.get(), nullptr);
}

TEST(HashTableObjects, CloneReleaseAndCreateThroughTheHandler) {
  // Declared before the table so that it is destroyed after it: the table clones and releases its
  // objects through this handler.
  CountingHandler handler;
  HashTable t;
  ASSERT_EQ(t.Init(kKeyInt32, kValueObject), 1);
  int32_t k = 1;
  void* mine = handler.Make(5);
  EXPECT_EQ(t.Insert(&k, &mine), 0);  // no handler yet
  Peer::SetValueHandler(t, &handler);
  EXPECT_EQ(t.Insert(&k, &mine), 1);
  EXPECT_EQ(handler.clones, 1);
  // Unlike text and bytes, an object payload is the table's own pointer and not a copy. The caller
  // must not release it, and it goes stale once the key is replaced, as the live set shows below.
  void* stored = reinterpret_cast<void*>(static_cast<uintptr_t>(t.Get(&k).payload));
  EXPECT_NE(stored, mine);  // the table keeps its own copy
  EXPECT_EQ(CountingHandler::ValueOf(stored), 5);

  void* other = handler.Make(6);
  EXPECT_EQ(t.Insert(&k, &other), 2);  // old copy released, new cloned
  EXPECT_EQ(handler.live.count(static_cast<int*>(stored)), 0u);

  // TryGet releases what the target held and writes a clone.
  void* target = handler.Make(0);
  EXPECT_EQ(t.TryGet(&k, &target), 1);
  EXPECT_EQ(CountingHandler::ValueOf(target), 6);
  // A null stored object gives a new empty object.
  void* none = nullptr;
  int32_t k2 = 2;
  EXPECT_EQ(t.Insert(&k2, &none), 1);
  EXPECT_EQ(t.TryGet(&k2, &target), 1);
  EXPECT_EQ(CountingHandler::ValueOf(target), 0);
  UniqueResultArray keys;
  EXPECT_EQ(t.FindKeysByValue(&target, keys.out()), 0);  // object values are not compared

  // The test owns three objects by now: mine, other and the last one TryGet wrote to target. Clear
  // releases what the table still holds, so an empty live set afterwards means that no clone was
  // lost along the way.
  handler.Release(target);
  handler.Release(mine);
  handler.Release(other);
  t.Clear();
  EXPECT_TRUE(handler.live.empty());
  EXPECT_EQ(handler.badReleases, 0);
}

TEST(HashTableFindKeysByValue, ReturnsKeysInBucketOrder) {
  HashTable t;
  ASSERT_EQ(t.Init(), 1);
  int32_t seven = 7, eight = 8;
  // With 16 buckets and int32 keys as their own hash, 9 goes to bucket 9, while 5 and 21 share
  // bucket 5 (21 & 15 = 5). The search for 7 therefore gives 5 before 9, although 9 was inserted
  // first, and skips 21 in the shared chain.
  for (int32_t k : {9, 5, 21}) ASSERT_EQ(t.Insert(&k, k == 21 ? &eight : &seven), 1);
  UniqueResultArray keys;
  EXPECT_EQ(t.FindKeysByValue(&seven, keys.out()), 2);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys.get()->tag, 1u);
  EXPECT_EQ(keys.at<int32_t>(0), 5);
  EXPECT_EQ(keys.at<int32_t>(1), 9);
  // A search that finds nothing still hands out an empty array, freeing the old one.
  int32_t none = 100;
  EXPECT_EQ(t.FindKeysByValue(&none, keys.out()), 0);
  ASSERT_NE(keys.get(), nullptr);
  EXPECT_EQ(keys.size(), 0u);
}

TEST(HashTableFindKeysByValue, ManyTextKeysGrowTheArrayAndAreOwned) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyText, kValueFloat64), 1);
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("name" + std::to_string(i));
  double zero = 0.0, one = 1.0;
  for (int i = 0; i < 40; ++i) {
    const char* k = names[i].c_str();
    ASSERT_EQ(t.Insert(&k, i % 2 ? &one : &zero), 1);
  }
  UniqueResultArray keys(true);
  // The bit patterns of 0.0 and -0.0 differ, so finding the 20 even-numbered names proves a
  // numeric comparison; comparing bytes would find none.
  double negativeZero = -0.0;
  EXPECT_EQ(t.FindKeysByValue(&negativeZero, keys.out()), 20);  // -0.0 equals 0.0
  // Text keys come back in an order that depends on the hash family in use, so the names are
  // compared as sets.
  std::set<std::string> got;
  for (uint32_t i = 0; i < keys.size(); ++i) got.insert(keys.at<const char*>(i));
  std::set<std::string> expected;
  for (int i = 0; i < 40; i += 2) expected.insert(names[i]);
  EXPECT_EQ(got, expected);
  double nan = std::nan("");
  const char* k = "nan";
  ASSERT_EQ(t.Insert(&k, &nan), 1);
  EXPECT_EQ(t.FindKeysByValue(&nan, keys.out()), 0);  // NaN equals nothing
}

TEST(HashTableFindKeysByValue, TextValuesAndInt64Keys) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyInt64, kValueText), 1);
  const char* red = "red";
  const char* blue = "blue";
  int64_t keys[] = {1LL << 40, -5, 77};
  EXPECT_EQ(t.Insert(&keys[0], &red), 1);
  EXPECT_EQ(t.Insert(&keys[1], &blue), 1);
  EXPECT_EQ(t.Insert(&keys[2], &red), 1);
  UniqueResultArray found;
  EXPECT_EQ(t.FindKeysByValue(&red, found.out()), 2);
  std::set<int64_t> got{found.at<int64_t>(0), found.at<int64_t>(1)};
  EXPECT_EQ(got, (std::set<int64_t>{1LL << 40, 77}));
  const char* null = nullptr;
  EXPECT_EQ(t.FindKeysByValue(&null, found.out()), 0);
  ASSERT_NE(found.get(), nullptr);
  EXPECT_EQ(found.size(), 0u);
  // The stored "red" is a prefix of this text. Comparing only up to the stored length would
  // wrongly match two keys.
  const char* redder = "redd";
  EXPECT_EQ(t.FindKeysByValue(&redder, found.out()), 0);
}

TEST(HashTableInsertData, RawKeysMeetTextKeys) {
  HashTable t;
  const char* abc = "abc";
  int32_t one = 1, two = 2;
  ASSERT_TRUE(InitHolding(t, kKeyText, kValueInt32, &abc, &one));
  const char buffer[] = "abcdef";
  const char* raw = buffer;
  // Raw keys are passed as the address of a pointer, followed by a length and a flag marking them
  // as data. Only the first 3 bytes of "abcdef" count, with no NUL after them, and they must hash
  // and compare like the text "abc".
  EXPECT_EQ(t.InsertData(&raw, 3, 1, &two, 0, 0), 2);  // same key, value replaced
  EXPECT_EQ(t.Get(&abc).payload, 2u);
  EXPECT_EQ(t.InsertData(&raw, 4, 1, &one, 0, 0), 1);  // "abcd" is new
  const char* abcd = "abcd";
  EXPECT_EQ(t.Contains(&abcd), 1);  // stored with its NUL like a text key
  EXPECT_EQ(t.InsertData(&raw, 3, 1, &one, 0, 0, 1), 3);
  const char* null = nullptr;
  EXPECT_EQ(t.InsertData(&null, 3, 1, &one, 0, 0), 0);
  EXPECT_EQ(t.InsertData(&raw, -1, 1, &one, 0, 0), 0);
  // Still only "abc" and "abcd": the kept, null and negative-length calls added nothing.
  EXPECT_EQ(Peer::Count(t), 2);
}

TEST(HashTableInsertData, ZeroKeyLengthRefusesEvenForInt32Keys) {
  HashTable t;
  ASSERT_EQ(t.Init(), 1);
  int32_t k = 5, v = 1;
  EXPECT_EQ(t.InsertData(&k, 0, 1, &v, 0, 0), 0);
  // The result 1, not 2, also proves that the refused call before it stored nothing.
  EXPECT_EQ(t.InsertData(&k, 0, 0, &v, 0, 0), 1);  // keyIsData 0: an ordinary insert
  EXPECT_EQ(t.InsertData(&k, 99, 1, &v, 0, 0), 2);  // number keys ignore the length
}

TEST(HashTableInsertData, RawValuesAndRawBytesKeys) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyBytes, kValueText), 1);
  const uint8_t keyBytes[] = {1, 2, 3};
  const uint8_t* rawKey = keyBytes;
  const char payload[] = "xyz-and-more";
  const char* rawValue = payload;
  EXPECT_EQ(t.InsertData(&rawKey, 3, 1, &rawValue, 3, 1), 1);
  UniqueByteString key = MakeByteString(keyBytes, 3);
  const ByteString* k = key.get();
  UniqueText value = TakeText(t.Get(&k));
  // The source has no NUL after "xyz", so the terminator is added by the table.
  EXPECT_STREQ(value.get(), "xyz");
  EXPECT_EQ(t.InsertData(&rawKey, 3, 1, &rawValue, 0, 1), 2);  // length 0: null slot
  int32_t found = 0;
  EXPECT_EQ(t.Get(&k, &found).payload, 0u);
  EXPECT_EQ(found, 1);
  const char* null = nullptr;
  EXPECT_EQ(t.InsertData(&rawKey, 3, 1, &null, 5, 1), 2);  // null pointer: null slot
  EXPECT_EQ(t.Get(&k).payload, 0u);
}

TEST(HashTableInsert, KeepOrderGivesOrdinalsThatReplacementKeeps) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyText, kValueInt32, 16, 0.75f, 1, 0, 1), 1);
  const char* keys[] = {"red", "green", "blue"};
  int32_t v = 0;
  for (const char* k : keys) ASSERT_EQ(t.Insert(&k, &v), 1);
  // Ordinals count insertions from 0, whichever buckets the keys land in. Replacing "red" below
  // must leave it at 0, or the recorded order would change with each update.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Peer::Ordinal(t, Peer::FindNode(t, &keys[i])), i);
  int32_t w = 9;
  EXPECT_EQ(t.Insert(&keys[0], &w), 2);
  EXPECT_EQ(Peer::Ordinal(t, Peer::FindNode(t, &keys[0])), 0u);
  EXPECT_TRUE(Peer::Consistent(t));
}

TEST(HashTableInsert, FailedAllocationsRefuseAndChangeNothing) {
  // Every allocation point of a text-to-text insert, in pooled and direct
  // tables: the insert returns 0 and the table holds what it held before.
  for (int32_t direct : {0, 1}) {
    for (int64_t allowed = 0; allowed < 3; ++allowed) {
      SCOPED_TRACE(std::to_string(direct) + "/" + std::to_string(allowed));
      FaultyHeap::Reset();
      HashTable t;
      // The routines are set before Init so that the table's blocks come from and return to one
      // heap. The limit follows only after Init, so allowed counts just the allocations of the
      // insert.
      Peer::SetHeapRoutines(t, &FaultyHeap::Alloc, &FaultyHeap::Free, &FaultyHeap::ReAlloc);
      ASSERT_EQ(t.Init(kKeyText, kValueText, 16, 0.75f, 1, direct), 1);
      const char* k = "key";
      const char* v = "value";
      FaultyHeap::allocationsLeft = allowed;
      int32_t r = t.Insert(&k, &v);
      FaultyHeap::allocationsLeft = -1;
      // Both outcomes are accepted because pooled and direct tables may need different numbers of
      // allocations. What matters is that a refusal leaves no trace and a success is complete.
      if (r == 0) {
        EXPECT_EQ(Peer::Count(t), 0);
        EXPECT_EQ(t.Contains(&k), 0);
      } else {
        EXPECT_EQ(r, 1);
        UniqueText got = TakeText(t.Get(&k));
        EXPECT_STREQ(got.get(), "value");
      }
      EXPECT_TRUE(Peer::Consistent(t));
      // Replacing under memory pressure keeps the old value.
      ASSERT_EQ(t.Insert(&k, &v), r == 0 ? 1 : 2);
      const char* longer = "a value too long for the current block";
      FaultyHeap::allocationsLeft = 0;
      int32_t replaced = t.Insert(&k, &longer);
      // The limit is lifted before the Get below, because the copy handed to the caller draws on
      // the same allowance.
      FaultyHeap::allocationsLeft = -1;
      UniqueText now = TakeText(t.Get(&k));
      EXPECT_STREQ(now.get(), replaced == 2 ? longer : "value");
    }
  }
  // The allowance is static and would otherwise carry over into other tests.
  FaultyHeap::Reset();
}

TEST(HashTableGet, FailedCallerAllocationsHandOutNull) {
  FaultyHeap::Reset();
  HashTable t;
  Peer::SetHeapRoutines(t, &FaultyHeap::Alloc, &FaultyHeap::Free, &FaultyHeap::ReAlloc);
  ASSERT_EQ(t.Init(kKeyText, kValueText), 1);
  const char* k = "key";
  const char* v = "value";
  ASSERT_EQ(t.Insert(&k, &v), 1);
  FaultyHeap::allocationsLeft = 0;
  int32_t found = 0;
  EXPECT_EQ(t.Get(&k, &found).payload, 0u);
  // The key still counts as found although its copy could not be made. A payload of 0 with found
  // at 1 can thus mean either an empty value or a failed allocation; TryGet has the same
  // ambiguity, with result 1 and a null target.
  EXPECT_EQ(found, 1);
  UniqueText target;
  EXPECT_EQ(t.TryGet(&k, target.out()), 1);
  EXPECT_EQ(target.get(), nullptr);
  UniqueResultArray keys(true);
  EXPECT_EQ(t.FindKeysByValue(&v, keys.out()), 0);
  EXPECT_EQ(keys.get(), nullptr);
  FaultyHeap::allocationsLeft = 1;  // the array, but not the key text
  EXPECT_EQ(t.FindKeysByValue(&v, keys.out()), 0);
  // One failed key copy gives up the whole result: the caller gets null and 0, not a partly filled
  // array. Null therefore separates a failure from a search without matches, which hands out an
  // empty array.
  EXPECT_EQ(keys.get(), nullptr);
  FaultyHeap::Reset();
}

}  // namespace
}  // namespace zarvik
