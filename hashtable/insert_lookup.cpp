// Adding entries and reading values back: Insert, InsertData, Set, Get,
// TryGet and FindKeysByValue.
#include "hashtable/detail.h"
#include "hashtable/hashtable.h"

namespace zarvik {

using detail::TableAccess;

int32_t HashTable::Insert(const void* key, const void* value, int32_t keepExisting) {
  using namespace detail;
  if (!buckets) return 0;
  if (!TableAccess::IsInt32WordTable(*this) || keepOrder || !key || !value)
    return TableAccess::InsertGeneral(*this, key, value, keepExisting);
  const uint32_t hash = LoadAt<uint32_t>(key);
  uint8_t* link = TableAccess::BucketLink(*this, hash);
  for (Node* n = LoadLink(link); n; n = LoadLink(link)) {
    if (NodeHash(n) == hash) {
      if (keepExisting) return 3;
      std::memcpy(NodeValue(n), value, 4);
      return 2;
    }
    link = NextLink(n);
  }
  auto* n = static_cast<Node*>(TableAccess::AllocBlock(*this, static_cast<uint32_t>(kNodeHeaderSize) + 4));
  if (!n) return 0;
  StoreAt<uint32_t>(Raw(n), hash);
  StoreLink(NextLink(n), nullptr);
  std::memcpy(NodeValue(n), value, 4);
  TableAccess::LinkNew(*this, link, n);
  return 1;
}

namespace detail {
ZARVIK_NOINLINE int32_t TableAccess::InsertGeneral(HashTable& t, const void* key, const void* value,
                                                            int32_t keepExisting) {
  if (t.valueKind == kValueObject && !t.valueHandler) return 0;
  KeyProbe k;
  if (!MakeProbe(t, key, &k)) return 0;
  return InsertProbe(t, k, value, false, 0, keepExisting);
}
}  // namespace detail

int32_t HashTable::Set(const void* key, const void* value, int32_t keepExisting) {
  return Insert(key, value, keepExisting);
}

int32_t HashTable::InsertData(const void* key, int32_t keyLength, int32_t keyIsData,
                              const void* value, int32_t valueLength, int32_t valueIsData,
                              int32_t keepExisting) {
  if (keyIsData && keyLength == 0) return 0;
  if (!buckets) return 0;
  if (valueKind == kValueObject && !valueHandler) return 0;
  detail::KeyProbe k;
  if (keyIsData && detail::IsTextOrBytesKey(keyKind)) {
    const void* data = key ? detail::LoadAt<const void*>(key) : nullptr;
    if (keyLength < 0 || !TableAccess::MakeRawProbe(*this, data, static_cast<uint32_t>(keyLength), &k))
      return 0;
  } else if (!TableAccess::MakeProbe(*this, key, &k)) {
    return 0;
  }
  bool rawValue = valueIsData && detail::IsBlockValue(valueKind);
  return TableAccess::InsertProbe(*this, k, value, rawValue, valueLength, keepExisting);
}

TypedValue HashTable::Get(const void* key, int32_t* found) {
  TypedValue result{valueTypeCode, 0};
  detail::KeyProbe k;
  detail::Node* n = nullptr;
  if (buckets && TableAccess::MakeProbe(*this, key, &k)) n = TableAccess::Find(*this, k).node;
  if (found) *found = n ? 1 : 0;
  if (!n) return result;
  const uint8_t* slot = detail::NodeValue(n);
  if (detail::IsEightByteValue(valueKind)) {
    result.payload = detail::LoadAt<uint64_t>(slot);
  } else if (detail::IsBlockValue(valueKind)) {
    void* copy = TableAccess::CallerCopyOfBlock(*this, TableAccess::SlotBlock(n));
    result.payload = reinterpret_cast<uintptr_t>(copy);
  } else if (valueKind == kValueObject) {
    result.payload = reinterpret_cast<uintptr_t>(detail::LoadAt<void*>(slot));
  } else {
    result.payload = detail::LoadAt<uint32_t>(slot);
  }
  return result;
}

int32_t HashTable::TryGet(const void* key, void* target) {
  if (!buckets) return 0;
  if (!detail::TableAccess::IsInt32WordTable(*this) || !key)
    return detail::TableAccess::TryGetGeneral(*this, key, target);
  detail::Node* n = detail::TableAccess::FindInt32(*this, detail::LoadAt<uint32_t>(key));
  if (!n) return 0;
  if (target) std::memcpy(target, detail::NodeValue(n), 4);
  return 1;
}

namespace detail {
ZARVIK_NOINLINE int32_t TableAccess::TryGetGeneral(HashTable& t, const void* key, void* target) {
  KeyProbe k;
  if (!MakeProbe(t, key, &k)) return 0;
  Node* n = Find(t, k).node;
  if (!n) return 0;
  if (!target) return 1;
  const uint8_t* slot = NodeValue(n);
  if (IsEightByteValue(t.valueKind)) {
    std::memcpy(target, slot, 8);
  } else if (IsBlockValue(t.valueKind)) {
    CallerFree(t, LoadAt<void*>(target));
    StoreAt<void*>(target, CallerCopyOfBlock(t, SlotBlock(n)));
  } else if (t.valueKind == kValueObject) {
    if (!t.valueHandler) return 1;  // nothing can make a copy; leave the variable alone
    void* held = LoadAt<void*>(target);
    if (held) t.valueHandler->Release(held);
    void* stored = LoadAt<void*>(slot);
    StoreAt<void*>(target, stored ? t.valueHandler->Clone(&stored) : t.valueHandler->Create());
  } else {
    std::memcpy(target, slot, 4);
  }
  return 1;
}
}  // namespace detail

int32_t HashTable::FindKeysByValue(const void* value, ResultArray** result) {
  if (!buckets || valueKind == kValueObject || !result) return 0;
  const bool blockKeys = detail::IsTextOrBytesKey(keyKind);
  TableAccess::ReleaseCallerArray(*this, *result, blockKeys);
  *result = nullptr;

  const size_t elementSize = TableAccess::KeyElementSize(*this);
  size_t room = 16;
  auto* array = static_cast<ResultArray*>(
      TableAccess::CallerAlloc(*this, sizeof(ResultArray) + room * elementSize, true));
  if (!array) return 0;
  array->tag = 1;
  array->count = 0;

  TableAccess::ValueProbe v;
  if (!TableAccess::MakeValueProbe(*this, value, &v)) {
    *result = array;
    return 0;
  }

  uint32_t n = 0;
  for (int32_t b = 0; b < capacity; ++b) {
    for (detail::Node* node = buckets[b]; node; node = detail::NodeNext(node)) {
      if (!TableAccess::ValueMatches(*this, node, v)) continue;
      if (n == room) {
        auto* grown = static_cast<ResultArray*>(
            TableAccess::CallerReAlloc(*this, array, sizeof(ResultArray) + 2 * room * elementSize));
        if (!grown) {
          array->count = n;
          TableAccess::ReleaseCallerArray(*this, array, blockKeys);
          return 0;
        }
        array = grown;
        room *= 2;
      }
      uint8_t* element = static_cast<uint8_t*>(array->Elements()) + n * elementSize;
      const uint8_t* area = detail::NodeKey(node, valueSize);
      if (keyKind == kKeyInt32) {
        detail::StoreAt<uint32_t>(element, detail::NodeHash(node));
      } else if (keyKind == kKeyInt64) {
        std::memcpy(element, area, 8);
      } else {
        uint32_t length = detail::LoadAt<uint32_t>(area);
        void* copy = keyKind == kKeyText
                         ? static_cast<void*>(TableAccess::CallerText(*this, area + 4, length))
                         : static_cast<void*>(TableAccess::CallerByteString(*this, area + 4, length));
        if (!copy) {
          array->count = n;
          TableAccess::ReleaseCallerArray(*this, array, blockKeys);
          return 0;
        }
        detail::StoreAt<void*>(element, copy);
      }
      ++n;
    }
  }
  if (n < room) {
    auto* exact = static_cast<ResultArray*>(
        TableAccess::CallerReAlloc(*this, array, sizeof(ResultArray) + n * elementSize));
    if (exact) array = exact;  // a failed shrink keeps the larger, equally valid block
  }
  array->count = n;
  *result = array;
  return static_cast<int32_t>(n);
}

}  // namespace zarvik
