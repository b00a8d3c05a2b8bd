// Getters, KeysToArray and ValuesToArray, the enumeration cursor (also across
// growth, shrink and removal of the entry it stands on), and Object values
// through a ValueHandler: GetObject, SetValueHandler and the Object paths of
// insert, lookup, removal, export and Clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hashtable/caller_blocks.h"
#include "hashtable/hashtable.h"
#include "table_peer.h"
#include "test_support.h"

#undef GetObject  // <windows.h>'s macro, from test_support.h

namespace zarvik {
namespace {

using testing::CountingHandler;
using testing::FaultyHeap;
using testing::InitHolding;

// Every entry of an Int32-to-Int32 table handed out by Next until it says 0.
std::vector<std::pair<int32_t, int32_t>> Drain(HashTable& t) {
  // The walk goes on from wherever the cursor stands and leaves it at the end, so a second call
  // gives nothing until the cursor is reset or a resize restarts it.
  std::vector<std::pair<int32_t, int32_t>> seen;
  int32_t k = 0, v = 0;
  while (t.Next(&k, &v)) seen.emplace_back(k, v);
  return seen;
}

TEST(HashTableEnumeration, GettersFollowTheTableLifecycle) {
  HashTable t;
  EXPECT_EQ(t.GetCapacity(), 0);
  EXPECT_EQ(t.GetCount(), 0);
  // The kinds read 0 until the first Init. Clear later zeroes capacity and count but keeps the
  // kinds, so a cleared table can be told from one that was never initialised.
  EXPECT_EQ(t.GetKeyKind(), 0);
  EXPECT_EQ(t.GetValueKind(), 0);
  int32_t k = 0, v = 0;
  EXPECT_EQ(t.Next(&k, &v), 0);

  ASSERT_EQ(t.Init(kKeyText, kValueFloat64, 100), 1);
  // The getter reports the capacity in use, 100 rounded down to 64, not the one asked for.
  EXPECT_EQ(t.GetCapacity(), 64);
  EXPECT_EQ(t.GetCount(), 0);
  EXPECT_EQ(t.GetKeyKind(), 10);
  EXPECT_EQ(t.GetValueKind(), 6);
  const char* a = "a";
  double x = 1.5;
  ASSERT_EQ(t.Insert(&a, &x), 1);
  EXPECT_EQ(t.GetCount(), 1);

  t.Clear();
  EXPECT_EQ(t.GetCapacity(), 0);
  EXPECT_EQ(t.GetCount(), 0);
  EXPECT_EQ(t.GetKeyKind(), 10);
  EXPECT_EQ(t.GetValueKind(), 6);
}

TEST(HashTableEnumeration, NewTableEndsAtOnce) {
  HashTable t;
  ASSERT_EQ(t.Init(), 1);
  EXPECT_EQ(t.GetCapacity(), 16);
  int32_t k = 0, v = 0;
  EXPECT_EQ(t.Next(&k, &v), 0);
  // The end of a walk is recorded as bucket = capacity with no node, whereas a fresh cursor has
  // bucket 0 with no node. That keeps later calls at the end instead of starting over.
  EXPECT_EQ(Peer::CursorBucket(t), 16);
  EXPECT_EQ(Peer::CursorNode(t), nullptr);
}

TEST(HashTableEnumeration, EachEntryOnceThenZeroUntilReset) {
  HashTable t;
  ASSERT_EQ(t.Init(), 1);
  // 33 and 1 share bucket 1 (chain order 33, 1); 18 sits in bucket 2.
  for (int32_t key : {33, 18, 1}) {
    int32_t value = key * 10;
    ASSERT_EQ(t.Insert(&key, &value), 1);
  }
  // The walk goes bucket by bucket and along each chain, so 1 comes before 18 although it was
  // inserted later.
  const std::vector<std::pair<int32_t, int32_t>> expected = {{33, 330}, {1, 10}, {18, 180}};
  EXPECT_EQ(Drain(t), expected);
  // Set to -1 so that a Next at the end, which must leave its output variables alone, can be seen
  // not to write.
  int32_t k = -1, v = -1;
  EXPECT_EQ(t.Next(&k, &v), 0);
  EXPECT_EQ(t.Next(&k, &v), 0);
  EXPECT_EQ(k, -1);
  t.ResetCursor();
  EXPECT_EQ(Drain(t), expected);
}

TEST(HashTableEnumeration, AdvancingOperationsShareOneCursor) {
  HashTable t;
  ASSERT_EQ(t.Init(), 1);
  for (int32_t key : {3, 4, 5}) {
    int32_t value = key + 100;
    ASSERT_EQ(t.Insert(&key, &value), 1);
  }
  int32_t k = 0, v = 0;
  ASSERT_EQ(t.NextKey(&k), 1);
  // NextKey has already moved past the entry of key 3, so this call advances to key 4 and gives
  // 104, not the value 103 belonging to k. Pairs therefore have to be read with Next.
  ASSERT_EQ(t.NextValue(&v), 1);
  EXPECT_EQ(k, 3);
  EXPECT_EQ(v, 104);  // the value of the next entry
  ASSERT_EQ(t.Next(&k, &v), 1);
  EXPECT_EQ(k, 5);
  EXPECT_EQ(t.NextKey(&k), 0);
}

TEST(HashTableEnumeration, NextReplacesTextsAndByteStringsTheVariablesHeld) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyText, kValueBytes), 1);
  const char* key = "name";
  // The zero byte in the middle shows that the copy goes by the stored length and does not stop
  // like a text.
  UniqueByteString value = MakeByteString("\x01\x00\x02", 3);
  const ByteString* valueVar = value.get();
  ASSERT_EQ(t.Insert(&key, &valueVar), 1);

  // Old blocks the variables hold must be freed (the leak checker sees it).
  char* keyOut = static_cast<char*>(AllocCallerBlock(8));
  std::strcpy(keyOut, "old");
  // release() gives up ownership because Next will free this block; an owner kept alongside would
  // free it a second time.
  ByteString* valueOut = MakeByteString("zz", 2).release();
  ASSERT_EQ(t.Next(&keyOut, &valueOut), 1);
  // The owners are attached only now, when the variables hold the new blocks. They free them even
  // if an assertion below ends the test early.
  UniqueText keyOwner(keyOut);
  UniqueByteString valueOwner(valueOut);
  EXPECT_STREQ(keyOut, "name");
  ASSERT_NE(valueOut, nullptr);
  EXPECT_EQ(valueOut->tag, 1u);
  ASSERT_EQ(valueOut->length, 3u);
  EXPECT_EQ(std::memcmp(valueOut->Bytes(), "\x01\x00\x02", 3), 0);
}

