// The table's operations as free functions over TableState, in sections;
// HashTable's members (hashtable.cpp) hand their state to them. Save and
// Load are in image.cpp, the pieces the operations share in table.h.
#include "hashtable/table.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace zarvik::detail {

// ==== Construction, Init, Clear and the bucket array ========================

namespace {

// Bytes of a bucket array, or 0 when it would not fit the address space.
size_t BucketArrayBytes(int32_t capacity) {
  uint64_t bytes = static_cast<uint64_t>(capacity) * sizeof(Node*);
  if (bytes > static_cast<uint64_t>(SIZE_MAX / 2)) return 0;
  return static_cast<size_t>(bytes);
}

constexpr uint32_t kValueTypeCodes[][2] = {
    {kValueInt16, kTypeInt16},     {kValueInt32, kTypeInt32},   {kValueInt64, kTypeInt64},
    {kValueFloat32, kTypeFloat32}, {kValueFloat64, kTypeFloat64}, {kValueBool, kTypeBool},
    {kValueDateTime, kTypeDateTime}, {kValueText, kTypeText},   {kValueBytes, kTypeBytes},
    {kValueObject, kTypeObject},
};

// The type code of a valid value kind, 0 for an invalid one.
uint32_t TypeCodeOf(int32_t valueKind) {
  for (const auto& entry : kValueTypeCodes)
    if (static_cast<int32_t>(entry[0]) == valueKind) return entry[1];
  return 0;
}

}  // namespace

void SetUp(TableState& t) {
  InitHashModule();
  t.allocFn = gHeapFunctions.alloc;
  t.freeFn = gHeapFunctions.free;
  t.getProcessHeapFn = gHeapFunctions.getProcessHeap;
  t.reallocFn = gHeapFunctions.realloc;
  t.useCrc32c = gCpuFeatures.hasSse42;
  t.valueTypeCode = kTypeInt32;
}

int32_t Init(TableState& t, int32_t keyKindArg, int32_t valueKindArg, int32_t capacityArg, float loadFactorArg,
             int32_t autoShrinkArg, int32_t directAllocArg, int32_t keepOrderArg) {
  Clear(t);
  void* newHeap = CreatePrivateHeap();
  if (!newHeap) return 0;

  if (keyKindArg != kKeyInt32 && keyKindArg != kKeyInt64 && keyKindArg != kKeyText &&
      keyKindArg != kKeyBytes)
    keyKindArg = kKeyInt32;
  if (TypeCodeOf(valueKindArg) == 0) valueKindArg = kValueInt32;

  if (capacityArg < kMinCapacity) capacityArg = kMinCapacity;
  int32_t exponent = Log2IfPowerOfTwo(capacityArg);
  if (exponent == 0) {
    exponent = HighestSetBit(static_cast<uint32_t>(capacityArg));
    capacityArg = int32_t{1} << exponent;
  }
  if (exponent > kMaxCapacityLog2) {
    exponent = kMaxCapacityLog2;
    capacityArg = kMaxCapacity;
  }

  double factor = loadFactorArg;
  if (!(factor > 1e-7 && factor - 1.0 < -1e-7)) factor = 0.75;

  size_t bytes = BucketArrayBytes(capacityArg);
  auto* newBuckets =
      bytes ? static_cast<Node**>(t.allocFn(newHeap, kHeapZeroMemory, bytes)) : nullptr;
  if (!newBuckets) {
    DestroyPrivateHeap(newHeap);
    return 0;
  }

  t.heap = newHeap;
  t.buckets = newBuckets;
  t.autoShrink = autoShrinkArg;
  t.capacity = capacityArg;
  t.loadFactor = static_cast<float>(factor);
  t.growThreshold = static_cast<int32_t>(static_cast<double>(capacityArg) * static_cast<double>(t.loadFactor));
  t.bucketShift = 32 - exponent;
  t.keyKind = keyKindArg;
  t.valueKind = valueKindArg;
  t.valueSize = ValueSlotSize(valueKindArg);
  t.cursorBucket = 0;
  t.cursorNode = nullptr;
  t.valueTypeCode = TypeCodeOf(valueKindArg);
  t.processHeap = t.getProcessHeapFn();
  t.directAlloc = directAllocArg;
  t.keepOrder = keepOrderArg;
  if (t.directAlloc == 0) {
    InitPool(t);
    if (!t.pool) {
      Clear(t);
      return 0;
    }
  }
  return 1;
}

