// The typed hash table: construction, Init, Clear and the bucket array.
#include "hashtable/hashtable.h"
#include "hashtable/table.h"

#include "hashtable/hashing.h"

namespace zarvik {

namespace {

// k when n is exactly 2^k for k from 1 to 31, else 0.
int32_t Log2IfPowerOfTwo(int32_t n) {
  uint32_t u = static_cast<uint32_t>(n);
  if (u < 2 || (u & (u - 1)) != 0) return 0;
  return detail::LowestSetBit(u);
}

using detail::Prefetch;

// Bytes of a bucket array, or 0 when it would not fit the address space.
size_t BucketArrayBytes(int32_t capacity) {
  uint64_t bytes = static_cast<uint64_t>(capacity) * sizeof(detail::Node*);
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

HashTable::HashTable() {
  detail::TableState& t = state_;
  InitHashModule();
  t.allocFn = detail::gHeapFunctions.alloc;
  t.freeFn = detail::gHeapFunctions.free;
  t.getProcessHeapFn = detail::gHeapFunctions.getProcessHeap;
  t.reallocFn = detail::gHeapFunctions.realloc;
  t.useCrc32c = detail::gCpuFeatures.hasSse42;
  t.valueTypeCode = kTypeInt32;
}

HashTable::~HashTable() { Clear(); }

int32_t HashTable::Init(int32_t keyKindArg, int32_t valueKindArg, int32_t capacityArg,
                        float loadFactorArg, int32_t autoShrinkArg, int32_t directAllocArg,
                        int32_t keepOrderArg) {
  detail::TableState& t = state_;
  Clear();
  void* newHeap = detail::CreatePrivateHeap();
  if (!newHeap) return 0;

  if (keyKindArg != kKeyInt32 && keyKindArg != kKeyInt64 && keyKindArg != kKeyText &&
      keyKindArg != kKeyBytes)
    keyKindArg = kKeyInt32;
  if (TypeCodeOf(valueKindArg) == 0) valueKindArg = kValueInt32;

  if (capacityArg < detail::kMinCapacity) capacityArg = detail::kMinCapacity;
  int32_t exponent = Log2IfPowerOfTwo(capacityArg);
  if (exponent == 0) {
    exponent = 31 - __builtin_clz(static_cast<uint32_t>(capacityArg));
    capacityArg = int32_t{1} << exponent;
  }
  if (exponent > detail::kMaxCapacityLog2) {
    exponent = detail::kMaxCapacityLog2;
    capacityArg = detail::kMaxCapacity;
  }

  double factor = loadFactorArg;
  if (!(factor > 1e-7 && factor - 1.0 < -1e-7)) factor = 0.75;

  size_t bytes = BucketArrayBytes(capacityArg);
  auto* newBuckets =
      bytes ? static_cast<detail::Node**>(t.allocFn(newHeap, detail::kHeapZeroMemory, bytes)) : nullptr;
  if (!newBuckets) {
    detail::DestroyPrivateHeap(newHeap);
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
  t.valueSize = detail::ValueSlotSize(valueKindArg);
  t.cursorBucket = 0;
  t.cursorNode = nullptr;
  t.valueTypeCode = TypeCodeOf(valueKindArg);
  t.processHeap = t.getProcessHeapFn();
  t.directAlloc = directAllocArg;
  t.keepOrder = keepOrderArg;
  if (t.directAlloc == 0) {
    PoolInit();
    if (!t.pool) {
      Clear();
      return 0;
    }
  }
  return 1;
}

void HashTable::Clear() {
  detail::TableState& t = state_;
  if (!t.heap) return;
  if (t.valueKind == kValueObject && t.count > 0) ReleaseObjectValues();
  detail::DestroyPrivateHeap(t.heap);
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

void HashTable::ReleaseObjectValues() {
  detail::TableState& t = state_;
  if (!t.buckets || !t.valueHandler) return;
  detail::ForEachNode(t, [&t](detail::Node* n) {
    void* object = detail::LoadAt<void*>(detail::NodeValue(n));
    if (object) t.valueHandler->Release(object);
  });
}

int32_t HashTable::ExactLog2(int32_t n) { return Log2IfPowerOfTwo(n); }

void HashTable::Resize(int32_t newCapacity) { detail::ResizeBuckets(state_, newCapacity); }

namespace detail {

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
    // Each old chain scatters over t.buckets that only it feeds.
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

}  // namespace detail

}  // namespace zarvik
