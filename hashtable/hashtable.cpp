// The typed hash table: construction, Init, Clear and the bucket array.
#include "hashtable/hashtable.h"

#include "hashtable/hashing.h"
#include "hashtable/heap_blocks.h"
#include "hashtable/node_layout.h"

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
  InitHashModule();
  allocFn = detail::gHeapFunctions.alloc;
  freeFn = detail::gHeapFunctions.free;
  getProcessHeapFn = detail::gHeapFunctions.getProcessHeap;
  reallocFn = detail::gHeapFunctions.realloc;
  useCrc32c = detail::gCpuFeatures.hasSse42;
  valueTypeCode = kTypeInt32;
}

HashTable::~HashTable() { Clear(); }

int32_t HashTable::Init(int32_t keyKindArg, int32_t valueKindArg, int32_t capacityArg,
                        float loadFactorArg, int32_t autoShrinkArg, int32_t directAllocArg,
                        int32_t keepOrderArg) {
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
      bytes ? static_cast<detail::Node**>(allocFn(newHeap, detail::kHeapZeroMemory, bytes)) : nullptr;
  if (!newBuckets) {
    detail::DestroyPrivateHeap(newHeap);
    return 0;
  }

  heap = newHeap;
  buckets = newBuckets;
  autoShrink = autoShrinkArg;
  capacity = capacityArg;
  loadFactor = static_cast<float>(factor);
  growThreshold = static_cast<int32_t>(static_cast<double>(capacityArg) * static_cast<double>(loadFactor));
  bucketShift = 32 - exponent;
  keyKind = keyKindArg;
  valueKind = valueKindArg;
  valueSize = detail::ValueSlotSize(valueKindArg);
  cursorBucket = 0;
  cursorNode = nullptr;
  valueTypeCode = TypeCodeOf(valueKindArg);
  processHeap = getProcessHeapFn();
  directAlloc = directAllocArg;
  keepOrder = keepOrderArg;
  if (directAlloc == 0) {
    PoolInit();
    if (!pool) {
      Clear();
      return 0;
    }
  }
  return 1;
}

void HashTable::Clear() {
  if (!heap) return;
  if (valueKind == kValueObject && count > 0) ReleaseObjectValues();
  detail::DestroyPrivateHeap(heap);
  heap = nullptr;
  buckets = nullptr;
  capacity = 0;
  count = 0;
  pool = nullptr;
  minKeyLength = 0;
  maxKeyLength = 0;
  valueSize = 0;
  cursorBucket = 0;
  cursorNode = nullptr;
  directAlloc = 0;
  autoShrink = 0;
  keepOrder = 0;
}

void HashTable::ReleaseObjectValues() {
  if (!buckets || !valueHandler) return;
  detail::Nodes::ForEach(*this, [this](detail::Node* n) {
    void* object = detail::LoadAt<void*>(detail::NodeValue(n));
    if (object) valueHandler->Release(object);
  });
}

int32_t HashTable::ExactLog2(int32_t n) { return Log2IfPowerOfTwo(n); }

void HashTable::Resize(int32_t newCapacity) {
  using namespace detail;
  if (!buckets || newCapacity == capacity) return;
  int32_t exponent = Log2IfPowerOfTwo(newCapacity);
  if (exponent == 0 || newCapacity < kMinCapacity || exponent > kMaxCapacityLog2) return;
  size_t bytes = BucketArrayBytes(newCapacity);
  auto* fresh = bytes ? static_cast<Node**>(allocFn(heap, kHeapZeroMemory, bytes)) : nullptr;
  if (!fresh) return;  // out of memory: keep the old array, the table stays as it was

  const uint32_t mask = static_cast<uint32_t>(newCapacity) - 1;
  auto slot = [&](uint32_t b) { return reinterpret_cast<uint8_t*>(&fresh[b]); };
  auto tailOf = [&](uint32_t b) {
    uint8_t* link = slot(b);
    for (Node* n = LoadLink(link); n; n = LoadLink(link)) link = NextLink(n);
    return link;
  };

  if (newCapacity > capacity) {
    // Each old chain scatters over buckets that only it feeds.
    const bool doubling = newCapacity == capacity * 2;
    constexpr int32_t kAhead = 8;  // chains are scattered: fetch heads early
    for (int32_t b = 0; b < capacity; ++b) {
      if (b + kAhead < capacity) Prefetch(buckets[b + kAhead]);
      uint8_t* low = slot(static_cast<uint32_t>(b));
      uint8_t* high = doubling ? slot(static_cast<uint32_t>(b + capacity)) : nullptr;
      Node* n = buckets[b];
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
    for (int32_t b = 0; b < capacity; ++b) {
      Node* head = buckets[b];
      if (head) StoreLink(tailOf(static_cast<uint32_t>(b) & mask), head);
    }
  }

  freeFn(heap, 0, buckets);
  buckets = fresh;
  capacity = newCapacity;
  bucketShift = 32 - exponent;
  growThreshold = static_cast<int32_t>(static_cast<float>(newCapacity) * loadFactor);
}

}  // namespace zarvik