void Clear(TableState& t) {
  if (!t.heap) return;
  if (t.valueKind == kValueObject && t.count > 0) ReleaseObjectValues(t);
  DestroyPrivateHeap(t.heap);
  t.heap = nullptr;
  t.buckets = nullptr;
  t.capacity = 0;
  t.count = 0;
  t.pool = nullptr;
  t.minKeyLength = 0;
  t.maxKeyLength = 0;
  t.valueSize = 0;
  t.cursorBucket = 0;
  t.cursorNode = nullptr;
  t.directAlloc = 0;
  t.autoShrink = 0;
  t.keepOrder = 0;
}

void ReleaseObjectValues(TableState& t) {
  if (!t.buckets || !t.valueHandler) return;
  ForEachNode(t, [&t](Node* n) {
    void* object = LoadAt<void*>(NodeValue(n));
    if (object) t.valueHandler->Release(object);
  });
}

void ResizeBuckets(TableState& t, int32_t newCapacity) {
  if (!t.buckets || newCapacity == t.capacity) return;
  int32_t exponent = Log2IfPowerOfTwo(newCapacity);
  if (exponent == 0 || newCapacity < kMinCapacity || exponent > kMaxCapacityLog2) return;
  size_t bytes = BucketArrayBytes(newCapacity);
  auto* fresh = bytes ? static_cast<Node**>(t.allocFn(t.heap, kHeapZeroMemory, bytes)) : nullptr;
  if (!fresh) return;  // out of memory: keep the old array, the table stays as it was

  const uint32_t mask = static_cast<uint32_t>(newCapacity) - 1;
  auto slot = [&](uint32_t b) { return reinterpret_cast<uint8_t*>(&fresh[b]); };
  auto tailOf = [&](uint32_t b) {
    uint8_t* link = slot(b);
    for (Node* n = LoadLink(link); n; n = LoadLink(link)) link = NextLink(n);
    return link;
  };

  if (newCapacity > t.capacity) {
    // Each old chain scatters over buckets that only it feeds.
    const bool doubling = newCapacity == t.capacity * 2;
    constexpr int32_t kAhead = 8;  // chains are scattered: fetch heads early
    for (int32_t b = 0; b < t.capacity; ++b) {
      if (b + kAhead < t.capacity) Prefetch(t.buckets[b + kAhead]);
      uint8_t* low = slot(static_cast<uint32_t>(b));
      uint8_t* high = doubling ? slot(static_cast<uint32_t>(b + t.capacity)) : nullptr;
      Node* n = t.buckets[b];
      while (n) {
        Node* next = NodeNext(n);
        StoreLink(NextLink(n), nullptr);
        uint32_t target = NodeHash(n) & mask;
        uint8_t*& tail = !doubling ? low : (target == static_cast<uint32_t>(b) ? low : high);
        if (!doubling) tail = tailOf(target);
        StoreLink(tail, n);
        tail = NextLink(n);
        n = next;
      }
    }
  } else {
    // Each old chain moves whole behind what its new bucket already holds.
    for (int32_t b = 0; b < t.capacity; ++b) {
      Node* head = t.buckets[b];
      if (head) StoreLink(tailOf(static_cast<uint32_t>(b) & mask), head);
    }
  }

  t.freeFn(t.heap, 0, t.buckets);
  t.buckets = fresh;
  t.capacity = newCapacity;
  t.bucketShift = 32 - exponent;
  t.growThreshold = static_cast<int32_t>(static_cast<float>(newCapacity) * t.loadFactor);
}

