// Looking at a table's shape and contents: the getters, the exports to caller
// arrays, the enumeration cursor, and the Object value handler.
//
// The cursor is two fields: cursorBucket, the next bucket to look into, and
// cursorNode, the node handed out last. It walks the live chains in bucket
// order, so it costs no allocation; growth and shrink put it back to the
// start, and Remove steps it back when it removes the node it stands on.
#include "hashtable/hashtable.h"
#include "hashtable/table.h"

namespace zarvik {

namespace detail {

void ReleaseArray(TableState& t, ResultArray* array, Elements elements) {
  if (!array) return;
  if (elements != Elements::kPlain) {
    auto* words = reinterpret_cast<uint32_t*>(array);
    uint32_t dims = words[0];
    uint64_t total = dims ? 1 : 0;
    for (uint32_t d = 0; d < dims; ++d) total *= words[1 + d];
    const uint8_t* first = reinterpret_cast<const uint8_t*>(words + 1 + dims);
    for (uint64_t i = 0; i < total; ++i) {
      void* element = LoadAt<void*>(first + i * sizeof(void*));
      if (!element) continue;
      if (elements == Elements::kBlocks) CallerFree(t, element);
      else if (t.valueHandler) t.valueHandler->Release(element);
    }
  }
  CallerFree(t, array);
}

namespace {

// Hands out the keys (or values) of every node into a new one-dimensional
// array stored in *variable: by ordinal on keepOrder tables, else in bucket
// order. Out of memory leaves *variable null and gives 0.
template <class Fill>
int32_t ExportNodes(TableState& t, ResultArray** variable, size_t elementSize, Elements kind, Fill fill) {
  uint32_t n = static_cast<uint32_t>(t.count);
  auto* array = static_cast<ResultArray*>(
      CallerAlloc(t, sizeof(ResultArray) + size_t{n} * elementSize, true));
  if (!array) return 0;
  array->tag = 1;
  array->count = n;
  uint8_t* first = static_cast<uint8_t*>(array->Elements());
  uint32_t next = 0;
  bool ok = true;
  if (t.buckets) {
    ForEachNode(t, [&](Node* node) {
      uint32_t index = t.keepOrder ? NodeOrdinal(t, node) : next++;
      if (!ok || index >= n) return;
      ok = fill(node, first + size_t{index} * elementSize);
    });
  }
  if (!ok) {
    ReleaseArray(t, array, kind);
    return 0;
  }
  *variable = array;
  return static_cast<int32_t>(n);
}

}  // namespace

}  // namespace detail

using detail::Node;

int32_t HashTable::GetCapacity() {
  detail::TableState& t = state_; return t.capacity; }
int32_t HashTable::GetCount() {
  detail::TableState& t = state_; return t.count; }
int32_t HashTable::GetKeyKind() {
  detail::TableState& t = state_; return t.keyKind; }
int32_t HashTable::GetValueKind() {
  detail::TableState& t = state_; return t.valueKind; }

int32_t HashTable::KeysToArray(ResultArray** array) {
  detail::TableState& t = state_;
  if (t.keyKind == 0 || !array) return 0;
  const detail::Elements kind = detail::KeyElements(t);
  detail::ReleaseArray(t, *array, kind);
  *array = nullptr;
  return detail::ExportNodes(t, array, detail::KeyElementSize(t.keyKind), kind,
                         [&t](Node* n, uint8_t* element) { return detail::KeyToElement(t, n, element); });
}

int32_t HashTable::ValuesToArray(ResultArray** array) {
  detail::TableState& t = state_;
  if (t.valueKind == 0 || !array) return 0;
  const detail::Elements kind = detail::ValueElements(t);
  detail::ReleaseArray(t, *array, kind);
  *array = nullptr;
  return detail::ExportNodes(t, array, static_cast<size_t>(detail::ValueSlotSize(t.valueKind)), kind,
                         [&t](Node* n, uint8_t* element) { return detail::ValueToElement(t, n, element); });
}

void HashTable::ResetCursor() {
  detail::TableState& t = state_;
  t.cursorBucket = 0;
  t.cursorNode = nullptr;
}

namespace {

// Moves the cursor to the next entry; null at the end, where it then stays.
Node* AdvanceCursor(int32_t capacity, Node* const* buckets, int32_t& cursorBucket, Node*& cursorNode) {
  if (!cursorNode && cursorBucket >= capacity) return nullptr;
  Node* candidate = cursorNode ? detail::NodeNext(cursorNode) : nullptr;
  while (!candidate && cursorBucket < capacity) candidate = buckets[cursorBucket++];
  cursorNode = candidate;
  return candidate;
}

}  // namespace

int32_t HashTable::Next(void* key, void* value) {
  detail::TableState& t = state_;
  if (!t.buckets) return 0;
  Node* n = AdvanceCursor(t.capacity, t.buckets, t.cursorBucket, t.cursorNode);
  if (!n) return 0;
  if (key) detail::KeyToVariable(t, n, key);
  if (value) detail::ValueToVariable(t, n, value);
  return 1;
}

// The one-sided forms are Next itself (called directly, not through the
// table's virtual slots).
int32_t HashTable::NextKey(void* key) { return HashTable::Next(key, nullptr); }

int32_t HashTable::NextValue(void* value) { return HashTable::Next(nullptr, value); }

int32_t HashTable::GetObject(const void* key, void** object) {
  detail::TableState& t = state_;
  // Nothing could make or release an object: leave the variable alone.
  if (!t.valueHandler || !object) return 0;
  int32_t found = 0;
  void* stored = nullptr;
  if (t.valueKind == kValueObject && t.buckets) {
    if (Node* n = detail::FindNode(t, key)) {
      found = 1;
      stored = detail::LoadAt<void*>(detail::NodeValue(n));
    }
  }
  if (*object) t.valueHandler->Release(*object);
  *object = detail::ObjectCopy(t, stored);
  return found;
}

void HashTable::SetValueHandler(ValueHandler* const* handler) {
  detail::TableState& t = state_;
  if (handler && *handler) t.valueHandler = *handler;
}

}  // namespace zarvik