TEST(HashTableEnumeration, Int64KeysAndEightByteValuesComeOutWhole) {
  HashTable t;
  // Every byte differs, so a lost or swapped 32-bit half would change the result. The value is
  // negative to show that the sign survives too.
  int64_t key = 0x1122334455667788LL;
  int64_t when = -0x0102030405060708LL;
  ASSERT_TRUE(InitHolding(t, kKeyInt64, kValueDateTime, &key, &when));
  int64_t k = 0, v = 0;
  ASSERT_EQ(t.Next(&k, &v), 1);
  EXPECT_EQ(k, key);
  EXPECT_EQ(v, when);
}

TEST(HashTableEnumeration, KeysToArrayOrder) {
  struct Case {
    int32_t keepOrder;
    std::vector<uint32_t> expected;
  };
  // 30, 10, 20 fall in buckets 14, 10 and 4 of a 16-bucket table.
  const Case cases[] = {{1, {30, 10, 20}}, {0, {20, 10, 30}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keepOrder);
    HashTable t;
    ASSERT_EQ(t.Init(kKeyInt32, kValueInt32, 16, 0.75f, 1, 0, c.keepOrder), 1);
    for (int32_t key : {30, 10, 20}) ASSERT_EQ(t.Insert(&key, &key), 1);
    UniqueResultArray keys, values;
    ASSERT_EQ(t.KeysToArray(keys.out()), 3);
    ASSERT_EQ(t.ValuesToArray(values.out()), 3);
    EXPECT_EQ(keys.get()->tag, 1u);
    std::vector<uint32_t> got;
    for (uint32_t i = 0; i < keys.size(); ++i) {
      got.push_back(keys.at<uint32_t>(i));
      EXPECT_EQ(values.at<uint32_t>(i), keys.at<uint32_t>(i));  // element i of both: one entry
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(HashTableEnumeration, ValuesToArrayGivesNullForEmptyTexts) {
  HashTable t;
  // The last argument keeps insertion order, so element i below is the value inserted for key i.
  ASSERT_EQ(t.Init(kKeyInt32, kValueText, 16, 0.75f, 1, 0, 1), 1);
  const char* values[] = {"x", "", "yz"};
  for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(t.Insert(&i, &values[i]), 1);
  UniqueResultArray array(true);
  ASSERT_EQ(t.ValuesToArray(array.out()), 3);
  EXPECT_STREQ(array.at<const char*>(0), "x");
  // An empty text comes out as a null pointer, so code reading the array must check each element
  // before using it as a string.
  EXPECT_EQ(array.at<const char*>(1), nullptr);
  EXPECT_STREQ(array.at<const char*>(2), "yz");
}

// A caller array of two dimensions, 2 x 3 texts: word 0 the dimensions,
// then the sizes, then the elements.
ResultArray* TwoByThreeTexts() {
  // Two sizes follow the dimension word, so the elements start at byte 12 and not at byte 8 as in
  // a one-dimensional array. Releasing such an array has to take the dimensions into account.
  const size_t header = 3 * sizeof(uint32_t);
  auto* raw = static_cast<uint8_t*>(AllocCallerBlock(header + 6 * sizeof(char*)));
  const uint32_t words[3] = {2, 2, 3};
  std::memcpy(raw, words, sizeof words);
  for (int i = 0; i < 6; ++i) {
    // Each text is a block of its own, because whoever releases the array frees every element and
    // then the array.
    char* text = static_cast<char*>(AllocCallerBlock(4));
    std::strcpy(text, "old");
    // Byte 12 is not aligned for 8-byte pointers, so the pointer is copied bytewise instead of
    // stored through a char** access.
    std::memcpy(raw + header + i * sizeof(char*), &text, sizeof text);
  }
  return reinterpret_cast<ResultArray*>(raw);
}

TEST(HashTableEnumeration, OldArraysOfAnyShapeAreReleased) {
  HashTable t;
  const char* key = "k";
  int32_t one = 1;
  ASSERT_TRUE(InitHolding(t, kKeyText, kValueInt32, &key, &one));
  UniqueResultArray keys(true);
  *keys.out() = TwoByThreeTexts();  // all six texts and the block must go
  ASSERT_EQ(t.KeysToArray(keys.out()), 1);
  EXPECT_STREQ(keys.at<const char*>(0), "k");

  // After Clear the table hands out an empty one-dimensional array.
  t.Clear();
  EXPECT_EQ(t.KeysToArray(keys.out()), 0);
  ASSERT_NE(keys.get(), nullptr);
  EXPECT_EQ(keys.get()->tag, 1u);
  EXPECT_EQ(keys.get()->count, 0u);
}

TEST(HashTableEnumeration, NeverInitialisedTableLeavesTheArrayAlone) {
  HashTable t;
  UniqueResultArray keys;
  HashTable source;
  ASSERT_EQ(source.Init(), 1);
  // An initialised empty table also returns 0 but does write an array, which gives the next two
  // calls something they must leave alone. The return value does not tell the two cases apart.
  ASSERT_EQ(source.KeysToArray(keys.out()), 0);
  ResultArray* before = keys.get();
  EXPECT_EQ(t.KeysToArray(keys.out()), 0);
  EXPECT_EQ(t.ValuesToArray(keys.out()), 0);
  EXPECT_EQ(keys.get(), before);
}

TEST(HashTableEnumeration, FailedArrayAllocationLeavesTheVariableNull) {
  for (int32_t keyKind : {kKeyInt32, kKeyText}) {
    SCOPED_TRACE(keyKind);
    HashTable t;
    ASSERT_EQ(t.Init(keyKind, 3), 1);
    std::vector<std::string> names;
    for (int32_t i = 0; i < 5; ++i) {
      names.push_back("key" + std::to_string(i));
      // Growing the vector may move the strings and make earlier c_str() pointers stale, so each
      // one is taken fresh and used only for its own Insert.
      const char* text = names.back().c_str();
      const void* key = keyKind == 10 ? static_cast<const void*>(&text) : &i;
      ASSERT_EQ(t.Insert(key, &i), 1);
    }
    // Fail the array itself, then (Text keys) the third element's copy.
    for (int64_t allowed : {0, 3}) {
      // Int32 keys need one allocation, the array itself, so a limit of three would never fail.
      if (keyKind == 3 && allowed > 0) continue;
      SCOPED_TRACE(allowed);
      UniqueResultArray keys(keyKind == 10);
      // The variable first receives a full array while the heap still works. The null expected
      // after the failed call shows that neither this old array nor a half-built new one is left
      // in it.
      ASSERT_EQ(t.KeysToArray(keys.out()), 5);
      FaultyHeap::Reset();
      Peer::SetHeapRoutines(t, &FaultyHeap::Alloc, &FaultyHeap::Free, &FaultyHeap::ReAlloc);
      // With 3 allowed, the array and two key copies succeed and the third copy fails, so the two
      // finished copies have to be given back as well.
      FaultyHeap::allocationsLeft = allowed;
      EXPECT_EQ(t.KeysToArray(keys.out()), 0);
      EXPECT_EQ(keys.get(), nullptr);
      // Lifts the limit again, since the next round starts with an export that must succeed.
      FaultyHeap::Reset();
      Peer::SetHeapRoutines(t, &FaultyHeap::Alloc, &FaultyHeap::Free, &FaultyHeap::ReAlloc);
    }
  }
}

TEST(HashTableEnumeration, CursorStartsOverAfterGrowthAndShrink) {
  HashTable t;
  ASSERT_EQ(t.Init(), 1);
  for (int32_t key = 0; key < 12; ++key) ASSERT_EQ(t.Insert(&key, &key), 1);
  int32_t k = 0, v = 0;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(t.Next(&k, &v), 1);
  EXPECT_EQ(k, 4);

  int32_t thirteenth = 12;
  ASSERT_EQ(t.Insert(&thirteenth, &thirteenth), 1);  // grows to 32 buckets
  ASSERT_EQ(t.GetCapacity(), 32);
  std::vector<std::pair<int32_t, int32_t>> all = Drain(t);
  ASSERT_EQ(all.size(), 13u);  // the walk started over: every entry once
  for (int32_t i = 0; i < 13; ++i) EXPECT_EQ(all[i].first, i);

  // Puts the cursor on key 2 before the removals begin. Keys 0 to 3 are never removed, so only the
  // shrink can send the cursor back to the start.
  t.ResetCursor();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(t.Next(&k, &v), 1);
  for (int32_t key = 12; key >= 4; --key) ASSERT_EQ(t.Remove(&key), 1);  // 4 left: 32 / 4 = 8
  ASSERT_EQ(t.GetCapacity(), 16);
  EXPECT_EQ(Peer::CursorBucket(t), 0);
  EXPECT_EQ(Peer::CursorNode(t), nullptr);
  const std::vector<std::pair<int32_t, int32_t>> rest = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  EXPECT_EQ(Drain(t), rest);
}

TEST(HashTableEnumeration, RemovingTheCurrentEntryKeepsTheWalkWhole) {
  // Remove the entry just handed out, at the head, middle and end of chains.
  for (int32_t victimIndex = 0; victimIndex < 6; ++victimIndex) {
    SCOPED_TRACE(victimIndex);
    HashTable t;
    // Auto-shrink is off, so no resize can restart the cursor while the walk is under way.
    ASSERT_EQ(t.Init(kKeyInt32, kValueInt32, 16, 0.75f, 0), 1);
    const int32_t keys[] = {1, 17, 33, 2, 18, 5};  // chains 1-17-33, 2-18, 5
    for (int32_t key : keys) ASSERT_EQ(t.Insert(&key, &key), 1);
    // A multiset catches an entry handed out twice as well as one skipped; a set would hide the
    // repeat.
    std::multiset<int32_t> seen;
    int32_t k = 0, v = 0;
    for (int32_t i = 0; t.Next(&k, &v); ++i) {
      seen.insert(k);
      if (i == victimIndex) {
        // The cursor stands on the entry being removed, so Remove has to move it off the node.
        // With victim 1, key 17 goes and the next call must still give 33.
        ASSERT_EQ(t.Remove(&k), 1);
      }
    }
    EXPECT_EQ(seen, std::multiset<int32_t>(std::begin(keys), std::end(keys)));
  }
}

TEST(HashTableObjects, SetValueHandlerIgnoresNull) {
  CountingHandler first;
  HashTable t;
  ValueHandler* handler = &first;
  // The handler is passed as the address of a pointer, so there are two ways to pass null: a null
  // address and an address holding null. Both must keep the handler already set.
  t.SetValueHandler(&handler);
  ValueHandler* none = nullptr;
  t.SetValueHandler(&none);
  t.SetValueHandler(nullptr);
  EXPECT_EQ(Peer::Handler(t), &first);
}

TEST(HashTableObjects, GetObjectAlwaysLeavesAnObject) {
  CountingHandler objects;
  ValueHandler* handler = &objects;
  HashTable t;
  ASSERT_EQ(t.Init(kKeyInt32, kValueObject), 1);
  t.SetValueHandler(&handler);
  int32_t withObject = 1, withNull = 2, absent = 3;
  void* stored = objects.Make(42);
  void* null = nullptr;
  ASSERT_EQ(t.Insert(&withObject, &stored), 1);
  ASSERT_EQ(t.Insert(&withNull, &null), 1);
  objects.Release(stored);  // the table holds its own clone

  // The variable starts with an object of its own, which GetObject has to release when it stores
  // the result. A missed release would show in the live count at the end.
  void* out = objects.Make(7);
  EXPECT_EQ(t.GetObject(&withObject, &out), 1);
  EXPECT_EQ(CountingHandler::ValueOf(out), 42);
  EXPECT_EQ(t.GetObject(&withNull, &out), 1);
  // A stored null yields a new object with value 0, just as an absent key does below; only the
  // return value, 1 or 0, tells them apart.
  EXPECT_EQ(CountingHandler::ValueOf(out), 0);
  EXPECT_EQ(t.GetObject(&absent, &out), 0);
  EXPECT_EQ(CountingHandler::ValueOf(out), 0);
  objects.Release(out);
  EXPECT_EQ(objects.badReleases, 0);

  // Live now: the table's clone only.
  EXPECT_EQ(objects.live.size(), 1u);
  t.Clear();
  EXPECT_TRUE(objects.live.empty());
  EXPECT_EQ(objects.badReleases, 0);
}

TEST(HashTableObjects, GetObjectWithoutHandlerChangesNothing) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyInt32, kValueObject), 1);
  int32_t key = 1;
  // A plain int on the stack and not a handler's object, so the variable must come back untouched,
  // with no attempt to release what it points to.
  int dummy = 5;
  void* out = &dummy;
  EXPECT_EQ(t.GetObject(&key, &out), 0);
  EXPECT_EQ(out, &dummy);
}