// ==== Adding entries and reading values back ================================
//
// Insert, InsertData, Get, TryGet and FindKeysByValue; the Int32 fast paths
// of Insert and TryGet are in table.h.

ZARVIK_NOINLINE int32_t InsertGeneral(TableState& t, const void* key, const void* value, int32_t keepExisting) {
  if (t.valueKind == kValueObject && !t.valueHandler) return 0;
  KeyProbe k;
  if (!MakeKeyProbe(t, key, &k)) return 0;
  return InsertProbe(t, k, value, false, 0, keepExisting);
}

int32_t InsertData(TableState& t, const void* key, int32_t keyLength, int32_t keyIsData, const void* value,
                   int32_t valueLength, int32_t valueIsData, int32_t keepExisting) {
  if (keyIsData && keyLength == 0) return 0;
  if (!t.buckets) return 0;
  if (t.valueKind == kValueObject && !t.valueHandler) return 0;
  KeyProbe k;
  if (keyIsData && IsTextOrBytesKey(t.keyKind)) {
    const void* data = key ? LoadAt<const void*>(key) : nullptr;
    if (keyLength < 0 || !MakeRawKeyProbe(t, data, static_cast<uint32_t>(keyLength), &k))
      return 0;
  } else if (!MakeKeyProbe(t, key, &k)) {
    return 0;
  }
  bool rawValue = valueIsData && IsBlockValue(t.valueKind);
  return InsertProbe(t, k, value, rawValue, valueLength, keepExisting);
}

TypedValue Get(TableState& t, const void* key, int32_t* found) {
  TypedValue result{t.valueTypeCode, 0};
  Node* n = t.buckets ? FindNode(t, key) : nullptr;
  if (found) *found = n ? 1 : 0;
  if (!n) return result;
  const uint8_t* slot = NodeValue(n);
  if (IsEightByteValue(t.valueKind)) {
    result.payload = LoadAt<uint64_t>(slot);
  } else if (IsBlockValue(t.valueKind)) {
    void* copy = CallerCopyOfBlock(t, SlotBlock(n));
    result.payload = reinterpret_cast<uintptr_t>(copy);
  } else if (t.valueKind == kValueObject) {
    result.payload = reinterpret_cast<uintptr_t>(LoadAt<void*>(slot));
  } else {
    result.payload = LoadAt<uint32_t>(slot);
  }
  return result;
}

ZARVIK_NOINLINE int32_t TryGetGeneral(TableState& t, const void* key, void* target) {
  Node* n = FindNode(t, key);
  if (!n) return 0;
  if (target) ValueToVariable(t, n, target);
  return 1;
}

int32_t FindKeysByValue(TableState& t, const void* value, ResultArray** result) {
  if (!t.buckets || t.valueKind == kValueObject || !result) return 0;
  const Elements kind = KeyElements(t);
  ReleaseArray(t, *result, kind);
  *result = nullptr;

  const size_t elementSize = KeyElementSize(t.keyKind);
  size_t room = 16;
  auto* array = static_cast<ResultArray*>(
      CallerAlloc(t, sizeof(ResultArray) + room * elementSize, true));
  if (!array) return 0;
  array->tag = 1;
  array->count = 0;

  ValueProbe v;
  if (!MakeValueProbe(t, value, &v)) {
    *result = array;
    return 0;
  }

  // The walk stops only when out of memory.
  uint32_t n = 0;
  bool ok = true;
  WalkNodesUntil(t, [&](Node* node) {
    if (!ValueMatches(t, node, v)) return false;
    if (n == room) {
      auto* grown = static_cast<ResultArray*>(
          CallerReAlloc(t, array, sizeof(ResultArray) + 2 * room * elementSize));
      if (!grown) {
        ok = false;
        return true;  // stops the walk
      }
      array = grown;
      room *= 2;
    }
    uint8_t* element = static_cast<uint8_t*>(array->Elements()) + n * elementSize;
    if (!KeyToElement(t, node, element)) {
      ok = false;
      return true;
    }
    ++n;
    return false;  // every match goes in: walk on
  });
  array->count = n;
  if (!ok) {
    ReleaseArray(t, array, kind);
    return 0;
  }
  if (n < room) {
    auto* exact = static_cast<ResultArray*>(
        CallerReAlloc(t, array, sizeof(ResultArray) + n * elementSize));
    if (exact) array = exact;  // a failed shrink keeps the larger, equally valid block
  }
  *result = array;
  return static_cast<int32_t>(n);
}

