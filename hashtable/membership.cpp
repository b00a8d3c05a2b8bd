// Membership tests and removal: Contains, ContainsData, ContainsValue, Remove.
#include "hashtable/hashtable.h"
#include "hashtable/table.h"

namespace zarvik {


// Value kind and ordering play no part here, so every Int32-key table takes the direct chain walk,
// whatever it stores.
int32_t HashTable::Contains(const void* key) {
  detail::TableState& t = state_;
  if (!t.buckets) return 0;
  if (t.keyKind != kKeyInt32 || !key) return detail::ContainsGeneral(t, key);
  return detail::FindInt32(t, detail::LoadAt<uint32_t>(key)) ? 1 : 0;
}

namespace detail {
ZARVIK_NOINLINE int32_t ContainsGeneral(TableState& t, const void* key) {
  return detail::FindNode(t, key) ? 1 : 0;
}
}  // namespace detail

// data is the key's bytes themselves, unlike InsertData, whose key points to a pointer.
// Non-positive lengths are refused before the cast to unsigned.
int32_t HashTable::ContainsData(const void* data, int32_t length) {
  detail::TableState& t = state_;
  if (!t.buckets || length <= 0 || !data || !detail::IsTextOrBytesKey(t.keyKind)) return 0;
  detail::KeyProbe k;
  if (!detail::MakeRawKeyProbe(t, data, static_cast<uint32_t>(length), &k)) return 0;
  return detail::FindSpot(t, k).node ? 1 : 0;
}

// Values are not indexed, so this walks nodes until the first match; an absent value costs a full
// pass.
int32_t HashTable::ContainsValue(const void* value) {
  detail::TableState& t = state_;
  if (!t.buckets || t.valueKind == kValueObject) return 0;
  detail::ValueProbe v;
  if (!detail::MakeValueProbe(t, value, &v)) return 0;
  auto matches = [&](detail::Node* n) { return detail::ValueMatches(t, n, v); };
  return detail::WalkNodesUntil(t, matches) ? 1 : 0;
}

int32_t HashTable::Remove(const void* key) {
  detail::TableState& t = state_;
  using namespace detail;
  if (!t.buckets || t.count == 0) return 0;
  // Ordered tables must renumber and other value kinds may own memory, so both need RemoveGeneral.
  if (!detail::IsInt32WordTable(t) || t.keepOrder || !key) return detail::RemoveGeneral(t, key);
  const uint32_t hash = LoadAt<uint32_t>(key);
  uint8_t* link = detail::BucketLink(t, hash);
  Node* previous = nullptr;
  Node* n = LoadLink(link);
  while (n && NodeHash(n) != hash) {
    previous = n;
    link = NextLink(n);
    n = LoadLink(link);
  }
  if (!n) return 0;
  StoreLink(link, NodeNext(n));
  // Must precede both the free and the shrink: the cursor may not keep a freed node, and the
  // bucket is worked out from the current capacity.
  if (t.cursorNode == n) detail::StepCursorBack(t, previous, hash);
  detail::TableFree(t, n, static_cast<uint32_t>(kNodeHeaderSize) + 4);
  --t.count;
  detail::ShrinkIfSparse(t);
  return 1;
}

namespace detail {

ZARVIK_NOINLINE int32_t RemoveGeneral(TableState& t, const void* key) {
  KeyProbe k;
  if (!detail::MakeKeyProbe(t, key, &k)) return 0;
  ChainSpot spot = detail::FindSpot(t, k);
  if (!spot.node) return 0;
  Node* removed = spot.node;
  StoreLink(spot.link, NodeNext(removed));
  if (t.cursorNode == removed) StepCursorBack(t, spot.previous, k.hash);

  // Closes the gap in the ordinals: when 4 goes, 5 becomes 4 and 6 becomes 5, while 3 stays. This
  // makes each removal visit the whole table.
  if (t.keepOrder) {
    const uint32_t gone = detail::NodeOrdinal(t, removed);
    detail::ForEachNode(t, [&](Node* n) {
      const uint32_t o = detail::NodeOrdinal(t, n);
      if (o > gone) detail::SetNodeOrdinal(t, n, o - 1);
    });
  }

  // The value sits inside the node, so it is released before the node's memory.
  detail::ReleaseValue(t, NodeValue(removed));
  FreeNode(t, removed);
  --t.count;
  ShrinkIfSparse(t);
  return 1;
}

// The cursor must never rest on a released node: step it back so that the
// walk goes on with the removed node's successor.
void StepCursorBack(TableState& t, Node* previous, uint32_t hash) {
  // In a chain A, B, C with the cursor on B, removing B puts it on A, whose next is now C. A
  // removed head has no such node, so the cursor goes back to the start of its bucket.
  if (previous) {
    t.cursorNode = previous;
  } else {
    t.cursorNode = nullptr;
    t.cursorBucket = static_cast<int32_t>(hash & static_cast<uint32_t>(t.capacity - 1));
  }
}

// After a removal: a sparse array (capacity / count >= 8) halves once. An
// emptied table counts as sparse and halves like any other.
void ShrinkIfSparse(TableState& t) {
  if (!t.autoShrink || t.capacity <= kMinCapacity) return;
  // The zero test also guards the division. With capacity 64, 8 entries give 8 and shrink; 9 give
  // 7 and do not.
  if (t.count != 0 && t.capacity / t.count < 8) return;
  int32_t before = t.capacity;
  ResizeBuckets(t, t.capacity / 2);
  // Bucket numbers depend on the capacity, so an old cursor position means nothing after a resize.
  // If the capacity did not change, the cursor stays.
  if (t.capacity != before) {
    t.cursorBucket = 0;
    t.cursorNode = nullptr;
  }
}

}  // namespace detail

}  // namespace zarvik
