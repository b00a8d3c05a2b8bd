// The table's internals: free functions over detail::TableState, the state
// that HashTable (hashtable.h) holds and hands to them. This header has the
// pieces every operation shares; the operations themselves are in table.cpp
// and image.cpp. The picture of the layout is in hashtable.h. Internal header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hashtable/bits.h"
#include "hashtable/block_pool.h"
#include "hashtable/hashing.h"
#include "hashtable/hashtable.h"

namespace zarvik::detail {

// ==== Kinds and limits ======================================================

constexpr int32_t kMinCapacity = 16;
constexpr int32_t kMaxCapacityLog2 = 30;
constexpr int32_t kMaxCapacity = int32_t{1} << kMaxCapacityLog2;
// Longest key or value a node or block may hold, so sizes stay in 32 bits.
constexpr uint32_t kMaxStoredLength = 0x7FFFFF00u;

inline bool IsTextOrBytesKey(int32_t keyKind) { return keyKind == kKeyText || keyKind == kKeyBytes; }
inline bool IsBlockValue(int32_t valueKind) { return valueKind == kValueText || valueKind == kValueBytes; }
inline bool IsEightByteValue(int32_t valueKind) {
  return valueKind == kValueInt64 || valueKind == kValueFloat64 || valueKind == kValueDateTime;
}

// Kinds whose slot is one 32-bit word owning nothing.
inline bool IsWordValue(int32_t valueKind) {
  return valueKind == kValueInt32 || valueKind == kValueInt16 || valueKind == kValueBool ||
         valueKind == kValueFloat32;
}

// Size of a node's value slot, and of a value element in a caller array: 8
// for the 8-byte kinds, a pointer for the block and object kinds, else 4 (all
// 4 except the 8-byte kinds in 32-bit).
inline int32_t ValueSlotSize(int32_t valueKind) {
  if (IsEightByteValue(valueKind)) return 8;
  if (IsBlockValue(valueKind) || valueKind == kValueObject) return static_cast<int32_t>(sizeof(void*));
  return 4;
}

// Size of a key element in a caller array: 8 for Int64 keys, a pointer for
// Text and Bytes keys, else 4.
inline size_t KeyElementSize(int32_t keyKind) {
  if (keyKind == kKeyInt64) return 8;
  if (IsTextOrBytesKey(keyKind)) return sizeof(void*);
  return 4;
}

// ==== Node layout ===========================================================
//
// Node (packed, no gaps; fields read with memcpy since nothing is aligned):
//   uint32_t hash; Node* next; value[valueSize]; key area; [int32_t ordinal]

constexpr size_t kNodeNextOffset = 4;
constexpr size_t kNodeHeaderSize = 4 + sizeof(void*);
#if defined(__i386__) || defined(_M_IX86)
static_assert(kNodeHeaderSize == 8, "32-bit node header is hash + next");
#endif

inline uint8_t* Raw(Node* n) { return reinterpret_cast<uint8_t*>(n); }

inline uint32_t NodeHash(const Node* n) { return LoadAt<uint32_t>(n); }
// A link is the address of a chain pointer: a bucket slot or a node's next field.
inline uint8_t* NextLink(Node* n) { return Raw(n) + kNodeNextOffset; }
inline Node* LoadLink(const uint8_t* link) { return LoadAt<Node*>(link); }
inline void StoreLink(uint8_t* link, Node* n) { StoreAt<Node*>(link, n); }
inline Node* NodeNext(const Node* n) {
  return LoadAt<Node*>(reinterpret_cast<const uint8_t*>(n) + kNodeNextOffset);
}
inline uint8_t* NodeValue(Node* n) { return Raw(n) + kNodeHeaderSize; }
inline uint8_t* NodeKey(Node* n, int32_t valueSize) { return NodeValue(n) + valueSize; }

// Key area size: nothing for Int32, 8 bytes for Int64, length + bytes + NUL
// for Text, length + bytes for Bytes.
inline uint32_t KeyAreaSize(int32_t keyKind, uint32_t length) {
  switch (keyKind) {
    case kKeyInt64: return 8;
    case kKeyText: return 4 + length + 1;
    case kKeyBytes: return 4 + length;
    default: return 0;
  }
}

// A value block: uint32_t length, then the bytes (a text without its NUL).
inline uint32_t BlockLength(const uint8_t* block) { return LoadAt<uint32_t>(block); }
inline const uint8_t* BlockBytes(const uint8_t* block) { return block + 4; }

// Stored value block of a Text or Bytes slot, or null.
inline uint8_t* SlotBlock(Node* n) { return LoadAt<uint8_t*>(NodeValue(n)); }

// Stored key length of a Text or Bytes node (0 for the number kinds).
inline uint32_t NodeKeyLength(const TableState& t, Node* n) {
  return IsTextOrBytesKey(t.keyKind) ? LoadAt<uint32_t>(NodeKey(n, t.valueSize)) : 0;
}
inline uint32_t NodeSize(const TableState& t, uint32_t keyLength) {
  return static_cast<uint32_t>(kNodeHeaderSize) + static_cast<uint32_t>(t.valueSize) +
         KeyAreaSize(t.keyKind, keyLength) + (t.keepOrder ? 4u : 0u);
}
inline uint8_t* OrdinalField(const TableState& t, Node* n) {
  return NodeKey(n, t.valueSize) + KeyAreaSize(t.keyKind, NodeKeyLength(t, n));
}
inline uint32_t NodeOrdinal(const TableState& t, Node* n) { return LoadAt<uint32_t>(OrdinalField(t, n)); }
inline void SetNodeOrdinal(const TableState& t, Node* n, uint32_t o) { StoreAt<uint32_t>(OrdinalField(t, n), o); }

// Visits nodes in bucket order, each chain from its head, until visit returns
// true; gives that node, or null when the walk ran to the end.
template <class F>
Node* WalkNodesUntil(const TableState& t, F&& visit) {
  for (int32_t b = 0; b < t.capacity; ++b)
    for (Node* n = t.buckets[b]; n; n = NodeNext(n))
      if (visit(n)) return n;
  return nullptr;
}

// Visits every node in bucket order.
template <class F>
void ForEachNode(const TableState& t, F&& visit) {
  WalkNodesUntil(t, [&](Node* n) {
    visit(n);
    return false;
  });
}

// Adds delta to the ordinal of every node but `except` whose ordinal lies in
// low..high: one sweep over every node.
inline void ShiftOrdinals(const TableState& t, uint32_t low, uint32_t high, int32_t delta, const Node* except) {
  ForEachNode(t, [&](Node* n) {
    const uint32_t o = NodeOrdinal(t, n);
    if (n != except && o >= low && o <= high) SetNodeOrdinal(t, n, o + static_cast<uint32_t>(delta));
  });
}

// ==== Memory ================================================================
//
// Nodes and value blocks come from the table's private heap through the block
// pool; blocks handed to callers come from the process heap.

constexpr uint32_t kHeapNoSerialize = 0x00000001;
constexpr uint32_t kHeapZeroMemory = 0x00000008;

// Heap routines bound once by InitHashModule: ntdll's on Windows, the native
// arena's elsewhere (which treat the process-heap handle as malloc's heap).
struct HeapFunctions {
  HeapAllocRoutine alloc;
  HeapReAllocRoutine realloc;
  HeapFreeRoutine free;
  ProcessHeapRoutine getProcessHeap;
};
extern HeapFunctions gHeapFunctions;

// A growable private heap without locking; null on failure.
void* CreatePrivateHeap();
// Frees the heap with every block in it.
void DestroyPrivateHeap(void* heap);

// A block on the table's private heap.
inline void* TableAlloc(TableState& t, uint32_t size) {
  if (t.directAlloc) return t.allocFn(t.heap, 0, size);
  return PoolTake(t.pool, t.heap, t.allocFn, size);
}
inline void TableFree(TableState& t, void* block, uint32_t size) {
  if (!block) return;
  if (t.directAlloc) {
    t.freeFn(t.heap, 0, block);
    return;
  }
  PoolGive(t.pool, t.heap, t.freeFn, block, size);
}

// A block handed to the caller (process heap).
inline void* CallerAlloc(TableState& t, size_t size, bool zero) {
  return t.allocFn(t.processHeap, zero ? kHeapZeroMemory : 0, size);
}
inline void CallerFree(TableState& t, void* block) {
  if (block) t.freeFn(t.processHeap, 0, block);
}
inline void* CallerReAlloc(TableState& t, void* block, size_t size) {
  return t.reallocFn(t.processHeap, kHeapZeroMemory, block, size);
}

// ==== Finding a key =========================================================

// A key prepared for search: its hash and, for Int64/Text/Bytes, its bytes.
struct KeyProbe {
  uint32_t hash;
  uint32_t length;
  const uint8_t* bytes;
};

// Where a search ended: the matching node (or null), the link that points at
// it (or, when absent, the chain's last link, where a new node goes), and the
// node before it in the chain (null when the bucket slot is the link).
struct ChainSpot {
  Node* node;
  uint8_t* link;
  Node* previous;
};

// Prepares n raw bytes as a Text or Bytes key; false for none or too many.
inline bool MakeRawKeyProbe(const TableState& t, const void* data, uint32_t n, KeyProbe* probe) {
  if (!data || n == 0 || n > kMaxStoredLength) return false;
  probe->bytes = static_cast<const uint8_t*>(data);
  probe->length = n;
  probe->hash = HashData(t.useCrc32c, data, n);
  return true;
}

// Prepares the key held by the caller's variable; false for a key that can
// never be stored (empty or null Text or Bytes key).
inline bool MakeKeyProbe(const TableState& t, const void* key, KeyProbe* probe) {
  if (!key) return false;
  switch (t.keyKind) {
    case kKeyInt64:
      probe->hash = HashEightBytes(t.useCrc32c, key);
      probe->length = 8;
      probe->bytes = static_cast<const uint8_t*>(key);
      return true;
    case kKeyText: {
      const char* text = LoadAt<const char*>(key);
      uint32_t n = 0;
      probe->hash = HashTextWithLength(t.useCrc32c, text, &n);
      probe->length = n;
      probe->bytes = reinterpret_cast<const uint8_t*>(text);
      return n > 0 && n <= kMaxStoredLength;
    }
    case kKeyBytes: {
      const ByteString* b = LoadAt<const ByteString*>(key);
      return b && MakeRawKeyProbe(t, b->Bytes(), b->length, probe);
    }
    default:
      probe->hash = LoadAt<uint32_t>(key);
      probe->length = 0;
      probe->bytes = nullptr;
      return true;
  }
}

inline bool KeyMatches(const TableState& t, Node* n, const KeyProbe& k) {
  if (NodeHash(n) != k.hash) return false;
  switch (t.keyKind) {
    case kKeyInt32: return true;
    case kKeyInt64:
      return LoadAt<uint64_t>(NodeKey(n, t.valueSize)) == LoadAt<uint64_t>(k.bytes);
    default: {
      const uint8_t* area = NodeKey(n, t.valueSize);
      return LoadAt<uint32_t>(area) == k.length && EqualBytes(area + 4, k.bytes, k.length);
    }
  }
}

inline uint8_t* BucketLink(const TableState& t, uint32_t hash) {
  return reinterpret_cast<uint8_t*>(&t.buckets[hash & static_cast<uint32_t>(t.capacity - 1)]);
}

// Walks the key's chain; the first matching node is the entry.
inline ChainSpot FindSpot(const TableState& t, const KeyProbe& k) {
  uint8_t* link = BucketLink(t, k.hash);
  Node* previous = nullptr;
  Node* n = LoadLink(link);
  if (t.keyKind == kKeyInt32) {  // the common case: the hash is the whole key
    while (n && NodeHash(n) != k.hash) {
      previous = n;
      link = NextLink(n);
      n = LoadLink(link);
    }
    return {n, link, previous};
  }
  while (n) {
    if (KeyMatches(t, n, k)) return {n, link, previous};
    previous = n;
    link = NextLink(n);
    n = LoadLink(link);
  }
  return {nullptr, link, previous};
}

// The node of the caller's key, or null (also for a key never stored).
inline Node* FindNode(const TableState& t, const void* key) {
  KeyProbe k;
  return MakeKeyProbe(t, key, &k) ? FindSpot(t, k).node : nullptr;
}

// The node of an Int32 key, or null: the chain walk with nothing else.
inline Node* FindInt32(const TableState& t, uint32_t hash) {
  Node* n = t.buckets[hash & static_cast<uint32_t>(t.capacity - 1)];
  while (n && NodeHash(n) != hash) n = NodeNext(n);
  return n;
}

// Whether the Int32-key, word-value fast paths apply.
inline bool IsInt32WordTable(const TableState& t) { return t.keyKind == kKeyInt32 && IsWordValue(t.valueKind); }

// ==== Value slots ===========================================================

// Slot contents made ready before a node is touched, so that a failed
// allocation changes nothing.
struct PreparedValue {
  uint8_t slot[8];
};

// A value to compare stored values with. For Text and Bytes: the bytes and
// their count.
struct ValueProbe {
  const uint8_t* bytes;
  uint32_t length;
};

// Makes a value block of n bytes on the private heap; null when out of memory.
inline uint8_t* NewValueBlock(TableState& t, const uint8_t* bytes, uint32_t n) {
  auto* block = static_cast<uint8_t*>(TableAlloc(t, n + 4));
  if (!block) return nullptr;
  StoreAt<uint32_t>(block, n);
  std::memcpy(block + 4, bytes, n);
  return block;
}

// Prepares slot contents from the caller's value variable. With isData set
// (Text and Bytes values only) the variable holds a plain pointer to
// dataLength bytes. False when a block cannot be made; nothing is then held.
inline bool PrepareValue(TableState& t, const void* value, bool isData, int32_t dataLength, PreparedValue* out) {
  std::memset(out->slot, 0, sizeof out->slot);
  if (!value) return true;
  switch (t.valueKind) {
    case kValueText:
    case kValueBytes: {
      const void* source = LoadAt<const void*>(value);
      const uint8_t* bytes = nullptr;
      uint32_t n = 0;
      if (!source) return true;
      if (isData) {
        if (dataLength < 0) return false;
        bytes = static_cast<const uint8_t*>(source);
        n = static_cast<uint32_t>(dataLength);
      } else if (t.valueKind == kValueText) {
        bytes = static_cast<const uint8_t*>(source);
        n = LengthOfText(static_cast<const char*>(source));
      } else {
        auto* b = static_cast<const ByteString*>(source);
        bytes = b->Bytes();
        n = b->length;
      }
      if (n == 0) return true;
      if (n > kMaxStoredLength) return false;
      uint8_t* block = NewValueBlock(t, bytes, n);
      if (!block) return false;
      StoreAt<uint8_t*>(out->slot, block);
      return true;
    }
    case kValueObject: {
      void* object = LoadAt<void*>(value);
      void* stored = object ? t.valueHandler->Clone(static_cast<void* const*>(value)) : nullptr;
      StoreAt<void*>(out->slot, stored);
      return true;
    }
    default:
      std::memcpy(out->slot, value, static_cast<size_t>(t.valueSize));
      return true;
  }
}

inline void StoreValue(TableState& t, Node* n, const PreparedValue& v) {
  std::memcpy(NodeValue(n), v.slot, static_cast<size_t>(t.valueSize));
}

// Releases what a value slot owns: a value block or an object value.
inline void ReleaseValue(TableState& t, const uint8_t* slot) {
  if (IsBlockValue(t.valueKind)) {
    uint8_t* block = LoadAt<uint8_t*>(slot);
    if (block) TableFree(t, block, BlockLength(block) + 4);
  } else if (t.valueKind == kValueObject) {
    void* object = LoadAt<void*>(slot);
    if (object && t.valueHandler) t.valueHandler->Release(object);
  }
}

// Prepares the caller's value for comparing; false when it can never match
// (a null or empty Text or Bytes value).
inline bool MakeValueProbe(const TableState& t, const void* value, ValueProbe* v) {
  if (!value) return false;
  if (t.valueKind == kValueText) {
    const char* text = LoadAt<const char*>(value);
    v->bytes = reinterpret_cast<const uint8_t*>(text);
    v->length = LengthOfText(text);
    return v->length > 0;
  }
  if (t.valueKind == kValueBytes) {
    const ByteString* b = LoadAt<const ByteString*>(value);
    if (!b || b->length == 0) return false;
    v->bytes = b->Bytes();
    v->length = b->length;
    return true;
  }
  v->bytes = static_cast<const uint8_t*>(value);
  v->length = static_cast<uint32_t>(t.valueSize);
  return true;
}

// Whether a node's value equals the probe: words and 8-byte values bit for
// bit, floating-point numbers as numbers (NaN equals nothing, +0 equals -0),
// blocks by length and bytes. Object values are never compared.
inline bool ValueMatches(const TableState& t, Node* n, const ValueProbe& v) {
  const uint8_t* slot = NodeValue(n);
  switch (t.valueKind) {
    case kValueText:
    case kValueBytes: {
      const uint8_t* block = LoadAt<const uint8_t*>(slot);
      return block && BlockLength(block) == v.length && EqualBytes(BlockBytes(block), v.bytes, v.length);
    }
    case kValueFloat32: return LoadAt<float>(slot) == LoadAt<float>(v.bytes);
    case kValueFloat64: return LoadAt<double>(slot) == LoadAt<double>(v.bytes);
    case kValueInt64:
    case kValueDateTime: return LoadAt<uint64_t>(slot) == LoadAt<uint64_t>(v.bytes);
    case kValueObject: return false;
    default: return LoadAt<uint32_t>(slot) == LoadAt<uint32_t>(v.bytes);
  }
}

// ==== Adding and removing nodes =============================================

// Rebuilds the bucket array with newCapacity (a power of two) buckets.
void ResizeBuckets(TableState& t, int32_t newCapacity);

// Takes a node for key k (not linked yet), with hash, null next, key area
// and ordinal filled; null when out of memory.
inline Node* NewNode(TableState& t, const KeyProbe& k) {
  auto* n = static_cast<Node*>(TableAlloc(t, NodeSize(t, k.length)));
  if (!n) return nullptr;
  StoreAt<uint32_t>(Raw(n), k.hash);
  StoreLink(NextLink(n), nullptr);
  uint8_t* area = NodeKey(n, t.valueSize);
  switch (t.keyKind) {
    case kKeyInt64:
      std::memcpy(area, k.bytes, 8);
      break;
    case kKeyText:
      if (k.length > t.maxKeyLength) t.maxKeyLength = k.length;  // bounds the text scan's candidates
      StoreAt<uint32_t>(area, k.length);
      std::memcpy(area + 4, k.bytes, k.length);
      area[4 + k.length] = '\0';
      break;
    case kKeyBytes:
      StoreAt<uint32_t>(area, k.length);
      std::memcpy(area + 4, k.bytes, k.length);
      break;
    default:
      break;
  }
  if (t.keepOrder) SetNodeOrdinal(t, n, static_cast<uint32_t>(t.count));
  return n;
}

inline void FreeNode(TableState& t, Node* n) { TableFree(t, n, NodeSize(t, NodeKeyLength(t, n))); }

// A resize moves nodes between buckets: the cursor starts again.
inline void ResizeAndRewind(TableState& t, int32_t newCapacity) {
  const int32_t before = t.capacity;
  ResizeBuckets(t, newCapacity);
  if (t.capacity != before) {
    t.cursorBucket = 0;
    t.cursorNode = nullptr;
  }
}

// Links a prepared node at the end of its chain, counts it and grows the
// bucket array when the count passes the threshold.
inline void LinkNew(TableState& t, uint8_t* tailLink, Node* n) {
  StoreLink(tailLink, n);
  ++t.count;
  if (t.count > t.growThreshold && t.capacity < kMaxCapacity) ResizeAndRewind(t, t.capacity * 2);
}

// The insert family after its own key preparation: 1 added, 2 replaced, 3
// kept, 0 refused (out of memory).
inline int32_t InsertProbe(TableState& t, const KeyProbe& k, const void* value, bool valueIsData,
                           int32_t valueLength, int32_t keepExisting) {
  ChainSpot spot = FindSpot(t, k);
  if (spot.node) {
    if (keepExisting) return 3;
    PreparedValue v;
    if (!PrepareValue(t, value, valueIsData, valueLength, &v)) return 0;
    ReleaseValue(t, NodeValue(spot.node));
    StoreValue(t, spot.node, v);
    return 2;
  }
  Node* n = NewNode(t, k);
  if (!n) return 0;
  PreparedValue v;
  if (!PrepareValue(t, value, valueIsData, valueLength, &v)) {
    FreeNode(t, n);
    return 0;
  }
  StoreValue(t, n, v);
  LinkNew(t, spot.link, n);
  return 1;
}

// Removal's aftercare, inline in every removal as the shrink test runs on
// each. The cursor must never rest on a released node: step it back so that
// the walk goes on with the removed node's successor.
inline void StepCursorBack(TableState& t, Node* previous, uint32_t hash) {
  if (previous) {
    t.cursorNode = previous;
  } else {
    t.cursorNode = nullptr;
    t.cursorBucket = static_cast<int32_t>(hash & static_cast<uint32_t>(t.capacity - 1));
  }
}

// After a removal: a sparse array (capacity / count >= 8) halves once. An
// emptied table counts as sparse and halves like any other.
inline void ShrinkIfSparse(TableState& t) {
  if (!t.autoShrink || t.capacity <= kMinCapacity) return;
  if (t.count != 0 && t.capacity / t.count < 8) return;
  ResizeAndRewind(t, t.capacity / 2);
}

// The general paths of the hot operations, kept out of line so that their
// Int32 fast paths stay a handful of instructions: a long path keeps the
// processor from overlapping the memory misses of consecutive calls.
int32_t TryGetGeneral(TableState& t, const void* key, void* target);
int32_t InsertGeneral(TableState& t, const void* key, const void* value, int32_t keepExisting);
int32_t ContainsGeneral(TableState& t, const void* key);
int32_t RemoveGeneral(TableState& t, const void* key);

// ==== Handing keys and values out ===========================================

// A new NUL-terminated text of n bytes, or null (also when n is 0).
inline char* CallerText(TableState& t, const uint8_t* bytes, uint32_t n) {
  if (n == 0) return nullptr;
  char* text = static_cast<char*>(CallerAlloc(t, size_t{n} + 1, false));
  if (!text) return nullptr;
  std::memcpy(text, bytes, n);
  text[n] = '\0';
  return text;
}
// A new ByteString of n bytes, or null (also when n is 0).
inline ByteString* CallerByteString(TableState& t, const uint8_t* bytes, uint32_t n) {
  if (n == 0) return nullptr;
  auto* b = static_cast<ByteString*>(CallerAlloc(t, sizeof(ByteString) + n, false));
  if (!b) return nullptr;
  b->tag = 1;
  b->length = n;
  std::memcpy(b->Bytes(), bytes, n);
  return b;
}
// A caller copy of n stored bytes: a text when asText, else a ByteString.
inline void* CallerCopy(TableState& t, bool asText, const uint8_t* bytes, uint32_t n) {
  if (asText) return CallerText(t, bytes, n);
  return CallerByteString(t, bytes, n);
}
// A caller copy of a stored value block: a text or a ByteString.
inline void* CallerCopyOfBlock(TableState& t, const uint8_t* block) {
  if (!block) return nullptr;
  return CallerCopy(t, t.valueKind == kValueText, BlockBytes(block), BlockLength(block));
}

// A caller copy of a node's Text or Bytes key; null when out of memory.
inline void* KeyCopy(TableState& t, Node* n) {
  const uint8_t* area = NodeKey(n, t.valueSize);
  return CallerCopy(t, t.keyKind == kKeyText, area + 4, LoadAt<uint32_t>(area));
}

// Clone of a stored object, or Create() for a null one (a handler is set).
inline void* ObjectCopy(TableState& t, void* stored) {
  return stored ? t.valueHandler->Clone(&stored) : t.valueHandler->Create();
}

// Writes the node's key into the caller's key variable; a text or
// ByteString the variable held is freed first.
inline void KeyToVariable(TableState& t, Node* n, void* variable) {
  switch (t.keyKind) {
    case kKeyInt64:
      std::memcpy(variable, NodeKey(n, t.valueSize), 8);
      break;
    case kKeyText:
    case kKeyBytes:
      CallerFree(t, LoadAt<void*>(variable));
      StoreAt<void*>(variable, KeyCopy(t, n));
      break;
    default:
      StoreAt<uint32_t>(variable, NodeHash(n));
      break;
  }
}

// Writes the node's value into the caller's value variable (the rules of
// TryGet). Without a handler nothing can make a copy: an Object variable is
// left alone.
inline void ValueToVariable(TableState& t, Node* n, void* variable) {
  const uint8_t* slot = NodeValue(n);
  if (IsEightByteValue(t.valueKind)) {
    std::memcpy(variable, slot, 8);
  } else if (IsBlockValue(t.valueKind)) {
    CallerFree(t, LoadAt<void*>(variable));
    StoreAt<void*>(variable, CallerCopyOfBlock(t, SlotBlock(n)));
  } else if (t.valueKind == kValueObject) {
    if (!t.valueHandler) return;
    void* held = LoadAt<void*>(variable);
    if (held) t.valueHandler->Release(held);
    StoreAt<void*>(variable, ObjectCopy(t, LoadAt<void*>(slot)));
  } else {
    std::memcpy(variable, slot, 4);
  }
}

// Fills one array element with the node's key; false when out of memory.
inline bool KeyToElement(TableState& t, Node* n, uint8_t* element) {
  switch (t.keyKind) {
    case kKeyInt64:
      std::memcpy(element, NodeKey(n, t.valueSize), 8);
      return true;
    case kKeyText:
    case kKeyBytes: {
      void* copy = KeyCopy(t, n);
      StoreAt<void*>(element, copy);
      return copy != nullptr;
    }
    default:
      StoreAt<uint32_t>(element, NodeHash(n));
      return true;
  }
}

// Fills one array element with the node's value; false when out of memory.
inline bool ValueToElement(TableState& t, Node* n, uint8_t* element) {
  const uint8_t* slot = NodeValue(n);
  if (IsEightByteValue(t.valueKind)) {
    std::memcpy(element, slot, 8);
  } else if (IsBlockValue(t.valueKind)) {
    uint8_t* block = SlotBlock(n);
    void* copy = CallerCopyOfBlock(t, block);
    StoreAt<void*>(element, copy);
    return !block || copy;
  } else if (t.valueKind == kValueObject) {
    void* copy = t.valueHandler ? ObjectCopy(t, LoadAt<void*>(slot)) : nullptr;
    StoreAt<void*>(element, copy);
  } else {
    std::memcpy(element, slot, 4);
  }
  return true;
}

// What the elements of a caller array own.
enum class Elements { kPlain, kBlocks, kObjects };
inline Elements KeyElements(const TableState& t) {
  return IsTextOrBytesKey(t.keyKind) ? Elements::kBlocks : Elements::kPlain;
}
inline Elements ValueElements(const TableState& t) {
  if (IsBlockValue(t.valueKind)) return Elements::kBlocks;
  if (t.valueKind == kValueObject) return Elements::kObjects;
  return Elements::kPlain;
}

// Releases a caller array of any number of dimensions: word 0 is the number
// of dimensions d, then d sizes, then the elements (pointers for blocks and
// objects). Arrays made here have d = 1 and the element count as size.
void ReleaseArray(TableState& t, ResultArray* array, Elements elements);

// ==== The operations ========================================================
//
// One function a member of HashTable, with the member's name and meaning
// (hashtable.h), over the state. The hot four are here whole: their Int32
// fast paths inline into the members, their general paths stay out of line.
// The rest are in table.cpp (and Save and Load in image.cpp).

// The state of a new table: the heap routines and the hash family.
void SetUp(TableState& t);
int32_t Init(TableState& t, int32_t keyKind, int32_t valueKind, int32_t capacity, float loadFactor,
             int32_t autoShrink, int32_t directAlloc, int32_t keepOrder);
void Clear(TableState& t);
void ReleaseObjectValues(TableState& t);
void InitPool(TableState& t);
void* PoolAlloc(TableState& t, uint32_t size);
void PoolFree(TableState& t, void* address, uint32_t size);

int32_t InsertData(TableState& t, const void* key, int32_t keyLength, int32_t keyIsData, const void* value,
                   int32_t valueLength, int32_t valueIsData, int32_t keepExisting);
TypedValue Get(TableState& t, const void* key, int32_t* found);
int32_t FindKeysByValue(TableState& t, const void* value, ResultArray** result);

int32_t InsertAt(TableState& t, const void* key, const void* value, int32_t position, int32_t keepExisting);
int32_t PositionOf(TableState& t, const void* key);
int32_t EntryAt(TableState& t, int32_t position, void* key, void* value);
int32_t ApplyToValue(TableState& t, const void* key, const void* operand, int32_t op, void* result);

int32_t ContainsData(TableState& t, const void* data, int32_t length);
int32_t ContainsValue(TableState& t, const void* value);

int32_t KeysToArray(TableState& t, ResultArray** array);
int32_t ValuesToArray(TableState& t, ResultArray** array);
void ResetCursor(TableState& t);
int32_t Next(TableState& t, void* key, void* value);
int32_t GetObject(TableState& t, const void* key, void** object);
void SetValueHandler(TableState& t, ValueHandler* const* handler);

int32_t FindInTextFrom(TableState& t, const char* const* text, char** key, int32_t start, int32_t* length);

ByteString* Save(TableState& t);
int32_t Load(TableState& t, const ByteString* const* image);

int32_t ChainLengthHistogram(const TableState& t, int32_t* counts, int32_t size);

inline int32_t Insert(TableState& t, const void* key, const void* value, int32_t keepExisting) {
  if (!t.buckets) return 0;
  if (!IsInt32WordTable(t) || t.keepOrder || !key || !value)
    return InsertGeneral(t, key, value, keepExisting);
  const uint32_t hash = LoadAt<uint32_t>(key);
  uint8_t* link = BucketLink(t, hash);
  for (Node* n = LoadLink(link); n; n = LoadLink(link)) {
    if (NodeHash(n) == hash) {
      if (keepExisting) return 3;
      std::memcpy(NodeValue(n), value, 4);
      return 2;
    }
    link = NextLink(n);
  }
  auto* n = static_cast<Node*>(TableAlloc(t, static_cast<uint32_t>(kNodeHeaderSize) + 4));
  if (!n) return 0;
  StoreAt<uint32_t>(Raw(n), hash);
  StoreLink(NextLink(n), nullptr);
  std::memcpy(NodeValue(n), value, 4);
  LinkNew(t, link, n);
  return 1;
}


inline int32_t TryGet(TableState& t, const void* key, void* target) {
  if (!t.buckets) return 0;
  if (!IsInt32WordTable(t) || !key) return TryGetGeneral(t, key, target);
  Node* n = FindInt32(t, LoadAt<uint32_t>(key));
  if (!n) return 0;
  if (target) std::memcpy(target, NodeValue(n), 4);
  return 1;
}


inline int32_t Contains(TableState& t, const void* key) {
  if (!t.buckets) return 0;
  if (t.keyKind != kKeyInt32 || !key) return ContainsGeneral(t, key);
  return FindInt32(t, LoadAt<uint32_t>(key)) ? 1 : 0;
}


inline int32_t Remove(TableState& t, const void* key) {
  if (!t.buckets || t.count == 0) return 0;
  if (!IsInt32WordTable(t) || t.keepOrder || !key) return RemoveGeneral(t, key);
  const uint32_t hash = LoadAt<uint32_t>(key);
  uint8_t* link = BucketLink(t, hash);
  Node* previous = nullptr;
  Node* n = LoadLink(link);
  while (n && NodeHash(n) != hash) {
    previous = n;
    link = NextLink(n);
    n = LoadLink(link);
  }
  if (!n) return 0;
  StoreLink(link, NodeNext(n));
  if (t.cursorNode == n) StepCursorBack(t, previous, hash);
  TableFree(t, n, static_cast<uint32_t>(kNodeHeaderSize) + 4);
  --t.count;
  ShrinkIfSparse(t);
  return 1;
}

}  // namespace zarvik::detail
