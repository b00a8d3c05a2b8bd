// InsertAt, PositionOf and EntryAt on keepOrder tables, and ApplyToValue's
// arithmetic by value kind, including its wrapping and refused corners.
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

using testing::InitHolding;

// Keys of an Int32 keepOrder table by position, read through EntryAt.
std::vector<int32_t> Order(HashTable& t) {
  std::vector<int32_t> keys;
  // Positions count from 1 to the number of entries, both ends included; 0 is never a valid
  // position.
  for (int32_t p = 1; p <= t.GetCount(); ++p) {
    int32_t key = 0;
    // EXPECT rather than ASSERT, since an ASSERT returns without a value and so cannot be used in
    // a function that returns a vector.
    EXPECT_EQ(t.EntryAt(p, &key), 1);
    keys.push_back(key);
  }
  return keys;
}

// Each test gets its own Int32 to Int32 table with keepOrder on, the last argument of Init.
class OrderedTable : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(t.Init(kKeyInt32, kValueInt32, 16, 0.75f, 1, 0, 1), 1); }
  // Stores every key as its own value. Insert appends, so the positions follow the list; later
  // checks such as value 5 at position 1 rely on both.
  void Fill(std::initializer_list<int32_t> keys) {
    for (int32_t key : keys) ASSERT_EQ(t.Insert(&key, &key), 1);
  }
  // Takes its arguments by value so that tests can pass literals where InsertAt needs addresses.
  // The result is 1 for a new key, 2 for an existing key that was moved or overwritten, and 3 for
  // an existing key left as it was.
  int32_t At(int32_t key, int32_t position, int32_t value = 0, int32_t keepExisting = 0) {
    return t.InsertAt(&key, &value, position, keepExisting);
  }
  HashTable t;
};

TEST_F(OrderedTable, InsertAtBuildsTheOrder) {
  EXPECT_EQ(At(1, 1), 1);
  // Inserting at an occupied position pushes its holder and everything behind it back by one: 1,
  // then 2 1, then 2 3 1.
  EXPECT_EQ(At(2, 1), 1);
  EXPECT_EQ(At(3, 2), 1);
  EXPECT_EQ(Order(t), (std::vector<int32_t>{2, 3, 1}));
  // PositionOf is the inverse of EntryAt and counts from 1 too, which leaves 0 free to mean an
  // absent key.
  for (auto [key, position] : {std::pair{1, 3}, {2, 1}, {3, 2}}) EXPECT_EQ(t.PositionOf(&key), position);
  int32_t absent = 9;
  EXPECT_EQ(t.PositionOf(&absent), 0);
  EXPECT_TRUE(Peer::Consistent(t));
}

TEST_F(OrderedTable, MovingExistingKeys) {
  Fill({10, 20, 30, 40});
  // A move towards the front: 40 goes from position 4 to 2, and 20 and 30 each move back by one.
  // The value is replaced by 400 in the same call.
  EXPECT_EQ(At(40, 2, 400), 2);
  EXPECT_EQ(Order(t), (std::vector<int32_t>{10, 40, 20, 30}));
  // A move towards the end: the position is the one the key has afterwards. 10 leaves the front,
  // 20 and 40 close up, and 10 ends as the third key, not the second.
  EXPECT_EQ(At(10, 3), 2);
  EXPECT_EQ(Order(t), (std::vector<int32_t>{40, 20, 10, 30}));
  EXPECT_EQ(At(30, 4), 2);  // already there
  EXPECT_EQ(Order(t), (std::vector<int32_t>{40, 20, 10, 30}));
  int32_t key = 40;
  // The value travels with its key: 40 has changed position again since 400 was stored.
  EXPECT_EQ(t.Get(&key).payload, 400u);
  EXPECT_EQ(t.GetCount(), 4);
  EXPECT_TRUE(Peer::Consistent(t));
}