TEST(HashTableObjects, ObjectPathsCloneAndReleaseEveryObjectOnce) {
  CountingHandler objects;
  ValueHandler* handler = &objects;
  {
    HashTable t;
    ASSERT_EQ(t.Init(kKeyInt32, kValueObject, 16, 0.75f, 1, 0, 1), 1);
    int32_t key = 1;
    void* value = objects.Make(1);
    // Without a handler the object cannot be cloned, so the insert is refused. Key 1 returning 1
    // in the loop below shows that no entry was left behind.
    EXPECT_EQ(t.Insert(&key, &value), 0);  // no handler yet
    t.SetValueHandler(&handler);
    // The same object is rewritten for each key, so the values stay distinct only because every
    // insert clones it. Twenty keys also make the table grow with objects in it.
    for (key = 0; key < 20; ++key) {
      *static_cast<int*>(value) = key;
      ASSERT_EQ(t.Insert(&key, &value), 1);
    }
    key = 5;
    *static_cast<int*>(value) = 500;
    ASSERT_EQ(t.Insert(&key, &value), 2);  // replaces: old clone released
    // Replaces the value of key 5 and moves its entry to position 1, where EntryAt finds 500
    // below.
    ASSERT_EQ(t.InsertAt(&key, &value, 1), 2);
    void* target = objects.Make(-1);
    ASSERT_EQ(t.TryGet(&key, &target), 1);
    EXPECT_EQ(CountingHandler::ValueOf(target), 500);
    // The key's output pointer may be null when only the value is wanted.
    ASSERT_EQ(t.EntryAt(1, nullptr, &target), 1);
    EXPECT_EQ(CountingHandler::ValueOf(target), 500);
    ASSERT_EQ(t.Remove(&key), 1);

    // Must start as null, because the export releases whatever array the variable already holds.
    ResultArray* array = nullptr;
    ASSERT_EQ(t.ValuesToArray(&array), 19);
    ASSERT_EQ(t.ValuesToArray(&array), 19);  // the first array's clones are released
    for (uint32_t i = 0; i < array->count; ++i) {
      void* element;
      std::memcpy(&element, static_cast<uint8_t*>(array->Elements()) + i * sizeof(void*), sizeof element);
      // Key 5 was removed, so elements 0 to 4 hold their own index and from there on each value is
      // one higher: element 5 holds 6.
      EXPECT_EQ(CountingHandler::ValueOf(element), i < 5 ? static_cast<int>(i) : static_cast<int>(i) + 1);
      objects.Release(element);
    }
    // Frees the array block alone, so its elements had to be released one by one in the loop
    // first.
    FreeCallerBlock(array);
    objects.Release(target);
    objects.Release(value);
    EXPECT_EQ(objects.live.size(), 19u);  // the table's own
    EXPECT_EQ(t.Save(), nullptr);         // object tables are never saved
  }
  EXPECT_TRUE(objects.live.empty());  // the destructor released the rest
  EXPECT_EQ(objects.badReleases, 0);
}

}  // namespace
}  // namespace zarvik
