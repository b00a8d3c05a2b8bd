// Adding entries and reading values back: Insert, InsertData, Set, Get,
// TryGet and FindKeysByValue.
#include "hashtable/hashtable.h"
#include "hashtable/table.h"

namespace zarvik {


// Returns 1 for a new entry, 2 when an existing value was overwritten, 3 when keepExisting left it
// alone, and 0 on failure. The loop below serves Int32 keys with word values; everything else,
// null pointers included, goes to InsertGeneral.
int32_t HashTable::Insert(const void* key, const void* value, int32_t keepExisting) {
  detail::TableState& t = state_;
  using namespace detail;
  if (!t.buckets) return 0;
  // Tables that keep order need an ordinal per node, which the short path does not write.
  if (!detail::IsInt32WordTable(t) || t.keepOrder || !key || !value)
    return detail::InsertGeneral(t, key, value, keepExisting);
  // For Int32 keys the hash is the key itself, so equal hashes mean equal keys and no key bytes
  // are stored.
  const uint32_t hash = LoadAt<uint32_t>(key);
  uint8_t* link = detail::BucketLink(t, hash);
  for (Node* n = LoadLink(link); n; n = LoadLink(link)) {
    if (NodeHash(n) == hash) {
      if (keepExisting) return 3;
      std::memcpy(NodeValue(n), value, 4);
      return 2;
    }
    link = NextLink(n);
  }
  // The chain has been walked to its end, so link is the null link where the new node goes. The
  // node is filled before LinkNew, so a failed allocation leaves the chain as it was.
  auto* n = static_cast<Node*>(detail::TableAlloc(t, static_cast<uint32_t>(kNodeHeaderSize) + 4));
  if (!n) return 0;
  StoreAt<uint32_t>(Raw(n), hash);
  StoreLink(NextLink(n), nullptr);
  std::memcpy(NodeValue(n), value, 4);
  detail::LinkNew(t, link, n);
  return 1;
}

namespace detail {
ZARVIK_NOINLINE int32_t InsertGeneral(TableState& t, const void* key, const void* value,
                                                  int32_t keepExisting) {
  if (t.valueKind == kValueObject && !t.valueHandler) return 0;
  KeyProbe k;
  if (!detail::MakeKeyProbe(t, key, &k)) return 0;
  // The false and 0 say that value is the caller's variable in the table's own value kind, not raw
  // bytes with a length.
  return InsertProbe(t, k, value, false, 0, keepExisting);
}
}  // namespace detail

// Same result codes as Insert; a nonzero keepExisting still prevents replacement.
int32_t HashTable::Set(const void* key, const void* value, int32_t keepExisting) {
  return Insert(key, value, keepExisting);
}

int32_t HashTable::InsertData(const void* key, int32_t keyLength, int32_t keyIsData,
                              const void* value, int32_t valueLength, int32_t valueIsData,
                              int32_t keepExisting) {
  detail::TableState& t = state_;
  if (keyIsData && keyLength == 0) return 0;
  if (!t.buckets) return 0;
  if (t.valueKind == kValueObject && !t.valueHandler) return 0;
  detail::KeyProbe k;
  if (keyIsData && detail::IsTextOrBytesKey(t.keyKind)) {
    // For raw data, key points to a variable holding the data pointer, not to the bytes
    // themselves.
    const void* data = key ? detail::LoadAt<const void*>(key) : nullptr;
    // The sign test must come before the cast: -1 would turn into 4294967295.
    if (keyLength < 0 || !detail::MakeRawKeyProbe(t, data, static_cast<uint32_t>(keyLength), &k))
      return 0;
  } else if (!detail::MakeKeyProbe(t, key, &k)) {
    return 0;
  }
  // valueIsData counts only for block values; for other kinds the flag is dropped and value is
  // read as a variable.
  bool rawValue = valueIsData && detail::IsBlockValue(t.valueKind);
  return detail::InsertProbe(t, k, value, rawValue, valueLength, keepExisting);
}

// A missing key gives payload 0 with the table's type code, the same as a stored zero, so only
// found tells them apart.
TypedValue HashTable::Get(const void* key, int32_t* found) {
  detail::TableState& t = state_;
  TypedValue result{t.valueTypeCode, 0};
  detail::Node* n = t.buckets ? detail::FindNode(t, key) : nullptr;
  if (found) *found = n ? 1 : 0;
  if (!n) return result;
  const uint8_t* slot = detail::NodeValue(n);
  if (detail::IsEightByteValue(t.valueKind)) {
    result.payload = detail::LoadAt<uint64_t>(slot);
  } else if (detail::IsBlockValue(t.valueKind)) {
    // The caller gets its own copy, so the result does not depend on the node staying in the
    // table.
    void* copy = detail::CallerCopyOfBlock(t, detail::SlotBlock(n));
    result.payload = reinterpret_cast<uintptr_t>(copy);
  } else if (t.valueKind == kValueObject) {
    result.payload = reinterpret_cast<uintptr_t>(detail::LoadAt<void*>(slot));
  } else {
    // Words are zero-extended: a stored -1 arrives as 0xFFFFFFFF, not as a 64-bit -1.
    result.payload = detail::LoadAt<uint32_t>(slot);
  }
  return result;
}

// A null target turns the call into a plain test for the key; target is left untouched when the
// key is absent.
int32_t HashTable::TryGet(const void* key, void* target) {
  detail::TableState& t = state_;
  if (!t.buckets) return 0;
  if (!detail::IsInt32WordTable(t) || !key) return detail::TryGetGeneral(t, key, target);
  detail::Node* n = detail::FindInt32(t, detail::LoadAt<uint32_t>(key));
  if (!n) return 0;
  if (target) std::memcpy(target, detail::NodeValue(n), 4);
  return 1;
}

namespace detail {
ZARVIK_NOINLINE int32_t TryGetGeneral(TableState& t, const void* key, void* target) {
  Node* n = detail::FindNode(t, key);
  if (!n) return 0;
  if (target) detail::ValueToVariable(t, n, target);
  return 1;
}
}  // namespace detail

// Visits the whole table. On a 0 return, *result tells the cases apart: an array with count 0
// means no match, null means memory ran out.
int32_t HashTable::FindKeysByValue(const void* value, ResultArray** result) {
  detail::TableState& t = state_;
  if (!t.buckets || t.valueKind == kValueObject || !result) return 0;
  const detail::Elements kind = detail::KeyElements(t);
  // The old array is released first, so *result must be null or hold an earlier array of this key
  // kind, never an uninitialised pointer.
  detail::ReleaseArray(t, *result, kind);
  *result = nullptr;

  const size_t elementSize = detail::KeyElementSize(t.keyKind);
  size_t room = 16;
  auto* array = static_cast<ResultArray*>(
      detail::CallerAlloc(t, sizeof(ResultArray) + room * elementSize, true));
  if (!array) return 0;
  array->tag = 1;
  array->count = 0;

  detail::ValueProbe v;
  if (!detail::MakeValueProbe(t, value, &v)) {
    *result = array;
    return 0;
  }

  // The walk stops only when out of memory.
  uint32_t n = 0;
  bool ok = true;
  detail::WalkNodesUntil(t, [&](detail::Node* node) {
    if (!detail::ValueMatches(t, node, v)) return false;
    // Room doubles when full: 40 matches take it from 16 to 32 to 64, and the final step cuts it
    // to 40. On failure, array still names the old block, which is released below.
    if (n == room) {
      auto* grown = static_cast<ResultArray*>(
          detail::CallerReAlloc(t, array, sizeof(ResultArray) + 2 * room * elementSize));
      if (!grown) {
        ok = false;
        return true;  // stops the walk
      }
      array = grown;
      room *= 2;
    }
    // Computed after any growth, since reallocation may move the array.
    uint8_t* element = static_cast<uint8_t*>(array->Elements()) + n * elementSize;
    if (!detail::KeyToElement(t, node, element)) {
      ok = false;
      return true;
    }
    ++n;
    return false;  // every match goes in: walk on
  });
  // Set before the failure exit too, so count covers just the finished elements when the array is
  // released.
  array->count = n;
  if (!ok) {
    detail::ReleaseArray(t, array, kind);
    return 0;
  }
  if (n < room) {
    auto* exact = static_cast<ResultArray*>(
        detail::CallerReAlloc(t, array, sizeof(ResultArray) + n * elementSize));
    if (exact) array = exact;  // a failed shrink keeps the larger, equally valid block
  }
  *result = array;
  return static_cast<int32_t>(n);
}

}  // namespace zarvik