TEST_F(OrderedTable, PositionsOutOfRangeMeanTheEnd) {
  struct Case {
    int32_t position;
  };
  // Zero, negative numbers and numbers past the end are treated alike. The smallest int32 is the
  // one from which even subtracting 1 would overflow.
  const Case cases[] = {{0}, {-1}, {std::numeric_limits<int32_t>::min()}, {99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    // A table of its own for each case, because the insertions below change the order the next
    // case would start from.
    HashTable table;
    ASSERT_EQ(table.Init(kKeyInt32, kValueInt32, 16, 0.75f, 1, 0, 1), 1);
    for (int32_t key : {1, 2, 3}) ASSERT_EQ(table.Insert(&key, &key), 1);
    int32_t fresh = 7, moved = 1, value = 0;
    EXPECT_EQ(table.InsertAt(&fresh, &value, c.position), 1);
    EXPECT_EQ(Order(table), (std::vector<int32_t>{1, 2, 3, 7}));
    // For an existing key the end is the last position, not one past it: 1 leaves the front and
    // lands fourth, while the count stays at 4.
    EXPECT_EQ(table.InsertAt(&moved, &value, c.position), 2);
    EXPECT_EQ(Order(table), (std::vector<int32_t>{2, 3, 7, 1}));
  }
}

TEST_F(OrderedTable, KeepExistingChangesNothing) {
  Fill({1, 2, 3});
  // With keepExisting set, a key that is present keeps both its position and its value; the
  // requested position 1 and the value 999 are ignored.
  EXPECT_EQ(At(3, 1, 999, 1), 3);
  EXPECT_EQ(Order(t), (std::vector<int32_t>{1, 2, 3}));
  int32_t key = 3;
  EXPECT_EQ(t.Get(&key).payload, 3u);
}

TEST_F(OrderedTable, InsertingInTheMiddleGrowsTheTable) {
  // Putting each key in front gives the order 11 down to 0, and the 12 entries just fill the limit
  // of 16 x 0.75.
  for (int32_t key = 0; key < 12; ++key) ASSERT_EQ(At(key, 1), 1);  // each in front
  ASSERT_EQ(t.GetCapacity(), 16);
  // The 13th entry has to grow the array and shift ordinals in one call. 100 comes after the five
  // keys 11 to 7, and the eight from 6 down move back by one.
  ASSERT_EQ(At(100, 6), 1);
  EXPECT_EQ(t.GetCapacity(), 32);
  EXPECT_EQ(Peer::CursorNode(t), nullptr);
  EXPECT_EQ(Order(t), (std::vector<int32_t>{11, 10, 9, 8, 7, 100, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_TRUE(Peer::Consistent(t));
}

TEST_F(OrderedTable, EntryAtBounds) {
  Fill({5, 6, 7});
  int32_t key = 0, value = 0;
  EXPECT_EQ(t.EntryAt(3, &key, &value), 1);
  EXPECT_EQ(key, 7);
  EXPECT_EQ(value, 7);
  for (int32_t position : {4, 0, -1}) {
    SCOPED_TRACE(position);
    // A marker that is not in the table. It has to survive the call, as a refused position leaves
    // the caller's variable alone.
    key = -5;
    EXPECT_EQ(t.EntryAt(position, &key, &value), 0);
    EXPECT_EQ(key, -5);
  }
  EXPECT_EQ(t.EntryAt(1), 0);  // neither key nor value asked for
  // The key output may be left out as long as a value is asked for.
  EXPECT_EQ(t.EntryAt(1, nullptr, &value), 1);
  EXPECT_EQ(value, 5);
}

TEST(HashTableOrdered, EntryAtReplacesTheTextTheVariableHeld) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyText, kValueText, 16, 0.75f, 1, 0, 1), 1);
  const char* keys[] = {"red", "green"};
  const char* values[] = {"", "leaf"};
  for (int i = 0; i < 2; ++i) ASSERT_EQ(t.Insert(&keys[i], &values[i]), 1);
  // The variables start out holding caller blocks of 4 bytes, three letters and the NUL, so
  // EntryAt meets an earlier text that it has to replace.
  char* key = static_cast<char*>(AllocCallerBlock(4));
  std::strcpy(key, "old");
  char* value = static_cast<char*>(AllocCallerBlock(4));
  std::strcpy(value, "old");
  ASSERT_EQ(t.EntryAt(2, &key, &value), 1);
  EXPECT_STREQ(key, "green");
  EXPECT_STREQ(value, "leaf");
  // The variables now hold what the first call delivered, so this replaces texts that EntryAt
  // itself handed out.
  ASSERT_EQ(t.EntryAt(1, &key, &value), 1);
  EXPECT_STREQ(key, "red");
  EXPECT_EQ(value, nullptr);  // the empty value
  // Only the key is left to free: reading the empty value set `value` to null.
  FreeCallerBlock(key);
}

TEST(HashTableOrdered, RefusedWithoutKeepOrderOrUsableInput) {
  // Init without arguments leaves keepOrder off. The ordinal methods then answer 0 even though key
  // 1 is present, and the count stays at 1.
  HashTable plain;
  ASSERT_EQ(plain.Init(), 1);
  int32_t key = 1, value = 1;
  ASSERT_EQ(plain.Insert(&key, &value), 1);
  EXPECT_EQ(plain.InsertAt(&value, &value, 1), 0);
  EXPECT_EQ(plain.PositionOf(&key), 0);
  EXPECT_EQ(plain.EntryAt(1, &key), 0);
  EXPECT_EQ(plain.GetCount(), 1);

  HashTable uninitialised;
  EXPECT_EQ(uninitialised.InsertAt(&key, &value, 1), 0);
  EXPECT_EQ(uninitialised.PositionOf(&key), 0);
  EXPECT_EQ(uninitialised.EntryAt(1, &key), 0);
  EXPECT_EQ(uninitialised.ApplyToValue(&key, &value, kOpAdd), 0);

  HashTable texts;
  ASSERT_EQ(texts.Init(kKeyText, kValueInt32, 16, 0.75f, 1, 0, 1), 1);
  // An empty text and a null one are both refused as keys, and neither may leave an entry behind.
  const char* empty = "";
  const char* null = nullptr;
  EXPECT_EQ(texts.InsertAt(&empty, &value, 1), 0);
  EXPECT_EQ(texts.InsertAt(&null, &value, 1), 0);
  EXPECT_EQ(texts.GetCount(), 0);

  HashTable objects;
  ASSERT_EQ(objects.Init(kKeyInt32, kValueObject, 16, 0.75f, 1, 0, 1), 1);
  void* object = nullptr;
  EXPECT_EQ(objects.InsertAt(&key, &object, 1), 0);  // no handler
}

// One ApplyToValue case: the stored value and the operand as raw 8 bytes.
struct ArithmeticCase {
  const char* name;
  int32_t valueKind;
  uint64_t stored;
  uint64_t operand;
  // A number outside the four operations is not an error: the cases with 7 and -1 return 1 and
  // keep the stored value.
  int32_t op;
  int32_t result;      // what ApplyToValue returns
  uint64_t expected;   // the slot afterwards (its 4 or 8 bytes)
};

template <class T>
uint64_t Bits(T v) {
  // Starts at zero so that a narrower type leaves the remaining bytes zero. The bytes are copied,
  // not converted, so on a little-endian machine int32 -1 becomes 0x00000000FFFFFFFF with no sign
  // extension.
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof v);
  return bits;
}

