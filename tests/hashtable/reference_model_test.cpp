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

using testing::FaultyHeap;
using testing::KeyMaker;
using testing::Variable;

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
    Variable keyVariable = Variable::ForKey(s.keyKind, key);
    const void* k = keyVariable.address();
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
    ASSERT_EQ(t.Contains(Variable::ForKey(s.keyKind, key).address()), 1);
  }
  if (s.keepOrder) {
    // Ordinals follow insertion order among the surviving keys.
    std::map<uint32_t, std::string> byRank;
    for (const auto& [key, rank] : order) byRank[rank] = key;
    uint32_t expected = 0;
    for (const auto& [rank, key] : byRank) {
      ASSERT_EQ(Peer::Ordinal(t, Peer::FindNode(t, Variable::ForKey(s.keyKind, key).address())), expected++);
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
