// Ordered access on keepOrder tables (InsertAt, PositionOf, EntryAt) and
// in-place arithmetic on numeric values (ApplyToValue).
//
// A keepOrder node carries its 0-based place in the order as its ordinal; the
// ordinals of n entries are exactly 0..n-1. Moving an entry or inserting in
// the middle shifts the ordinals in between with one sweep over every node;
// appending shifts nothing. Positions are ordinal + 1.
#include <cstring>
#include <limits>
#include <type_traits>

#include "hashtable/hashtable.h"
#include "hashtable/table.h"

namespace zarvik {

using detail::Node;

int32_t HashTable::InsertAt(const void* key, const void* value, int32_t position, int32_t keepExisting) {
  detail::TableState& t = state_;
  if (!t.buckets || !t.keepOrder) return 0;
  if (t.valueKind == kValueObject && !t.valueHandler) return 0;
  detail::KeyProbe k;
  if (!detail::MakeKeyProbe(t, key, &k)) return 0;  // empty keys are never stored
  detail::ChainSpot spot = detail::FindSpot(t, k);
  const uint32_t target = static_cast<uint32_t>(position) - 1u;  // 0 and negatives: very large
  const uint32_t entries = static_cast<uint32_t>(t.count);

  if (spot.node) {
    if (keepExisting) return 3;
    // The new value is made first, so running out of memory changes nothing.
    detail::PreparedValue v;
    if (!detail::PrepareValue(t, value, false, 0, &v)) return 0;
    Node* moved = spot.node;
    detail::ReleaseValue(t, detail::NodeValue(moved));
    const uint32_t to = target < entries ? target : entries - 1;
    const uint32_t from = detail::NodeOrdinal(t, moved);
    if (from > to) {
      detail::ForEachNode(t, [&](Node* n) {
        uint32_t o = detail::NodeOrdinal(t, n);
        if (n != moved && o >= to && o < from) detail::SetNodeOrdinal(t, n, o + 1);
      });
    } else if (from < to) {
      detail::ForEachNode(t, [&](Node* n) {
        uint32_t o = detail::NodeOrdinal(t, n);
        if (n != moved && o > from && o <= to) detail::SetNodeOrdinal(t, n, o - 1);
      });
    }
    detail::SetNodeOrdinal(t, moved, to);
    detail::StoreValue(t, moved, v);
    return 2;
  }

  Node* added = detail::NewNode(t, k);
  if (!added) return 0;
  detail::PreparedValue v;
  if (!detail::PrepareValue(t, value, false, 0, &v)) {
    detail::FreeNode(t, added);
    return 0;
  }
  uint32_t place = entries;
  if (target < entries) {
    place = target;
    detail::ForEachNode(t, [&](Node* n) {
      uint32_t o = detail::NodeOrdinal(t, n);
      if (o >= place) detail::SetNodeOrdinal(t, n, o + 1);
    });
  }
  detail::SetNodeOrdinal(t, added, place);
  detail::StoreValue(t, added, v);
  detail::LinkNew(t, spot.link, added);
  return 1;
}

int32_t HashTable::PositionOf(const void* key) {
  detail::TableState& t = state_;
  if (!t.buckets || !t.keepOrder) return 0;
  Node* n = detail::FindNode(t, key);
  return n ? static_cast<int32_t>(detail::NodeOrdinal(t, n) + 1) : 0;
}

int32_t HashTable::EntryAt(int32_t position, void* key, void* value) {
  detail::TableState& t = state_;
  if (!t.buckets || !t.keepOrder || (!key && !value)) return 0;
  if (position == 0 || static_cast<uint32_t>(position) > static_cast<uint32_t>(t.count)) return 0;
  const uint32_t wanted = static_cast<uint32_t>(position) - 1;
  Node* n = detail::WalkNodesUntil(t, [&](Node* node) { return detail::NodeOrdinal(t, node) == wanted; });
  if (!n) return 0;
  if (key) detail::KeyToVariable(t, n, key);
  if (value) detail::ValueToVariable(t, n, value);
  return 1;
}

namespace {

// Wrapping integer arithmetic in the unsigned type U over the signed type S.
// Division truncates toward zero; division by zero and the one quotient that
// overflows (smallest / -1) are refused.
template <class S, class U>
bool Combine(S v, S x, int32_t op, S* out) {
  switch (op) {
    case kOpAdd: *out = static_cast<S>(static_cast<U>(v) + static_cast<U>(x)); return true;
    case kOpSubtract: *out = static_cast<S>(static_cast<U>(v) - static_cast<U>(x)); return true;
    case kOpMultiply: *out = static_cast<S>(static_cast<U>(v) * static_cast<U>(x)); return true;
    case kOpDivide:
      if (x == 0 || (v == std::numeric_limits<S>::min() && x == -1)) return false;
      *out = static_cast<S>(v / x);
      return true;
    default: *out = v; return true;
  }
}

template <class F>
F CombineFloat(F v, F x, int32_t op) {
  switch (op) {
    case kOpAdd: return v + x;
    case kOpSubtract: return v - x;
    case kOpMultiply: return v * x;
    case kOpDivide: return v / x;
    default: return v;
  }
}

// slot = slot op operand for a number of type T filling the slot; the new
// value also goes to *result when given. False when the operation is refused.
template <class T>
bool ApplyInSlot(uint8_t* slot, const void* operand, int32_t op, void* result) {
  using detail::LoadAt;
  T r;
  if constexpr (std::is_floating_point_v<T>) {
    r = CombineFloat(LoadAt<T>(slot), LoadAt<T>(operand), op);
  } else if (!Combine<T, std::make_unsigned_t<T>>(LoadAt<T>(slot), LoadAt<T>(operand), op, &r)) {
    return false;
  }
  detail::StoreAt<T>(slot, r);
  if (result) std::memcpy(result, slot, sizeof(T));
  return true;
}

}  // namespace

int32_t HashTable::ApplyToValue(const void* key, const void* operand, int32_t op, void* result) {
  detail::TableState& t = state_;
  using detail::LoadAt;
  using detail::StoreAt;
  if (!t.buckets || !operand) return 0;
  if (t.valueKind != kValueInt16 && t.valueKind != kValueInt32 && t.valueKind != kValueInt64 &&
      t.valueKind != kValueFloat32 && t.valueKind != kValueFloat64)
    return 0;
  Node* n = detail::FindNode(t, key);
  if (!n) return 0;
  uint8_t* slot = detail::NodeValue(n);

  switch (t.valueKind) {
    case kValueInt16: {
      // Only the low half of the slot's word is the number; the high half stays.
      int32_t v = LoadAt<int16_t>(slot);
      int32_t x = LoadAt<int16_t>(operand);
      int32_t r;
      if (!Combine<int32_t, uint32_t>(v, x, op, &r)) return 0;
      StoreAt<int16_t>(slot, static_cast<int16_t>(static_cast<uint16_t>(r)));
      if (result) std::memcpy(result, slot, 2);
      break;
    }
    case kValueInt32: return ApplyInSlot<int32_t>(slot, operand, op, result) ? 1 : 0;
    case kValueInt64: return ApplyInSlot<int64_t>(slot, operand, op, result) ? 1 : 0;
    case kValueFloat32: return ApplyInSlot<float>(slot, operand, op, result) ? 1 : 0;
    default: return ApplyInSlot<double>(slot, operand, op, result) ? 1 : 0;
  }
  return 1;
}

}  // namespace zarvik