TEST(HashTableArithmetic, TableOfCases) {
  constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
  constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
  // Products keep the low bits: 65536 x 65537 is 2^32 + 65536, which leaves 65536. Int16 works on
  // the low half alone: 0x7FFF + 1 gives 0x8000 under an unchanged 0xABCD, and 0x0100 x 0x0101 =
  // 0x10100 leaves 0x0100. Its -32768 / -1 wraps back to 0x8000, while the same division is
  // refused for Int32 and Int64. Division by zero is refused for integers but gives an infinity
  // for floats.
  const ArithmeticCase cases[] = {
      {"int32 max + 1 wraps", kValueInt32, Bits(int32_t{2147483647}), Bits(int32_t{1}), kOpAdd, 1, Bits(kI32Min)},
      {"int32 min - 1 wraps", kValueInt32, Bits(kI32Min), Bits(int32_t{1}), kOpSubtract, 1, Bits(int32_t{2147483647})},
      {"int32 product keeps low bits", kValueInt32, Bits(int32_t{65536}), Bits(int32_t{65537}), kOpMultiply, 1,
       Bits(int32_t{65536})},
      {"int32 7 / -2 truncates", kValueInt32, Bits(int32_t{7}), Bits(int32_t{-2}), kOpDivide, 1, Bits(int32_t{-3})},
      {"int32 / 0 refused", kValueInt32, Bits(int32_t{7}), Bits(int32_t{0}), kOpDivide, 0, Bits(int32_t{7})},
      {"int32 min / -1 refused", kValueInt32, Bits(kI32Min), Bits(int32_t{-1}), kOpDivide, 0, Bits(kI32Min)},
      {"int32 op 7 keeps", kValueInt32, Bits(int32_t{9}), Bits(int32_t{1}), 7, 1, Bits(int32_t{9})},
      {"int32 op -1 keeps", kValueInt32, Bits(int32_t{9}), Bits(int32_t{1}), -1, 1, Bits(int32_t{9})},
      {"int64 -7 / 2 truncates", kValueInt64, Bits(int64_t{-7}), Bits(int64_t{2}), kOpDivide, 1, Bits(int64_t{-3})},
      {"int64 max + 1 wraps", kValueInt64, Bits(std::numeric_limits<int64_t>::max()), Bits(int64_t{1}), kOpAdd, 1,
       Bits(kI64Min)},
      {"int64 product keeps low bits", kValueInt64, Bits(int64_t{0x100000001}), Bits(int64_t{0x100000001}),
       kOpMultiply, 1, Bits(int64_t{0x200000001})},
      {"int64 / 0 refused", kValueInt64, Bits(int64_t{5}), Bits(int64_t{0}), kOpDivide, 0, Bits(int64_t{5})},
      {"int64 min / -1 refused", kValueInt64, Bits(kI64Min), Bits(int64_t{-1}), kOpDivide, 0, Bits(kI64Min)},
      // Int16: the low half of the slot is the number, the high half stays.
      {"int16 32767 + 1", kValueInt16, 0xABCD7FFFu, 1, kOpAdd, 1, 0xABCD8000u},
      {"int16 -32768 / -1", kValueInt16, 0x00008000u, 0xFFFF, kOpDivide, 1, 0x00008000u},
      {"int16 -7 / 2", kValueInt16, 0x1234FFF9u, 2, kOpDivide, 1, 0x1234FFFDu},
      {"int16 product", kValueInt16, 0x00000100u, 0x0101, kOpMultiply, 1, 0x00000100u},
      {"int16 0 - 1", kValueInt16, 0xFFFF0000u, 1, kOpSubtract, 1, 0xFFFFFFFFu},
      {"int16 / 0 refused", kValueInt16, 0x00000005u, 0x00000000u, kOpDivide, 0, 0x00000005u},
      {"float32 add", kValueFloat32, Bits(1.5f), Bits(2.25f), kOpAdd, 1, Bits(3.75f)},
      {"float32 / 0", kValueFloat32, Bits(-1.0f), Bits(0.0f), kOpDivide, 1,
       Bits(-std::numeric_limits<float>::infinity())},
      {"float64 1 / 0", kValueFloat64, Bits(1.0), Bits(0.0), kOpDivide, 1, Bits(std::numeric_limits<double>::infinity())},
      {"float64 product", kValueFloat64, Bits(1.5), Bits(-4.0), kOpMultiply, 1, Bits(-6.0)},
      {"float64 subtract", kValueFloat64, Bits(0.5), Bits(0.25), kOpSubtract, 1, Bits(0.25)},
      {"bool refused", kValueBool, 1, 1, kOpAdd, 0, 1},
      {"datetime refused", kValueDateTime, 5, 1, kOpAdd, 0, 5},
  };
  for (const ArithmeticCase& c : cases) {
    SCOPED_TRACE(c.name);
    HashTable t;
    int32_t key = 42;
    ASSERT_TRUE(InitHolding(t, kKeyInt32, c.valueKind, &key, &c.stored));
    // A fill pattern that shows how many bytes ApplyToValue wrote: those it did not touch still
    // read 0x5A.
    const uint64_t untouched = 0x5A5A5A5A5A5A5A5Aull;
    uint64_t result = untouched;
    EXPECT_EQ(t.ApplyToValue(&key, &c.operand, c.op, &result), c.result);
    const size_t slot = (c.valueKind == kValueInt64 || c.valueKind == kValueFloat64 || c.valueKind == kValueDateTime) ? 8 : 4;
    // Zeroed first, because TryGet writes only the slot's 4 bytes for the narrower kinds, and the
    // comparison covers all 8.
    uint64_t now = 0;
    ASSERT_EQ(t.TryGet(&key, &now), 1);
    EXPECT_EQ(now, slot == 8 ? c.expected : c.expected & 0xFFFFFFFFu);
    // The result gets 2 bytes for Int16, 4 or 8 otherwise; nothing when refused.
    const size_t written = c.result == 0 ? 0 : c.valueKind == kValueInt16 ? 2 : slot;
    uint64_t expectedResult = untouched;
    // Lays the expected bytes over the pattern. For Int16 32767 + 1 on a little-endian machine
    // this gives 0x5A5A5A5A5A5A8000: two bytes of result and six untouched.
    std::memcpy(&expectedResult, &c.expected, written);
    EXPECT_EQ(result, expectedResult);
  }
}

