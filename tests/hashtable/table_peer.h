// White-box access for the hash table tests: read the table's fields, walk
// its chains, swap its heap routines and call its internal operations.
#pragma once

#include <cstdint>
#include <vector>

#include "hashtable/hashtable.h"
#include "hashtable/key_search.h"
#include "hashtable/node_layout.h"

namespace zarvik {

struct HashTableTestPeer {
  static void* Heap(const HashTable& t) { return t.heap; }
  static bool HasBuckets(const HashTable& t) { return t.buckets != nullptr; }
  static int32_t Capacity(const HashTable& t) { return t.capacity; }
  static float LoadFactor(const HashTable& t) { return t.loadFactor; }
  static int32_t Count(const HashTable& t) { return t.count; }
  static int32_t GrowThreshold(const HashTable& t) { return t.growThreshold; }
  static int32_t BucketShift(const HashTable& t) { return t.bucketShift; }
  static int32_t KeyKind(const HashTable& t) { return t.keyKind; }
  static int32_t ValueKind(const HashTable& t) { return t.valueKind; }
  static uint32_t ValueTypeCode(const HashTable& t) { return t.valueTypeCode; }
  static int32_t ValueSize(const HashTable& t) { return t.valueSize; }
  static int32_t AutoShrink(const HashTable& t) { return t.autoShrink; }
  static int32_t DirectAlloc(const HashTable& t) { return t.directAlloc; }
  static int32_t KeepOrder(const HashTable& t) { return t.keepOrder; }
  static uint32_t MaxKeyLength(const HashTable& t) { return t.maxKeyLength; }
  static uint32_t MinKeyLength(const HashTable& t) { return t.minKeyLength; }
  static int32_t UseCrc32c(const HashTable& t) { return t.useCrc32c; }
  static detail::BlockPool* Pool(const HashTable& t) { return t.pool; }
  static ValueHandler* Handler(const HashTable& t) { return t.valueHandler; }

  static int32_t CursorBucket(const HashTable& t) { return t.cursorBucket; }
  static detail::Node* CursorNode(const HashTable& t) { return t.cursorNode; }
  static void SetCursor(HashTable& t, int32_t bucket, detail::Node* node) {
    t.cursorBucket = bucket;
    t.cursorNode = node;
  }

  static void SetValueHandler(HashTable& t, ValueHandler* h) { t.valueHandler = h; }
  static void SetHeapRoutines(HashTable& t, HeapAllocRoutine a, HeapFreeRoutine f, HeapReAllocRoutine r) {
    t.allocFn = a;
    t.freeFn = f;
    t.reallocFn = r;
  }
  static void* ProcessHeap(const HashTable& t) { return t.processHeap; }

  static void Resize(HashTable& t, int32_t n) { t.Resize(n); }
  static void* PoolAlloc(HashTable& t, uint32_t size) { return t.PoolAlloc(size); }
  static void PoolFree(HashTable& t, void* p, uint32_t size) { t.PoolFree(p, size); }
  static void PoolInit(HashTable& t) { t.PoolInit(); }

  static detail::Node* Head(const HashTable& t, int32_t bucket) { return t.buckets[bucket]; }

  // Stored hashes of every chain, bucket by bucket, in chain order.
  static std::vector<std::vector<uint32_t>> Chains(const HashTable& t) {
    std::vector<std::vector<uint32_t>> chains(static_cast<size_t>(t.capacity));
    for (int32_t b = 0; b < t.capacity; ++b)
      for (detail::Node* n = t.buckets[b]; n; n = detail::NodeNext(n)) chains[b].push_back(detail::NodeHash(n));
    return chains;
  }

  // Every node in bucket order.
  static std::vector<detail::Node*> Nodes(const HashTable& t) {
    std::vector<detail::Node*> nodes;
    for (int32_t b = 0; b < t.capacity; ++b)
      for (detail::Node* n = t.buckets[b]; n; n = detail::NodeNext(n)) nodes.push_back(n);
    return nodes;
  }

  static uint32_t Ordinal(HashTable& t, detail::Node* n) {
    return detail::Nodes::Ordinal(t, n);
  }

  // Node holding the key at `key` (the caller's variable), or null.
  static detail::Node* FindNode(HashTable& t, const void* key) {
    return t.buckets ? detail::KeySearch::FindNode(t, key) : nullptr;
  }

  // Checks the structure: every node sits in the bucket of its hash, the count
  // matches, ordinals (with keepOrder) are exactly 0..count-1.
  static bool Consistent(HashTable& t) {
    if (!t.buckets) return t.count == 0;
    int64_t seen = 0;
    std::vector<bool> ordinals(static_cast<size_t>(t.count), false);
    for (int32_t b = 0; b < t.capacity; ++b) {
      for (detail::Node* n = t.buckets[b]; n; n = detail::NodeNext(n)) {
        if ((detail::NodeHash(n) & static_cast<uint32_t>(t.capacity - 1)) != static_cast<uint32_t>(b)) return false;
        if (++seen > t.count) return false;
        if (t.keepOrder) {
          uint32_t o = Ordinal(t, n);
          if (o >= ordinals.size() || ordinals[o]) return false;
          ordinals[o] = true;
        }
      }
    }
    return seen == t.count;
  }
};

// The short name every test file uses.
using Peer = HashTableTestPeer;

}  // namespace zarvik
