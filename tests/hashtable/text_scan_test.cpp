// FindInText and FindInTextFrom: the worked examples, double-byte characters,
// start positions, refusals, the key hand-out, and random texts checked
// against a plain search in both hash families.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hashtable/caller_blocks.h"
#include "hashtable/hashtable.h"
#include "table_peer.h"
#include "test_support.h"

namespace zarvik {
namespace {

using testing::InitHolding;
using testing::ScopedCpuFeatures;

constexpr int32_t kNoStart = -12345;  // marks "call FindInText"

struct ScanCase {
  const char* name;
  std::vector<std::string> keys;
  std::string text;
  int32_t start;
  int32_t position;
  const char* key;   // handed-out key when found
  int32_t length;    // FindInTextFrom only
};

void Fill(HashTable& t, const std::vector<std::string>& keys) {
  ASSERT_EQ(t.Init(kKeyText, kValueInt32), 1);
  int32_t one = 1;
  for (const std::string& k : keys) {
    const char* text = k.c_str();
    ASSERT_EQ(t.Insert(&text, &one), 1);
  }
}

// The hash families a test can choose on this processor.
std::vector<CpuFeatures> Families() {
  CpuFeatures all = DetectCpuFeatures();
  std::vector<CpuFeatures> families;
  CpuFeatures multiplier = all;
  multiplier.hasSse42 = 0;
  families.push_back(multiplier);
  if (all.hasSse42) families.push_back(all);
  return families;
}

TEST(HashTableTextScan, TableOfCases) {
  const ScanCase cases[] = {
      {"leftmost, then shortest", {"cat", "category"}, "the category", kNoStart, 5, "cat", 3},
      {"first of two keys", {"dog", "cat"}, "hotdog cat", kNoStart, 4, "dog", 3},
      {"from 7", {"dog", "cat"}, "hotdog cat", 7, 8, "cat", 3},
      {"from 2", {"abc"}, "abcabc", 2, 4, "abc", 3},
      {"from the last byte", {"abc"}, "abcabc", 6, -1, nullptr, 0},
      {"from past the end", {"abc"}, "abcabc", 7, -1, nullptr, 0},
      {"negative start", {"abc"}, "abcabc", -1, -1, nullptr, 0},
      {"start 0 is the beginning", {"abc"}, "abcabc", 0, 1, "abc", 3},
      {"start at the end of a match", {"bc"}, "abcabc", 3, 5, "bc", 2},
      {"no key in the text", {"xyz", "q"}, "abcabc", kNoStart, -1, nullptr, 0},
      {"key at the very end", {"z"}, "abcz", kNoStart, 4, "z", 1},
      // Double-byte characters: a byte above 127 starts a two-byte character.
      {"never from a second byte", {"A"}, "\xB0" "A", kNoStart, -1, nullptr, 0},
      {"after a two-byte character", {"A"}, "\xB0" "AA", kNoStart, 3, "A", 1},
      {"a whole two-byte character", {"\xB0\xA1"}, "x\xB0\xA1y", kNoStart, 2, "\xB0\xA1", 2},
      {"two-byte key inside a longer one", {"\xD6\xD0\xCE\xC4", "\xCE\xC4"}, "\xD6\xD0\xCE\xC4", kNoStart, 1,
       "\xD6\xD0\xCE\xC4", 4},
      {"half a character never matches", {"A\xB0"}, "A\xB0" "B", kNoStart, -1, nullptr, 0},
      {"lead byte at the end", {"b\xB0"}, "ab\xB0", kNoStart, -1, nullptr, 0},
      {"start inside a pair counts from there", {"A"}, "\xB0" "A", 2, 2, "A", 1},
  };
  for (const CpuFeatures& family : Families()) {
    ScopedCpuFeatures features(family);
    for (const ScanCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (family.hasSse42 ? " (crc)" : " (multiplier)"));
      HashTable t;
      Fill(t, c.keys);
      const char* text = c.text.c_str();
      char* key = nullptr;
      int32_t length = -7;
      int32_t at = c.start == kNoStart ? t.FindInText(&text, &key) : t.FindInTextFrom(&text, &key, c.start, &length);
      UniqueText keyOwner(key);
      EXPECT_EQ(at, c.position);
      if (c.key) {
        EXPECT_STREQ(key, c.key);
        if (c.start != kNoStart) {
          EXPECT_EQ(length, c.length);
        }
      } else {
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(length, -7);
      }
      if (c.start == kNoStart) {  // without a start, FindInTextFrom agrees
        int32_t fromLength = 0;
        EXPECT_EQ(t.FindInTextFrom(&text, nullptr, 0, &fromLength), c.position);
        if (c.key) {
          EXPECT_EQ(fromLength, c.length);
        }
      }
    }
  }
}

TEST(HashTableTextScan, Refusals) {
  HashTable empty;
  ASSERT_EQ(empty.Init(kKeyText, kValueInt32), 1);
  HashTable numbers;
  int32_t k = 1;
  ASSERT_TRUE(InitHolding(numbers, kKeyInt32, kValueInt32, &k, &k));
  HashTable words;
  Fill(words, {"a"});
  HashTable uninitialised;

  const char* text = "a a a";
  const char* emptyText = "";
  const char* nullText = nullptr;
  char* key = nullptr;
  int32_t length = 3;
  for (HashTable* t : {&empty, &numbers, &uninitialised}) {
    EXPECT_EQ(t->FindInText(&text, &key), -1);
    EXPECT_EQ(t->FindInTextFrom(&text, &key, 1, &length), -1);
  }
  for (const char** bad : {&emptyText, &nullText}) {
    EXPECT_EQ(words.FindInText(bad, &key), -1);
    EXPECT_EQ(words.FindInTextFrom(bad, &key, 0, &length), -1);
  }
  EXPECT_EQ(words.FindInText(nullptr), -1);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(length, 3);
}

TEST(HashTableTextScan, KeyVariableIsReplacedOnlyOnSuccess) {
  HashTable t;
  Fill(t, {"needle"});
  char* key = static_cast<char*>(AllocCallerBlock(4));
  std::strcpy(key, "old");
  const char* miss = "haystack";
  EXPECT_EQ(t.FindInText(&miss, &key), -1);
  EXPECT_STREQ(key, "old");
  const char* hit = "a needle";
  EXPECT_EQ(t.FindInText(&hit, &key), 3);  // the old text is freed (leak checker)
  EXPECT_STREQ(key, "needle");
  FreeCallerBlock(key);
}

TEST(HashTableTextScan, RemovedLongKeysLeaveResultsAlone) {
  HashTable t;
  Fill(t, {"ab", "abcdefghijklmnop"});
  const char* longKey = "abcdefghijklmnop";
  ASSERT_EQ(t.Remove(&longKey), 1);
  const char* text = "xxabcdefghijklmnopq";
  char* key = nullptr;
  EXPECT_EQ(t.FindInText(&text, &key), 3);
  EXPECT_STREQ(key, "ab");
  FreeCallerBlock(key);
}

// The scan written plainly: every start on a character boundary, candidates
// of whole characters while shorter than the longest key, looked up in a set.
int32_t ReferenceFind(const std::set<std::string>& keys, size_t longest, const std::string& text, size_t from,
                      std::string* found) {
  const std::string padded = text + '\0';
  for (size_t p = from; p < text.size();) {
    size_t i = 0;
    while (i < longest) {
      i += static_cast<uint8_t>(padded[p + i]) > 127 ? 2 : 1;
      if (keys.count(padded.substr(p, i))) {
        *found = padded.substr(p, i);
        return static_cast<int32_t>(p + 1);
      }
      if (p + i >= text.size()) break;
    }
    p += static_cast<uint8_t>(text[p]) > 127 ? 2 : 1;
  }
  return -1;
}

// A Text-key table of random keys over an alphabet, with the keys kept for
// the plain search.
class RandomDictionary {
 public:
  RandomDictionary(std::mt19937& rng, const std::string& alphabet) : rng_(rng), alphabet_(alphabet) {
    EXPECT_EQ(table_.Init(kKeyText, kValueInt32), 1);
  }