TEST(HashTableArithmetic, RefusalsLeaveTheResultAlone) {
  HashTable t;
  const char* key = "k";
  const char* value = "v";
  ASSERT_TRUE(InitHolding(t, kKeyText, kValueText, &key, &value));
  // 77 is checked once after both refusals, on Text values and on an absent key, so neither may
  // have written to it.
  int32_t operand = 1, result = 77;
  EXPECT_EQ(t.ApplyToValue(&key, &operand, kOpAdd, &result), 0);  // Text values
  HashTable numbers;
  ASSERT_EQ(numbers.Init(kKeyInt32, kValueInt32), 1);
  int32_t absent = 3;
  EXPECT_EQ(numbers.ApplyToValue(&absent, &operand, kOpAdd, &result), 0);
  EXPECT_EQ(result, 77);
  int32_t present = 4;
  ASSERT_EQ(numbers.Insert(&present, &operand), 1);
  EXPECT_EQ(numbers.ApplyToValue(&present, &operand, kOpAdd), 1);  // result omitted
  // The stored 1 plus the operand 1: the slot is updated even when no result is asked for.
  EXPECT_EQ(numbers.Get(&present).payload, 2u);
  const float nan = std::nanf("");
  HashTable floats;
  float one = 1.0f, out = 0.0f;
  ASSERT_TRUE(InitHolding(floats, kKeyInt32, kValueFloat32, &present, &one));
  EXPECT_EQ(floats.ApplyToValue(&present, &nan, kOpMultiply, &out), 1);
  // NaN does not equal itself, so isnan has to do the check. `out` began as 0, which shows that
  // the result was written.
  EXPECT_TRUE(std::isnan(out));
}

}  // namespace
}  // namespace zarvik