// ==== Membership and removal ================================================
//
// Contains, ContainsData, ContainsValue and Remove; the Int32 fast paths of
// Contains and Remove are in table.h.

ZARVIK_NOINLINE int32_t ContainsGeneral(TableState& t, const void* key) {
  return FindNode(t, key) ? 1 : 0;
}

int32_t ContainsData(TableState& t, const void* data, int32_t length) {
  if (!t.buckets || length <= 0 || !data || !IsTextOrBytesKey(t.keyKind)) return 0;
  KeyProbe k;
  if (!MakeRawKeyProbe(t, data, static_cast<uint32_t>(length), &k)) return 0;
  return FindSpot(t, k).node ? 1 : 0;
}

int32_t ContainsValue(TableState& t, const void* value) {
  if (!t.buckets || t.valueKind == kValueObject) return 0;
  ValueProbe v;
  if (!MakeValueProbe(t, value, &v)) return 0;
  auto matches = [&](Node* n) { return ValueMatches(t, n, v); };
  return WalkNodesUntil(t, matches) ? 1 : 0;
}

ZARVIK_NOINLINE int32_t RemoveGeneral(TableState& t, const void* key) {
  KeyProbe k;
  if (!MakeKeyProbe(t, key, &k)) return 0;
  ChainSpot spot = FindSpot(t, k);
  if (!spot.node) return 0;
  Node* removed = spot.node;
  StoreLink(spot.link, NodeNext(removed));
  if (t.cursorNode == removed) StepCursorBack(t, spot.previous, k.hash);

  if (t.keepOrder) ShiftOrdinals(t, NodeOrdinal(t, removed) + 1, UINT32_MAX, -1, nullptr);

  ReleaseValue(t, NodeValue(removed));
  FreeNode(t, removed);
  --t.count;
  ShrinkIfSparse(t);
  return 1;
}

// ==== Exports, the cursor and Object values =================================
//
// The exports to caller arrays, the enumeration cursor, and the Object value
// handler.
//
// The cursor is two fields: cursorBucket, the next bucket to look into, and
// cursorNode, the node handed out last. It walks the live chains in bucket
// order, so it costs no allocation; growth and shrink put it back to the
// start, and Remove steps it back when it removes the node it stands on.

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

int32_t KeysToArray(TableState& t, ResultArray** array) {
  if (t.keyKind == 0 || !array) return 0;
  const Elements kind = KeyElements(t);
  ReleaseArray(t, *array, kind);
  *array = nullptr;
  return ExportNodes(t, array, KeyElementSize(t.keyKind), kind,
                     [&t](Node* n, uint8_t* element) { return KeyToElement(t, n, element); });
}

int32_t ValuesToArray(TableState& t, ResultArray** array) {
  if (t.valueKind == 0 || !array) return 0;
  const Elements kind = ValueElements(t);
  ReleaseArray(t, *array, kind);
  *array = nullptr;
  return ExportNodes(t, array, static_cast<size_t>(ValueSlotSize(t.valueKind)), kind,
                     [&t](Node* n, uint8_t* element) { return ValueToElement(t, n, element); });
}

void ResetCursor(TableState& t) {
  t.cursorBucket = 0;
  t.cursorNode = nullptr;
}

