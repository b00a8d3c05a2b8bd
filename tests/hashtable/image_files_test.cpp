// Saved images are the same bytes in every build. The files in images/ were
// written by the 64-bit build (ZARVIK_WRITE_IMAGES=1 rewrites them); the
// 32-bit build (linux32, under qemu-i386), the native and the Windows builds
// save the same fixed tables and must produce those files byte for byte, and
// load them back to the same tables. Bucket order follows the keys' hashes,
// so the Text, Bytes and Int64 tables also hold the two hash families to the
// same results on both word sizes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hashtable/caller_blocks.h"
#include "hashtable/hashtable.h"
#include "table_peer.h"
#include "test_support.h"

namespace zarvik {
namespace {

using testing::ScopedCpuFeatures;

std::string ImagePath(const std::string& name) { return std::string(ZARVIK_IMAGE_DIR) + "/" + name + ".bin"; }

bool ReadFile(const std::string& path, std::string* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
  std::fclose(f);
  return true;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The whole ByteString block: tag, length, image data.
std::string BlockBytes(const ByteString* b) {
  return std::string(reinterpret_cast<const char*>(b), sizeof(ByteString) + b->length);
}

// Deterministic on every platform (no library distribution involved).
struct Lcg {
  uint32_t state;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

std::string Text(Lcg& g, uint32_t minLength, uint32_t spread) {
  std::string s(minLength + g.Next() % spread, 'x');
  for (char& c : s) c = static_cast<char>(1 + g.Next() % 255);  // no NUL
  return s;
}

std::string Bytes(Lcg& g, uint32_t minLength, uint32_t spread) {
  std::string s(minLength + g.Next() % spread, 'x');
  for (char& c : s) c = static_cast<char>(g.Next() % 256);
  return s;
}

void InsertText(HashTable& t, const std::string& key, const std::string& value) {
  const char* k = key.c_str();
  const char* v = value.c_str();
  ASSERT_EQ(t.Insert(&k, &v), 1);
}

void InsertBytes(HashTable& t, const std::string& key, const std::string& value) {
  UniqueByteString k = MakeByteString(key.data(), static_cast<uint32_t>(key.size()));
  UniqueByteString v = MakeByteString(value.data(), static_cast<uint32_t>(value.size()));
  const ByteString* kp = k.get();
  const ByteString* vp = v.get();
  ASSERT_EQ(t.Insert(&kp, &vp), 1);
}

struct FixedTable {
  std::string name;
  std::function<void(HashTable&)> fill;
};

std::vector<FixedTable> FixedTables() {
  return {
      {"int32-one-entry",
       [](HashTable& t) {  // the 52-byte image of the format's worked example
         ASSERT_EQ(t.Init(), 1);
         int32_t key = 7, value = 9;
         ASSERT_EQ(t.Insert(&key, &value), 1);
       }},
      {"int32-grown",
       [](HashTable& t) {  // two growths, negative keys, chains of several nodes
         ASSERT_EQ(t.Init(kKeyInt32, kValueInt32), 1);
         for (int32_t i = 0; i < 100; ++i) {
           int32_t key = i * 37 - 500, value = i * i;
           ASSERT_EQ(t.Insert(&key, &value), 1);
         }
       }},
      {"int32-float64-direct",
       [](HashTable& t) {
         ASSERT_EQ(t.Init(kKeyInt32, kValueFloat64, 64, 0.5f, 0, 1, 0), 1);
         const double values[] = {3.5, -0.0, 1e300, -1e-300, 0.1};
         for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(t.Insert(&i, &values[i]), 1);
       }},
      {"text-text-ordered",
       [](HashTable& t) {  // ordinal order: the same under either family
         ASSERT_EQ(t.Init(kKeyText, kValueText, 16, 0.75f, 1, 0, 1), 1);
         InsertText(t, "zeta", "");
         InsertText(t, "ab", "x");
         InsertText(t, "\xE6\x97\xA5\xE6\x9C\xAC", std::string(300, 'v'));
         InsertText(t, "a", "last");
       }},
  };
}

// Tables whose bucket order follows their keys' hashes, under one family.
std::vector<FixedTable> HashedTables(bool crc) {
  const std::string family = crc ? "-crc" : "-multiplier";
  return {
      {"text-int32" + family,
       [](HashTable& t) {
         ASSERT_EQ(t.Init(kKeyText, kValueInt32), 1);
         Lcg g{1};
         for (int32_t i = 0; i < 60; ++i) {
           const char* k;
           std::string key = Text(g, 1, 40);
           k = key.c_str();
           ASSERT_GE(t.Insert(&k, &i), 1);
         }
       }},
      {"bytes-bytes" + family,
       [](HashTable& t) {
         ASSERT_EQ(t.Init(kKeyBytes, kValueBytes, 32, 0.9f, 1, 0, 0), 1);
         Lcg g{2};
         for (int i = 0; i < 40; ++i) InsertBytes(t, Bytes(g, 1, 24), i % 5 ? Bytes(g, 1, 30) : std::string());
       }},
      {"int64-int64" + family,
       [](HashTable& t) {
         ASSERT_EQ(t.Init(kKeyInt64, kValueInt64), 1);
         Lcg g{3};
         for (int i = 0; i < 50; ++i) {
           int64_t key = (int64_t{static_cast<int32_t>(g.Next() << 8)} << 24) ^ g.Next();
           int64_t value = -key;
           ASSERT_GE(t.Insert(&key, &value), 1);
         }
       }},
  };
}

// Saves the table and returns the image block's bytes.
std::string SaveOf(const FixedTable& f) {
  HashTable t;
  f.fill(t);
  UniqueByteString image(t.Save());
  EXPECT_TRUE(image);
  return image ? BlockBytes(image.get()) : std::string();
}

void CheckAgainstFile(const FixedTable& f) {
  SCOPED_TRACE(f.name);
  const std::string saved = SaveOf(f);
  ASSERT_FALSE(saved.empty());
  const std::string path = ImagePath(f.name);
  const char* write = std::getenv("ZARVIK_WRITE_IMAGES");
  if (write && std::strcmp(write, "1") == 0) {
    ASSERT_EQ(sizeof(void*), 8u) << "the reference images come from the 64-bit build";
    ASSERT_TRUE(WriteFile(path, saved)) << path;
  }
  std::string reference;
  ASSERT_TRUE(ReadFile(path, &reference)) << path;
  EXPECT_EQ(saved.size(), reference.size());
  EXPECT_TRUE(saved == reference) << "image differs from " << path;

  // Loading the file and saving again gives the file.
  UniqueByteString block(static_cast<ByteString*>(AllocCallerBlock(reference.size())));
  ASSERT_TRUE(block);
  std::memcpy(block.get(), reference.data(), reference.size());
  HashTable loaded;
  const ByteString* view = block.get();
  ASSERT_EQ(loaded.Load(&view), 1);
  EXPECT_TRUE(Peer::Consistent(loaded));
  UniqueByteString again(loaded.Save());
  ASSERT_TRUE(again);
  EXPECT_TRUE(BlockBytes(again.get()) == reference);
}

TEST(HashTableImageFiles, TheWorkedExampleIsFiftyTwoBytes) {
  std::string reference;
  ASSERT_TRUE(ReadFile(ImagePath("int32-one-entry"), &reference));
  const uint32_t words[] = {1, 52, 52, 3, 3, 16, 0x3F400000u, 1, 0, 0, 0, 0, 1, 7, 9};
  ASSERT_EQ(reference.size(), sizeof words);
  for (size_t i = 0; i < 15; ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(reference.data()) + 4 * i;
    EXPECT_EQ(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24, words[i]) << i;
  }
}

TEST(HashTableImageFiles, FixedTablesSaveTheReferenceBytes) {
  for (const FixedTable& f : FixedTables()) CheckAgainstFile(f);
}

TEST(HashTableImageFiles, HashedTablesSaveTheReferenceBytesUnderTheMultiplierFamily) {
  CpuFeatures f = DetectCpuFeatures();
  f.hasSse42 = 0;
  ScopedCpuFeatures multiplier(f);
  for (const FixedTable& t : HashedTables(false)) CheckAgainstFile(t);
}

TEST(HashTableImageFiles, HashedTablesSaveTheReferenceBytesUnderTheCrcFamily) {
  if (!DetectCpuFeatures().hasSse42) GTEST_SKIP() << "no SSE4.2: the CRC-32C family is not used here";
  ScopedCpuFeatures crc(DetectCpuFeatures());
  for (const FixedTable& t : HashedTables(true)) CheckAgainstFile(t);
}

}  // namespace
}  // namespace zarvik
