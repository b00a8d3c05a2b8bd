// Looking at a table's shape and contents: the getters, the exports to caller
// arrays, the enumeration cursor, and the Object value handler.
//
// The cursor is two fields: cursorBucket, the next bucket to look into, and
// cursorNode, the node handed out last. It walks the live chains in bucket
// order, so it costs no allocation; growth and shrink put it back to the
// start, and Remove steps it back when it removes the node it stands on.
#include "hashtable/handout.h"
#include "hashtable/hashtable.h"
#include "hashtable/key_search.h"

namespace zarvik {

using detail::HandOut;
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
  const HandOut::Elements kind = HandOut::KeyElements(t);
  HandOut::ReleaseArray(t, *array, kind);
  *array = nullptr;
  return HandOut::Export(t, array, detail::KeyElementSize(t.keyKind), kind,
                         [&t](Node* n, uint8_t* element) { return HandOut::KeyToElement(t, n, element); });
}

int32_t HashTable::ValuesToArray(ResultArray** array) {
  detail::TableState& t = state_;
  if (t.valueKind == 0 || !array) return 0;
  const HandOut::Elements kind = HandOut::ValueElements(t);
  HandOut::ReleaseArray(t, *array, kind);
  *array = nullptr;
  return HandOut::Export(t, array, static_cast<size_t>(detail::ValueSlotSize(t.valueKind)), kind,
                         [&t](Node* n, uint8_t* element) { return HandOut::ValueToElement(t, n, element); });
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
  if (key) HandOut::KeyToVariable(t, n, key);
  if (value) HandOut::ValueToVariable(t, n, value);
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
    if (Node* n = detail::KeySearch::FindNode(t, key)) {
      found = 1;
      stored = detail::LoadAt<void*>(detail::NodeValue(n));
    }
  }
  if (*object) t.valueHandler->Release(*object);
  *object = HandOut::ObjectCopy(t, stored);
  return found;
}

void HashTable::SetValueHandler(ValueHandler* const* handler) {
  detail::TableState& t = state_;
  if (handler && *handler) t.valueHandler = *handler;
}

}  // namespace zarvik
