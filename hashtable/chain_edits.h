// Adding and removing nodes: making a node for a key, linking it at the end
// of its chain (growing the bucket array when due), the cursor and shrink
// aftercare of a removal, and the out-of-line general paths of the hot
// operations. Internal header.
#pragma once

#include <cstdint>
#include <cstring>

#include "hashtable/hashtable.h"
#include "hashtable/heap_blocks.h"
#include "hashtable/key_search.h"
#include "hashtable/node_layout.h"
#include "hashtable/value_slots.h"

namespace zarvik::detail {

// Rebuilds the bucket array with newCapacity (a power of two) buckets.
void ResizeBuckets(TableState& t, int32_t newCapacity);

struct ChainEdits {
  // Takes a node for key k (not linked yet), with hash, null next, key area
  // and ordinal filled; null when out of memory.
  static Node* NewNode(TableState& t, const KeyProbe& k) {
    auto* n = static_cast<Node*>(HeapBlocks::Alloc(t, Nodes::Size(t, k.length)));
    if (!n) return nullptr;
    StoreAt<uint32_t>(Raw(n), k.hash);
    StoreLink(NextLink(n), nullptr);
    uint8_t* area = NodeKey(n, t.valueSize);
    switch (t.keyKind) {
      case kKeyInt64:
        std::memcpy(area, k.bytes, 8);
        break;
      case kKeyText:
        if (k.length > t.maxKeyLength) t.maxKeyLength = k.length;  // bounds the text scan's candidates
        StoreAt<uint32_t>(area, k.length);
        std::memcpy(area + 4, k.bytes, k.length);
        area[4 + k.length] = '\0';
        break;
      case kKeyBytes:
        StoreAt<uint32_t>(area, k.length);
        std::memcpy(area + 4, k.bytes, k.length);
        break;
      default:
        break;
    }
    if (t.keepOrder) Nodes::SetOrdinal(t, n, static_cast<uint32_t>(t.count));
    return n;
  }

  static void FreeNode(TableState& t, Node* n) { HeapBlocks::Free(t, n, Nodes::Size(t, Nodes::KeyLength(t, n))); }

  // Links a prepared node at the end of its chain, counts it and grows the
  // bucket array when the count passes the threshold.
  static void LinkNew(TableState& t, uint8_t* tailLink, Node* n) {
    StoreLink(tailLink, n);
    ++t.count;
    if (t.count > t.growThreshold && t.capacity < kMaxCapacity) {
      int32_t before = t.capacity;
      ResizeBuckets(t, t.capacity * 2);
      if (t.capacity != before) {
        t.cursorBucket = 0;
        t.cursorNode = nullptr;
      }
    }
  }

  // The insert family after its own key preparation: 1 added, 2 replaced, 3
  // kept, 0 refused (out of memory).
  static int32_t Insert(TableState& t, const KeyProbe& k, const void* value, bool valueIsData,
                        int32_t valueLength, int32_t keepExisting) {
    ChainSpot spot = KeySearch::Find(t, k);
    if (spot.node) {
      if (keepExisting) return 3;
      PreparedValue v;
      if (!ValueSlots::Prepare(t, value, valueIsData, valueLength, &v)) return 0;
      ValueSlots::Release(t, NodeValue(spot.node));
      ValueSlots::Store(t, spot.node, v);
      return 2;
    }
    Node* n = NewNode(t, k);
    if (!n) return 0;
    PreparedValue v;
    if (!ValueSlots::Prepare(t, value, valueIsData, valueLength, &v)) {
      FreeNode(t, n);
      return 0;
    }
    ValueSlots::Store(t, n, v);
    LinkNew(t, spot.link, n);
    return 1;
  }

  // Removal's aftercare: the cursor off the removed node, and the shrink test.
  static void StepCursorBack(TableState& t, Node* previous, uint32_t hash);
  static void ShrinkIfSparse(TableState& t);

  // The general paths of the hot operations, kept out of line so that their
  // Int32 fast paths stay a handful of instructions: a long path keeps the
  // processor from overlapping the memory misses of consecutive calls.
  static int32_t TryGetGeneral(TableState& t, const void* key, void* target);
  static int32_t InsertGeneral(TableState& t, const void* key, const void* value, int32_t keepExisting);
  static int32_t ContainsGeneral(TableState& t, const void* key);
  static int32_t RemoveGeneral(TableState& t, const void* key);
};

}  // namespace zarvik::detail
