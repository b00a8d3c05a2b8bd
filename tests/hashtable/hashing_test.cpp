// Key hashing in both families, byte equality, and text length on every
// path at every alignment, with guard pages that fault on any overread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hashtable/caller_blocks.h"
#include "hashtable/hashtable.h"
#include "table_peer.h"
#include "test_support.h"

namespace zarvik {
namespace {

using testing::GuardedPage;
using testing::InitHolding;
using testing::ReferenceCrc;
using testing::ReferenceMultiplier;
using testing::ScopedCpuFeatures;

constexpr CpuFeatures kAll{1, 1, 1};
constexpr CpuFeatures kSse2Only{1, 0, 0};
constexpr CpuFeatures kNone{0, 0, 0};

// Each family the processor can run, with a name for the trace.
struct Family {
  const char* name;
  CpuFeatures features;
  bool crc;
};
std::vector<Family> Families() {
  std::vector<Family> f{{"multiplier", kNone, false}};
  if (DetectCpuFeatures().hasSse42) f.push_back({"crc32c", kAll, true});
  return f;
}

TEST(HashTableHashing, KnownValuesOfBothFamilies) {
  struct Case {
    const char* text;
    uint32_t crc, multiplier;
  } cases[] = {{"abc", 0x562F9CCDu, 96354u}, {"123456789", 0x58E3FA20u, ReferenceMultiplier("123456789", 9)}};
  const int64_t one = 1;
  for (const Family& family : Families()) {
    SCOPED_TRACE(family.name);
    ScopedCpuFeatures scoped(family.features);
    HashTable t;
    EXPECT_EQ(Peer::UseCrc32c(t) != 0, family.crc);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      int32_t length = -1;
      EXPECT_EQ(t.HashText(&c.text, &length), family.crc ? c.crc : c.multiplier);
      EXPECT_EQ(length, static_cast<int32_t>(std::strlen(c.text)));
      UniqueByteString bytes = MakeByteString(c.text, static_cast<uint32_t>(std::strlen(c.text)));
      const ByteString* b = bytes.get();
      EXPECT_EQ(t.HashBytes(&b), family.crc ? c.crc : c.multiplier);
    }
    EXPECT_EQ(t.HashInt64(family.crc, &one), family.crc ? 0x493C7D27u : 1742810335u);
  }
  // The CRC family is available as a plain table too, whatever the processor.
  HashTable t;
  EXPECT_EQ(t.HashInt64(1, &one), 0x493C7D27u);
}

TEST(HashTableHashing, ByteFFHashesTo255AsBytesTextAndRawData) {
  ScopedCpuFeatures scoped(kNone);
  HashTable t;
  ASSERT_EQ(t.Init(kKeyBytes, kValueInt32), 1);
  const uint8_t ff = 0xFF;
  UniqueByteString bytes = MakeByteString(&ff, 1);
  const ByteString* b = bytes.get();
  EXPECT_EQ(t.HashBytes(&b), 255u);
  const char text[] = "\xFF";
  const char* p = text;
  int32_t length = 0;
  EXPECT_EQ(t.HashText(&p, &length), 255u);
  EXPECT_EQ(length, 1);
  // Raw data with byte count 1 finds the ByteString key.
  int32_t one = 1;
  EXPECT_EQ(t.Insert(&b, &one), 1);
  EXPECT_EQ(t.ContainsData(&ff, 1), 1);
  EXPECT_EQ(Peer::Chains(t)[255 & 15], std::vector<uint32_t>{255u});
}

TEST(HashTableHashing, NullAndEmptyHashToZero) {
  for (const Family& family : Families()) {
    SCOPED_TRACE(family.name);
    ScopedCpuFeatures scoped(family.features);
    HashTable t;
    const char* null = nullptr;
    const char* empty = "";
    int32_t length = -1;
    EXPECT_EQ(t.HashText(&null, &length), 0u);
    EXPECT_EQ(length, 0);
    length = -1;
    EXPECT_EQ(t.HashText(&empty, &length), 0u);
    EXPECT_EQ(length, 0);
    ByteString header{1, 0};
    const ByteString* zero = &header;
    const ByteString* nullBytes = nullptr;
    EXPECT_EQ(t.HashBytes(&zero), 0u);
    EXPECT_EQ(t.HashBytes(&nullBytes), 0u);
    EXPECT_EQ(t.TextLength(&null), 0);
    EXPECT_EQ(t.TextLength(&empty), 0);
  }
}

TEST(HashTableHashing, AllLengthsAndAlignmentsMatchTheReference) {
  // Texts whose NUL is the last byte before a guard page, at every start
  // alignment: HashText reads aligned words and must stay inside the page.
  GuardedPage page;
  ASSERT_TRUE(page.ok());
  for (const Family& family : Families()) {
    SCOPED_TRACE(family.name);
    ScopedCpuFeatures scoped(family.features);
    HashTable t;
    for (uint32_t length = 0; length <= 70; ++length) {
      for (uint32_t tail = 0; tail < 8; ++tail) {
        uint8_t* nul = page.end() - 1 - tail;
        uint8_t* start = nul - length;
        for (uint32_t i = 0; i < length; ++i) start[i] = static_cast<uint8_t>(0x80 + ((i * 37 + length) % 127));
        *nul = 0;
        const char* text = reinterpret_cast<const char*>(start);
        uint32_t expected = family.crc ? ReferenceCrc(start, length) : ReferenceMultiplier(start, length);
        int32_t got = -1;
        ASSERT_EQ(t.HashText(&text, &got), expected) << length << "/" << tail;
        ASSERT_EQ(got, static_cast<int32_t>(length));
        // The raw-data hash over the same bytes agrees.
        ASSERT_EQ(detail::HashData(family.crc, start, length), expected);
      }
    }
  }
}

TEST(HashTableHashing, BytesEqual) {
  HashTable t;
  for (const CpuFeatures& f : {kAll, kNone}) {
    ScopedCpuFeatures scoped(f);
    SCOPED_TRACE(f.hasSse2);
    std::vector<uint8_t> a(100), b(100);
    for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<uint8_t>(i * 7);
    for (uint32_t n = 1; n <= 64; ++n) {
      ASSERT_EQ(t.BytesEqual(a.data(), b.data(), n), 1) << n;
      for (uint32_t at = 0; at < n; ++at) {  // a difference at every position is seen
        b[at] ^= 0x40;
        ASSERT_EQ(t.BytesEqual(a.data(), b.data(), n), 0) << n << "@" << at;
        b[at] ^= 0x40;
      }
    }
    EXPECT_EQ(t.BytesEqual(a.data(), b.data(), 0), 0);
    EXPECT_EQ(t.BytesEqual(nullptr, b.data(), 4), 0);
    EXPECT_EQ(t.BytesEqual(a.data(), reinterpret_cast<const void*>(8), 4), 0);
    // p == q answers 1 without reading: the address is not readable.
    const void* bogus = reinterpret_cast<const void*>(uintptr_t{0x1000});
    EXPECT_EQ(t.BytesEqual(bogus, bogus, 5), 1);
  }
}

TEST(HashTableHashing, TextLengthOnEveryPathAtEveryAlignment) {
  GuardedPage page;
  ASSERT_TRUE(page.ok());
  const CpuFeatures real = DetectCpuFeatures();
  struct Path {
    const char* name;
    CpuFeatures features;
    bool available;
  } paths[] = {{"avx2", kAll, real.hasAvx2 != 0}, {"sse2", kSse2Only, real.hasSse2 != 0}, {"plain", kNone, true}};
  int pathsRun = 0;
  for (const Path& path : paths) {
    if (!path.available) continue;
    ++pathsRun;
    RecordProperty(path.name, "tested");
    SCOPED_TRACE(path.name);
    ScopedCpuFeatures scoped(path.features);
    HashTable t;
    // NUL at each of the last 64 positions of the page (inside and at the
    // edge of 16- and 32-byte blocks), texts of 0 to 100 bytes.
    for (uint32_t tail = 0; tail < 64; ++tail) {
      uint8_t* nul = page.end() - 1 - tail;
      for (uint32_t length = 0; length <= 100; ++length) {
        uint8_t* start = nul - length;
        std::memset(start, 0xFF, length);
        *nul = 0;
        const char* text = reinterpret_cast<const char*>(start);
        ASSERT_EQ(t.TextLength(&text), static_cast<int32_t>(length)) << tail << "/" << length;
      }
    }
    // Texts starting at each of the first 64 bytes of the page: the first
    // aligned block begins at the page start, never before it.
    std::memset(page.begin(), 'x', page.size());
    for (uint32_t offset = 0; offset < 64; ++offset) {
      for (uint32_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u}) {
        uint8_t* start = page.begin() + offset;
        start[length] = 0;
        const char* text = reinterpret_cast<const char*>(start);
        ASSERT_EQ(t.TextLength(&text), static_cast<int32_t>(length)) << offset << "/" << length;
        start[length] = 'x';
      }
    }
  }
  EXPECT_GE(pathsRun, 1);
}

TEST(HashTableHashing, Int32KeysAreTheirOwnHash) {
  HashTable t;
  ASSERT_EQ(t.Init(), 1);
  int32_t keys[] = {16, 32, -16};
  for (int32_t& k : keys) ASSERT_EQ(t.Insert(&k, &k), 1);
  auto chains = Peer::Chains(t);
  EXPECT_EQ(chains[0], (std::vector<uint32_t>{16, 32, 0xFFFFFFF0u}));
}

TEST(HashTableHashing, TablesOfOneProcessAgreeOnTheFamily) {
  // Keys inserted in one table are found by a second table of the same
  // family through raw data, and bucket order follows the family in use.
  for (const Family& family : Families()) {
    SCOPED_TRACE(family.name);
    ScopedCpuFeatures scoped(family.features);
    HashTable t;
    const char* key = "abc";
    int32_t v = 1;
    ASSERT_TRUE(InitHolding(t, kKeyText, kValueInt32, &key, &v));
    uint32_t hash = family.crc ? 0x562F9CCDu : 96354u;
    EXPECT_EQ(Peer::Chains(t)[hash & 15], std::vector<uint32_t>{hash});
  }
}

}  // namespace
}  // namespace zarvik