namespace {

// Moves the cursor to the next entry; null at the end, where it then stays.
Node* AdvanceCursor(int32_t capacity, Node* const* buckets, int32_t& cursorBucket, Node*& cursorNode) {
  if (!cursorNode && cursorBucket >= capacity) return nullptr;
  Node* candidate = cursorNode ? NodeNext(cursorNode) : nullptr;
  while (!candidate && cursorBucket < capacity) candidate = buckets[cursorBucket++];
  cursorNode = candidate;
  return candidate;
}

}  // namespace

int32_t Next(TableState& t, void* key, void* value) {
  if (!t.buckets) return 0;
  Node* n = AdvanceCursor(t.capacity, t.buckets, t.cursorBucket, t.cursorNode);
  if (!n) return 0;
  if (key) KeyToVariable(t, n, key);
  if (value) ValueToVariable(t, n, value);
  return 1;
}

int32_t GetObject(TableState& t, const void* key, void** object) {
  // Nothing could make or release an object: leave the variable alone.
  if (!t.valueHandler || !object) return 0;
  int32_t found = 0;
  void* stored = nullptr;
  if (t.valueKind == kValueObject && t.buckets) {
    if (Node* n = FindNode(t, key)) {
      found = 1;
      stored = LoadAt<void*>(NodeValue(n));
    }
  }
  if (*object) t.valueHandler->Release(*object);
  *object = ObjectCopy(t, stored);
  return found;
}

void SetValueHandler(TableState& t, ValueHandler* const* handler) {
  if (handler && *handler) t.valueHandler = *handler;
}

// ==== Ordered access and arithmetic =========================================
//
// Ordered access on keepOrder tables (InsertAt, PositionOf, EntryAt) and
// in-place arithmetic on numeric values (ApplyToValue).
//
// A keepOrder node carries its 0-based place in the order as its ordinal; the
// ordinals of n entries are exactly 0..n-1. Moving an entry or inserting in
// the middle shifts the ordinals in between with one sweep over every node;
// appending shifts nothing. Positions are ordinal + 1.

int32_t InsertAt(TableState& t, const void* key, const void* value, int32_t position, int32_t keepExisting) {
  if (!t.buckets || !t.keepOrder) return 0;
  if (t.valueKind == kValueObject && !t.valueHandler) return 0;
  KeyProbe k;
  if (!MakeKeyProbe(t, key, &k)) return 0;  // empty keys are never stored
  ChainSpot spot = FindSpot(t, k);
  const uint32_t target = static_cast<uint32_t>(position) - 1u;  // 0 and negatives: very large
  const uint32_t entries = static_cast<uint32_t>(t.count);

  if (spot.node) {
    if (keepExisting) return 3;
    // The new value is made first, so running out of memory changes nothing.
    PreparedValue v;
    if (!PrepareValue(t, value, false, 0, &v)) return 0;
    Node* moved = spot.node;
    ReleaseValue(t, NodeValue(moved));
    const uint32_t to = target < entries ? target : entries - 1;
    const uint32_t from = NodeOrdinal(t, moved);
    if (from > to) ShiftOrdinals(t, to, from - 1, 1, moved);
    else if (from < to) ShiftOrdinals(t, from + 1, to, -1, moved);
    SetNodeOrdinal(t, moved, to);
    StoreValue(t, moved, v);
    return 2;
  }

  Node* added = NewNode(t, k);
  if (!added) return 0;
  PreparedValue v;
  if (!PrepareValue(t, value, false, 0, &v)) {
    FreeNode(t, added);
    return 0;
  }
  uint32_t place = entries;
  if (target < entries) {
    place = target;
    ShiftOrdinals(t, place, UINT32_MAX, 1, nullptr);
  }
  SetNodeOrdinal(t, added, place);
  StoreValue(t, added, v);
  LinkNew(t, spot.link, added);
  return 1;
}

