// White-box access for the hash table tests: read the table's fields, walk
// its chains, swap its heap routines and call its internal operations.
#pragma once

#include <cstdint>
#include <vector>

#include "hashtable/hashtable.h"
#include "hashtable/table.h"

namespace zarvik {

// Static functions reach into a HashTable passed by reference, so no peer object is made and
// nothing is kept between calls. The getters return single fields of state_, the setters overwrite
// them unchecked, and a few calls forward to the table's own internal operations. The walkers go
// through buckets 0 to capacity-1 and follow each chain to its null end. Consistent makes the same
// walk but judges it, so a test can call it after a change to confirm the structure still holds.
struct HashTableTestPeer {
  static void* Heap(const HashTable& t) { return t.state_.heap; }
  static bool HasBuckets(const HashTable& t) { return t.state_.buckets != nullptr; }
  static int32_t Capacity(const HashTable& t) { return t.state_.capacity; }
  static float LoadFactor(const HashTable& t) { return t.state_.loadFactor; }
  static int32_t Count(const HashTable& t) { return t.state_.count; }
  static int32_t GrowThreshold(const HashTable& t) { return t.state_.growThreshold; }
  static int32_t BucketShift(const HashTable& t) { return t.state_.bucketShift; }
  static int32_t KeyKind(const HashTable& t) { return t.state_.keyKind; }
  static int32_t ValueKind(const HashTable& t) { return t.state_.valueKind; }
  static uint32_t ValueTypeCode(const HashTable& t) { return t.state_.valueTypeCode; }
  static int32_t ValueSize(const HashTable& t) { return t.state_.valueSize; }
  static int32_t AutoShrink(const HashTable& t) { return t.state_.autoShrink; }
  static int32_t DirectAlloc(const HashTable& t) { return t.state_.directAlloc; }
  static int32_t KeepOrder(const HashTable& t) { return t.state_.keepOrder; }
  static uint32_t MaxKeyLength(const HashTable& t) { return t.state_.maxKeyLength; }
  static uint32_t MinKeyLength(const HashTable& t) { return t.state_.minKeyLength; }
  static int32_t UseCrc32c(const HashTable& t) { return t.state_.useCrc32c; }
  static detail::BlockPool* Pool(const HashTable& t) { return t.state_.pool; }
  static ValueHandler* Handler(const HashTable& t) { return t.state_.valueHandler; }

  static int32_t CursorBucket(const HashTable& t) { return t.state_.cursorBucket; }
  static detail::Node* CursorNode(const HashTable& t) { return t.state_.cursorNode; }
  // Both halves are stored as given, so the caller must keep the node and its bucket matching.
  static void SetCursor(HashTable& t, int32_t bucket, detail::Node* node) {
    t.state_.cursorBucket = bucket;
    t.state_.cursorNode = node;
  }

  static void SetValueHandler(HashTable& t, ValueHandler* h) { t.state_.valueHandler = h; }
  // Blocks the table already holds stay where they are, so the new routines must accept memory
  // that the earlier ones allocated.
  static void SetHeapRoutines(HashTable& t, HeapAllocRoutine a, HeapFreeRoutine f, HeapReAllocRoutine r) {
    t.state_.allocFn = a;
    t.state_.freeFn = f;
    t.state_.reallocFn = r;
  }
  static void* ProcessHeap(const HashTable& t) { return t.state_.processHeap; }

  static void Resize(HashTable& t, int32_t n) { t.Resize(n); }
  static void* PoolAlloc(HashTable& t, uint32_t size) { return t.PoolAlloc(size); }
  static void PoolFree(HashTable& t, void* p, uint32_t size) { t.PoolFree(p, size); }
  static void PoolInit(HashTable& t) { t.PoolInit(); }

  // Needs an existing bucket array and a bucket from 0 to capacity-1, as neither is checked here.
  static detail::Node* Head(const HashTable& t, int32_t bucket) { return t.state_.buckets[bucket]; }

  // Stored hashes of every chain, bucket by bucket, in chain order.
  static std::vector<std::vector<uint32_t>> Chains(const HashTable& t) {
    // One vector per bucket is made up front, so an empty bucket still has its place and the index
    // equals the bucket number.
    std::vector<std::vector<uint32_t>> chains(static_cast<size_t>(t.state_.capacity));
    for (int32_t b = 0; b < t.state_.capacity; ++b)
      for (detail::Node* n = t.state_.buckets[b]; n; n = detail::NodeNext(n)) chains[b].push_back(detail::NodeHash(n));
    return chains;
  }

  // Every node in bucket order.
  static std::vector<detail::Node*> Nodes(const HashTable& t) {
    // The table keeps owning these nodes; an operation that frees one leaves a dangling pointer
    // here.
    std::vector<detail::Node*> nodes;
    for (int32_t b = 0; b < t.state_.capacity; ++b)
      for (detail::Node* n = t.state_.buckets[b]; n; n = detail::NodeNext(n)) nodes.push_back(n);
    return nodes;
  }

  static uint32_t Ordinal(HashTable& t, detail::Node* n) {
    return detail::NodeOrdinal(t.state_, n);
  }

  // Node holding the key at `key` (the caller's variable), or null.
  static detail::Node* FindNode(HashTable& t, const void* key) {
    // For a text key, pass the address of the char pointer, not the pointer itself.
    return t.state_.buckets ? detail::FindNode(t.state_, key) : nullptr;
  }

  // Checks the structure: every node sits in the bucket of its hash, the count
  // matches, ordinals (with keepOrder) are exactly 0..count-1.
  static bool Consistent(HashTable& t) {
    if (!t.state_.buckets) return t.state_.count == 0;
    int64_t seen = 0;
    std::vector<bool> ordinals(static_cast<size_t>(t.state_.count), false);
    for (int32_t b = 0; b < t.state_.capacity; ++b) {
      for (detail::Node* n = t.state_.buckets[b]; n; n = detail::NodeNext(n)) {
        // The mask picks the bucket from the low bits of the hash: with capacity 8, hash 13
        // belongs in bucket 5.
        if ((detail::NodeHash(n) & static_cast<uint32_t>(t.state_.capacity - 1)) != static_cast<uint32_t>(b)) return false;
        // Stopping once the count is exceeded also ends the walk when a damaged chain loops back
        // on itself.
        if (++seen > t.state_.count) return false;
        if (t.state_.keepOrder) {
          uint32_t o = Ordinal(t, n);
          // The range test comes first because it guards the index. With count 3, ordinals 0, 2, 2
          // fail at the repeated 2.
          if (o >= ordinals.size() || ordinals[o]) return false;
          ordinals[o] = true;
        }
      }
    }
    // Catches too few nodes; with the full number, distinct ordinals below count must cover
    // 0..count-1.
    return seen == t.state_.count;
  }
};

// The short name every test file uses.
using Peer = HashTableTestPeer;

}  // namespace zarvik