  std::string RandomText(size_t n) {
    std::string text(n, 'a');
    for (char& ch : text) ch = alphabet_[rng_() % alphabet_.size()];
    return text;
  }
  void AddRandomKey(size_t length) {
    std::string key = RandomText(length);
    const char* text = key.c_str();
    int32_t one = 1;
    EXPECT_NE(table_.Insert(&text, &one), 0);
    keys_.insert(key);
    longest_ = std::max(longest_, key.size());
  }

  // FindInTextFrom from start agrees with the plain search: position, key and length.
  void ExpectScanAgrees(const std::string& text, int32_t start) {
    std::string expectedKey;
    const size_t from = start > 0 ? static_cast<size_t>(start) - 1 : 0;
    const int32_t expected =
        static_cast<size_t>(start) > text.size() ? -1 : ReferenceFind(keys_, longest_, text, from, &expectedKey);
    const char* p = text.c_str();
    UniqueText key;
    int32_t length = 0;
    ASSERT_EQ(table_.FindInTextFrom(&p, key.out(), start, &length), expected) << text.substr(0, 80);
    if (expected > 0) {
      EXPECT_EQ(std::string(key.get()), expectedKey);
      EXPECT_EQ(length, static_cast<int32_t>(expectedKey.size()));
    }
  }

 private:
  std::mt19937& rng_;
  std::string alphabet_;
  HashTable table_;
  std::set<std::string> keys_;
  size_t longest_ = 0;
};

// Runs round(rng, r) for r below `rounds` in each hash family, the random
// numbers seeded per family.
template <class Round>
void InEachFamily(uint32_t crcSeed, uint32_t multiplierSeed, int rounds, Round round) {
  for (const CpuFeatures& family : Families()) {
    ScopedCpuFeatures features(family);
    std::mt19937 rng(family.hasSse42 ? crcSeed : multiplierSeed);
    for (int r = 0; r < rounds; ++r) {
      SCOPED_TRACE(r);
      round(rng, r);
    }
  }
}

TEST(HashTableTextScan, RandomTextsAgreeWithAPlainSearch) {
  InEachFamily(7, 11, 150, [](std::mt19937& rng, int) {
    RandomDictionary d(rng, "abc\xB0\xA1\xFF");
    for (int n = 1 + static_cast<int>(rng() % 12); n > 0; --n) d.AddRandomKey(1 + rng() % 4);
    std::string text = d.RandomText(1 + rng() % 60);
    d.ExpectScanAgrees(text, static_cast<int32_t>(rng() % (text.size() + 2)));
  });
}

// Long texts take the path that first summarises the keys; results must be
// those of the plain search all the same.
TEST(HashTableTextScan, LongTextsAgreeWithAPlainSearch) {
  InEachFamily(3, 4, 6, [](std::mt19937& rng, int round) {
    RandomDictionary d(rng, "abcd\xB0\xA1");
    // Odd rounds: long keys, so that matches are rare and far apart.
    for (int n = 0; n < 40; ++n) d.AddRandomKey(round % 2 ? 7 + rng() % 4 : 3 + rng() % 6);
    std::string text = d.RandomText(30000);
    for (int32_t start : {0, 1, 2, 5000, 29000, 29999, 30000}) {
      SCOPED_TRACE(start);
      d.ExpectScanAgrees(text, start);
    }
  });
}

}  // namespace
}  // namespace zarvik