int32_t PositionOf(TableState& t, const void* key) {
  if (!t.buckets || !t.keepOrder) return 0;
  Node* n = FindNode(t, key);
  return n ? static_cast<int32_t>(NodeOrdinal(t, n) + 1) : 0;
}

int32_t EntryAt(TableState& t, int32_t position, void* key, void* value) {
  if (!t.buckets || !t.keepOrder || (!key && !value)) return 0;
  if (position == 0 || static_cast<uint32_t>(position) > static_cast<uint32_t>(t.count)) return 0;
  const uint32_t wanted = static_cast<uint32_t>(position) - 1;
  Node* n = WalkNodesUntil(t, [&](Node* node) { return NodeOrdinal(t, node) == wanted; });
  if (!n) return 0;
  if (key) KeyToVariable(t, n, key);
  if (value) ValueToVariable(t, n, value);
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
  T r;
  if constexpr (std::is_floating_point_v<T>) {
    r = CombineFloat(LoadAt<T>(slot), LoadAt<T>(operand), op);
  } else if (!Combine<T, std::make_unsigned_t<T>>(LoadAt<T>(slot), LoadAt<T>(operand), op, &r)) {
    return false;
  }
  StoreAt<T>(slot, r);
  if (result) std::memcpy(result, slot, sizeof(T));
  return true;
}

}  // namespace

