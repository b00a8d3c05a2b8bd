// Membership tests and removal: Contains, ContainsData, ContainsValue, Remove.
#include "hashtable/detail.h"
#include "hashtable/hashtable.h"

namespace zarvik {

using detail::TableAccess;

int32_t HashTable::Contains(const void* key) {
  if (!buckets) return 0;
  detail::KeyProbe k;
  if (!TableAccess::MakeProbe(*this, key, &k)) return 0;
  return TableAccess::Find(*this, k).node ? 1 : 0;
}

int32_t HashTable::ContainsData(const void* data, int32_t length) {
  if (!buckets || length <= 0 || !data || !detail::IsTextOrBytesKey(keyKind)) return 0;
  detail::KeyProbe k;
  if (!TableAccess::MakeRawProbe(*this, data, static_cast<uint32_t>(length), &k)) return 0;
  return TableAccess::Find(*this, k).node ? 1 : 0;
}

int32_t HashTable::ContainsValue(const void* value) {
  if (!buckets || valueKind == kValueObject) return 0;
  TableAccess::ValueProbe v;
  if (!TableAccess::MakeValueProbe(*this, value, &v)) return 0;
  for (int32_t b = 0; b < capacity; ++b)
    for (detail::Node* n = buckets[b]; n; n = detail::NodeNext(n))
      if (TableAccess::ValueMatches(*this, n, v)) return 1;
  return 0;
}

int32_t HashTable::Remove(const void* key) {
  using namespace detail;
  if (!buckets || count == 0) return 0;
  KeyProbe k;
  if (!TableAccess::MakeProbe(*this, key, &k)) return 0;
  ChainSpot spot = TableAccess::Find(*this, k);
  if (!spot.node) return 0;
  Node* removed = spot.node;
  StoreLink(spot.link, NodeNext(removed));

  // The cursor must never rest on a released node: step it back so that the
  // walk goes on with the removed node's successor.
  if (cursorNode == removed) {
    if (spot.previous) {
      cursorNode = spot.previous;
    } else {
      cursorNode = nullptr;
      cursorBucket = static_cast<int32_t>(k.hash & static_cast<uint32_t>(capacity - 1));
    }
  }

  if (keepOrder) {
    uint32_t gone = LoadAt<uint32_t>(TableAccess::NodeOrdinal(*this, removed));
    for (int32_t b = 0; b < capacity; ++b) {
      for (Node* n = buckets[b]; n; n = NodeNext(n)) {
        uint8_t* ordinal = TableAccess::NodeOrdinal(*this, n);
        uint32_t o = LoadAt<uint32_t>(ordinal);
        if (o > gone) StoreAt<uint32_t>(ordinal, o - 1);
      }
    }
  }

  TableAccess::ReleaseSlot(*this, NodeValue(removed));
  TableAccess::FreeNode(*this, removed);
  --count;

  // An emptied table counts as sparse: it halves like any other.
  if (autoShrink && capacity > kMinCapacity && (count == 0 || capacity / count >= 8)) {
    int32_t before = capacity;
    Resize(capacity / 2);
    if (capacity != before) {
      cursorBucket = 0;
      cursorNode = nullptr;
    }
  }
  return 1;
}

}  // namespace zarvik
