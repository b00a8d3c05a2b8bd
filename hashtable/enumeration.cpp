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

int32_t HashTable::GetCapacity() { return capacity; }
int32_t HashTable::GetCount() { return count; }
int32_t HashTable::GetKeyKind() { return keyKind; }
int32_t HashTable::GetValueKind() { return valueKind; }

int32_t HashTable::KeysToArray(ResultArray** array) {
  if (keyKind == 0 || !array) return 0;
  const HandOut::Elements kind = HandOut::KeyElements(*this);
  HandOut::ReleaseArray(*this, *array, kind);
  *array = nullptr;
  return HandOut::Export(*this, array, detail::KeyElementSize(keyKind), kind,
                         [this](Node* n, uint8_t* element) { return HandOut::KeyToElement(*this, n, element); });
}

int32_t HashTable::ValuesToArray(ResultArray** array) {
  if (valueKind == 0 || !array) return 0;
  const HandOut::Elements kind = HandOut::ValueElements(*this);
  HandOut::ReleaseArray(*this, *array, kind);
  *array = nullptr;
  return HandOut::Export(*this, array, static_cast<size_t>(detail::ValueSlotSize(valueKind)), kind,
                         [this](Node* n, uint8_t* element) { return HandOut::ValueToElement(*this, n, element); });
}

void HashTable::ResetCursor() {
  cursorBucket = 0;
  cursorNode = nullptr;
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
  if (!buckets) return 0;
  Node* n = AdvanceCursor(capacity, buckets, cursorBucket, cursorNode);
  if (!n) return 0;
  if (key) HandOut::KeyToVariable(*this, n, key);
  if (value) HandOut::ValueToVariable(*this, n, value);
  return 1;
}

// The one-sided forms are Next itself (called directly, not through the
// table's virtual slots).
int32_t HashTable::NextKey(void* key) { return HashTable::Next(key, nullptr); }

int32_t HashTable::NextValue(void* value) { return HashTable::Next(nullptr, value); }

int32_t HashTable::GetObject(const void* key, void** object) {
  // Nothing could make or release an object: leave the variable alone.
  if (!valueHandler || !object) return 0;
  int32_t found = 0;
  void* stored = nullptr;
  if (valueKind == kValueObject && buckets) {
    if (Node* n = detail::KeySearch::FindNode(*this, key)) {
      found = 1;
      stored = detail::LoadAt<void*>(detail::NodeValue(n));
    }
  }
  if (*object) valueHandler->Release(*object);
  *object = HandOut::ObjectCopy(*this, stored);
  return found;
}

void HashTable::SetValueHandler(ValueHandler* const* handler) {
  if (handler && *handler) valueHandler = *handler;
}

}  // namespace zarvik