int32_t ApplyToValue(TableState& t, const void* key, const void* operand, int32_t op, void* result) {
  if (!t.buckets || !operand) return 0;
  if (t.valueKind != kValueInt16 && t.valueKind != kValueInt32 && t.valueKind != kValueInt64 &&
      t.valueKind != kValueFloat32 && t.valueKind != kValueFloat64)
    return 0;
  Node* n = FindNode(t, key);
  if (!n) return 0;
  uint8_t* slot = NodeValue(n);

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

// ==== Finding the Text keys in a text =======================================
//
// FindInTextFrom (FindInText is the search from the start).
//
// One walk over the text, character by character (a byte above 127 starts a
// two-byte character). At each start the candidate grows one character at a
// time while it is shorter than the longest key ever inserted; every added
// byte advances the candidate's hash by one step of the table's Text hash
// family, and each candidate is looked up in its bucket. So a start costs at
// most maxKeyLength hash steps and bucket probes, whatever the number of keys,
// and the first hit is the leftmost start and, there, the shortest key.

namespace {

struct CrcStep {
  uint32_t operator()(uint32_t h, uint8_t b) const { return CrcByte(h, b); }
};
struct MultiplierStep {
  uint32_t operator()(uint32_t h, uint8_t b) const { return h * 31u + b; }
};

struct Match {
  Node* node;
  uint32_t start;   // 0-based, within the scanned part
  uint32_t length;  // bytes
};

// A summary of the keys that lets most probes skip the bucket: which key
// lengths exist, and a 2^16-bit set of folded key hashes. Built per call when
// the text is long next to the table, it changes no result: a probe it skips
// could not have matched.
struct KeyFilter {
  uint64_t lengths;  // bit i: a key of i bytes (bit 63: 63 or more)
  uint64_t hashes[1024];

  static uint32_t Fold(uint32_t h) { return (h ^ (h >> 16)) & 0xFFFFu; }
  static uint32_t LengthBit(uint32_t i) { return i < 63 ? i : 63; }
  void Add(uint32_t h, uint32_t length) {
    lengths |= uint64_t{1} << LengthBit(length);
    const uint32_t f = Fold(h);
    hashes[f >> 6] |= uint64_t{1} << (f & 63);
  }
  bool MayHold(uint32_t h, uint32_t length) const {
    const uint32_t f = Fold(h);
    return ((lengths >> LengthBit(length)) & 1) && ((hashes[f >> 6] >> (f & 63)) & 1);
  }
};

// Scans the n bytes at text (text[n] is the text's NUL) for candidates of up
// to `longest` bytes.
template <class Step, bool kFiltered>
Match Scan(const TableState& t, Node* const* buckets, uint32_t mask, uint32_t longest, const uint8_t* text,
           uint32_t n, Step step, const KeyFilter* filter) {
  uint32_t p = 0;
  while (p < n) {
    const uint8_t* start = text + p;
    uint32_t h = 0, i = 0;
    while (i < longest) {
      uint8_t c = start[i];
      h = step(h, c);
      ++i;
      if (c > 127) h = step(h, start[i++]);
      bool probe = true;
      if constexpr (kFiltered) probe = filter->MayHold(h, i);
      if (probe) {
        for (Node* node = buckets[h & mask]; node; node = NodeNext(node)) {
          if (KeyMatches(t, node, KeyProbe{h, i, start})) return {node, p, i};
        }
      }
      if (p + i >= n) break;
    }
    p += *start > 127 ? 2 : 1;
  }
  return {nullptr, 0, 0};
}

template <bool kFiltered>
Match ScanFamily(const TableState& t, int32_t useCrc, Node* const* buckets, uint32_t mask, uint32_t longest,
                 const uint8_t* text, uint32_t n, const KeyFilter* filter) {
  if (useCrc) return Scan<CrcStep, kFiltered>(t, buckets, mask, longest, text, n, CrcStep{}, filter);
  return Scan<MultiplierStep, kFiltered>(t, buckets, mask, longest, text, n, MultiplierStep{}, filter);
}

// The scan in the table's hash family for candidates up to its longest key,
// with the key filter when the text is long enough to repay building it.
Match ScanText(const TableState& t, const uint8_t* text, uint32_t n) {
  const uint32_t mask = static_cast<uint32_t>(t.capacity) - 1u;
  const uint32_t longest = t.maxKeyLength;
  const uint64_t probes = uint64_t{n} * (longest < 16 ? longest : 16);
  if (probes < 4 * (uint64_t(t.capacity) + uint64_t(t.count)) + 4096)
    return ScanFamily<false>(t, t.useCrc32c, t.buckets, mask, longest, text, n, nullptr);
  KeyFilter filter{};
  ForEachNode(t, [&](Node* node) { filter.Add(NodeHash(node), NodeKeyLength(t, node)); });
  return ScanFamily<true>(t, t.useCrc32c, t.buckets, mask, longest, text, n, &filter);
}

}  // namespace

int32_t FindInTextFrom(TableState& t, const char* const* text, char** key, int32_t start, int32_t* length) {
  if (!t.buckets || t.count == 0 || t.keyKind != kKeyText || !text || !*text || !**text) return -1;
  const uint32_t total = LengthOfText(*text);
  if (static_cast<uint32_t>(start) > total) return -1;  // negative starts too
  const uint32_t offset = start > 0 ? static_cast<uint32_t>(start) - 1 : 0;
  Match m = ScanText(t, reinterpret_cast<const uint8_t*>(*text) + offset, total - offset);
  if (!m.node) return -1;
  if (key) KeyToVariable(t, m.node, key);
  if (length) *length = static_cast<int32_t>(m.length);
  return static_cast<int32_t>(offset + m.start + 1);
}

// ==== Debugging: chain lengths ==============================================
//
// How evenly the keys spread: for each chain length, the number of buckets
// whose chain has it. One long chain is what keys chosen to collide make.

int32_t ChainLengthHistogram(const TableState& t, int32_t* counts, int32_t size) {
  if (!counts) size = 0;
  for (int32_t i = 0; i < size; ++i) counts[i] = 0;
  int32_t longest = 0;
  for (int32_t b = 0; b < t.capacity; ++b) {
    int32_t length = 0;
    for (Node* n = t.buckets[b]; n; n = NodeNext(n)) ++length;
    if (length > longest) longest = length;
    if (size > 0) ++counts[length < size ? length : size - 1];
  }
  return longest;
}

}  // namespace zarvik::detail
