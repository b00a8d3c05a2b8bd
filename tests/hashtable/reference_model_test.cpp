// Random operation sequences checked against std::map for every key kind,
// pooled and direct, with and without keepOrder, and with allocations that
// fail at random: results must match and the structure must stay sound.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "hashtable/caller_blocks.h"
#include "hashtable/hashtable.h"
#include "table_peer.h"
#include "test_support.h"

namespace zarvik {
namespace {

using Peer = HashTableTestPeer;
using testing::FaultyHeap;

// The key kinds seen through one interface: a model key is a std::string of
// the key's bytes (numbers in memory order).
class KeyMaker {
 public:
  explicit KeyMaker(int32_t kind) : kind_(kind) {}

  std::string Make(std::mt19937& rng) const {
    switch (kind_) {
      case kKeyInt32: {  // PID-like: multiples of 4 below 4096, crowding low buckets
        uint32_t v = (rng() % 1024) * 4;
        return std::string(reinterpret_cast<const char*>(&v), 4);
      }
      case kKeyInt64: {
        uint64_t v = (uint64_t{rng() % 600} << 32) | (rng() % 3);
        return std::string(reinterpret_cast<const char*>(&v), 8);
      }
      default: {  // texts (no NUL) or bytes (NULs allowed) of 1..40 bytes
        size_t n = 1 + rng() % 40;
        if (rng() % 4 == 0) n = 1 + rng() % 3;
        std::string s(n, 'a');
        for (char& c : s) c = static_cast<char>(kind_ == kKeyText ? 'a' + rng() % 3 : rng() % 3);
        return s;
      }
    }
  }

  // Fills `holder` with the caller variable for the key and returns its address.
  const void* Variable(const std::string& key, UniqueByteString& bytes, const char*& text) const {
    switch (kind_) {
      case kKeyText:
        text = key.c_str();
        return &text;
      case kKeyBytes:
        bytes = MakeByteString(key.data(), static_cast<uint32_t>(key.size()));
        text = reinterpret_cast<const char*>(bytes.get());
        return &text;
      default:
        return key.data();
    }
  }

 private:
  int32_t kind_;
};

struct ModelSetup {
  int32_t keyKind, direct, keepOrder;
  bool faults;
};

void RunAgainstModel(const ModelSetup& s, uint32_t seed) {
  std::mt19937 rng(seed);
  FaultyHeap::Reset();
  HashTable t;
  Peer::SetHeapRoutines(t, &FaultyHeap::Alloc, &FaultyHeap::Free, &FaultyHeap::ReAlloc);
  ASSERT_EQ(t.Init(s.keyKind, kValueText, 16, 0.75f, 1, s.direct, s.keepOrder), 1);
  KeyMaker maker(s.keyKind);
  std::map<std::string, std::string> model;
  std::map<std::string, uint32_t> order;  // key -> insertion rank, for ordinals
  uint32_t nextRank = 0;
  int refusals = 0;

  for (int step = 0; step < 4000; ++step) {
    std::string key = maker.Make(rng);
    UniqueByteString bytes;
    const char* text = nullptr;
    const void* k = maker.Variable(key, bytes, text);
    std::string value = std::to_string(rng() % 50);
    if (rng() % 10 == 0) value.clear();
    const char* v = value.c_str();
    if (s.faults) FaultyHeap::allocationsLeft = (rng() % 8 == 0) ? int64_t(rng() % 3) : -1;

    switch (rng() % 4) {
      case 0:
      case 1: {  // insert
        bool keep = rng() % 5 == 0;
        int32_t r = t.Insert(k, &v, keep ? 1 : 0);
        auto it = model.find(key);
        if (r == 0) {
          ASSERT_TRUE(s.faults) << "refused without a failing heap at step " << step;
          ++refusals;
        } else if (it == model.end()) {
          ASSERT_EQ(r, 1) << step;
          model[key] = value;
          order[key] = nextRank++;
        } else {
          ASSERT_EQ(r, keep ? 3 : 2) << step;
          if (!keep) it->second = value;
        }
        break;
      }
      case 2: {  // remove
        int32_t r = t.Remove(k);
        ASSERT_EQ(r, model.erase(key) ? 1 : 0) << step;
        order.erase(key);
        break;
      }
      default: {  // look up
        FaultyHeap::allocationsLeft = -1;
        int32_t found = 0;
        UniqueText got = TakeText(t.Get(k, &found));
        auto it = model.find(key);
        ASSERT_EQ(found, it != model.end() ? 1 : 0) << step;
        ASSERT_EQ(t.Contains(k), found);
        if (found) {
          ASSERT_EQ(std::string(got ? got.get() : ""), it->second) << step;
        }
        break;
      }
    }
    FaultyHeap::allocationsLeft = -1;
    ASSERT_EQ(Peer::Count(t), static_cast<int32_t>(model.size()));
    // Each removal halves a sparse array once, so it never gets far too big
    // (unless a shrink was refused for want of memory).
    if (!s.faults && Peer::Capacity(t) > 16 && model.size()) {
      ASSERT_LT(Peer::Capacity(t) / static_cast<int32_t>(model.size()), 16) << step;
    }
    if (step % 97 == 0) {
      ASSERT_TRUE(Peer::Consistent(t)) << step;
    }
  }
  ASSERT_TRUE(Peer::Consistent(t));
  ASSERT_LE(Peer::Count(t), Peer::GrowThreshold(t));
  // Direct tables allocate per node, so failures must have refused inserts
  // (pooled tables seldom need a new page; their failures are rarer).
  if (s.faults && s.direct) {
    EXPECT_GT(refusals, 0);
  }
  for (const auto& [key, value] : model) {
    UniqueByteString bytes;
    const char* text = nullptr;
    const void* k = maker.Variable(key, bytes, text);
    ASSERT_EQ(t.Contains(k), 1);
  }
  if (s.keepOrder) {
    // Ordinals follow insertion order among the surviving keys.
    std::map<uint32_t, std::string> byRank;
    for (const auto& [key, rank] : order) byRank[rank] = key;
    uint32_t expected = 0;
    for (const auto& [rank, key] : byRank) {
      UniqueByteString bytes;
      const char* text = nullptr;
      const void* k = maker.Variable(key, bytes, text);
      ASSERT_EQ(Peer::Ordinal(t, Peer::FindNode(t, k)), expected++);
    }
  }
  FaultyHeap::Reset();
}

TEST(HashTableReferenceModel, RandomOperationsMatchAnOrderedMap) {
  int setups = 0;
  for (int32_t keyKind : {kKeyInt32, kKeyInt64, kKeyText, kKeyBytes}) {
    for (int32_t direct : {0, 1}) {
      for (int32_t keepOrder : {0, 1}) {
        for (bool faults : {false, true}) {
          ModelSetup s{keyKind, direct, keepOrder, faults};
          SCOPED_TRACE("key " + std::to_string(keyKind) + " direct " + std::to_string(direct) + " order " +
                       std::to_string(keepOrder) + (faults ? " faults" : ""));
          RunAgainstModel(s, 1234u + static_cast<uint32_t>(setups++));
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zarvik
