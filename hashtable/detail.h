// Internal toolkit of the hash table, shared by every file that implements its
// operations: heap binding, node layout accessors, key search, value storage
// and release, growth, and blocks handed to callers. See hashtable.cpp for the
// picture of the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hashtable/block_pool.h"
#include "hashtable/hashing.h"
#include "hashtable/hashtable.h"

#if defined(__GNUC__)
#define ZARVIK_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define ZARVIK_NOINLINE __declspec(noinline)
#else
#define ZARVIK_NOINLINE
#endif

namespace zarvik::detail {

// ---- Heap binding --------------------------------------------------------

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
void BindHeapFunctions();

// A growable private heap without locking; null on failure.
void* CreatePrivateHeap();
// Frees the heap with every block in it.
void DestroyPrivateHeap(void* heap);

// ---- Kinds and limits ----------------------------------------------------

constexpr int32_t kMinCapacity = 16;
constexpr int32_t kMaxCapacityLog2 = 30;
constexpr int32_t kMaxCapacity = int32_t{1} << kMaxCapacityLog2;
// Longest key or value a node or block may hold, so sizes stay in 32 bits.
constexpr uint32_t kMaxStoredLength = 0x7FFFFF00u;

// A hint to fetch memory that a walk will reach soon.
inline void Prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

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

// Size of a node's value slot: 8 for the 8-byte kinds, a pointer for the
// block and object kinds, else 4 (all 4 except the 8-byte kinds in 32-bit).
inline int32_t ValueSlotSize(int32_t valueKind) {
  if (IsEightByteValue(valueKind)) return 8;
  if (IsBlockValue(valueKind) || valueKind == kValueObject) return static_cast<int32_t>(sizeof(void*));
  return 4;
}

// ---- Node layout ---------------------------------------------------------
//
// Node (packed, no gaps; fields read with memcpy since nothing is aligned):
//   uint32_t hash; Node* next; value[valueSize]; key area; [int32_t ordinal]

constexpr size_t kNodeNextOffset = 4;
constexpr size_t kNodeHeaderSize = 4 + sizeof(void*);
#if defined(__i386__) || defined(_M_IX86)
static_assert(kNodeHeaderSize == 8, "32-bit node header is hash + next");
#endif

template <class T>
inline T LoadAt(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void StoreAt(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

inline uint8_t* Raw(Node* n) { return reinterpret_cast<uint8_t*>(n); }
inline const uint8_t* Raw(const Node* n) { return reinterpret_cast<const uint8_t*>(n); }

inline uint32_t NodeHash(const Node* n) { return LoadAt<uint32_t>(n); }
// A link is the address of a chain pointer: a bucket slot or a node's next field.
inline uint8_t* NextLink(Node* n) { return Raw(n) + kNodeNextOffset; }
inline Node* LoadLink(const uint8_t* link) { return LoadAt<Node*>(link); }
inline void StoreLink(uint8_t* link, Node* n) { StoreAt<Node*>(link, n); }
inline Node* NodeNext(const Node* n) { return LoadAt<Node*>(Raw(n) + kNodeNextOffset); }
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

// Slot contents made ready before a node is touched, so that a failed
// allocation changes nothing.
struct PreparedValue {
  uint8_t slot[8];
};

// The helpers below need the table's private fields.
struct TableAccess {
  // ---- Blocks on the private heap ----
  static void* AllocBlock(HashTable& t, uint32_t size) {
    if (t.directAlloc) return t.allocFn(t.heap, 0, size);
    return PoolTake(t.pool, t.heap, t.allocFn, size);
  }
  static void FreeBlock(HashTable& t, void* block, uint32_t size) {
    if (!block) return;
    if (t.directAlloc) {
      t.freeFn(t.heap, 0, block);
      return;
    }
    PoolGive(t.pool, t.heap, t.freeFn, block, size);
  }

  // ---- Blocks handed to the caller (process heap) ----
  static void* CallerAlloc(HashTable& t, size_t size, bool zero) {
    return t.allocFn(t.processHeap, zero ? kHeapZeroMemory : 0, size);
  }
  static void CallerFree(HashTable& t, void* block) {
    if (block) t.freeFn(t.processHeap, 0, block);
  }
  static void* CallerReAlloc(HashTable& t, void* block, size_t size) {
    return t.reallocFn(t.processHeap, kHeapZeroMemory, block, size);
  }
  // A new NUL-terminated text of n bytes, or null (also when n is 0).
  static char* CallerText(HashTable& t, const uint8_t* bytes, uint32_t n) {
    if (n == 0) return nullptr;
    char* text = static_cast<char*>(CallerAlloc(t, size_t{n} + 1, false));
    if (!text) return nullptr;
    std::memcpy(text, bytes, n);
    text[n] = '\0';
    return text;
  }
  // A new ByteString of n bytes, or null (also when n is 0).
  static ByteString* CallerByteString(HashTable& t, const uint8_t* bytes, uint32_t n) {
    if (n == 0) return nullptr;
    auto* b = static_cast<ByteString*>(CallerAlloc(t, sizeof(ByteString) + n, false));
    if (!b) return nullptr;
    b->tag = 1;
    b->length = n;
    std::memcpy(b->Bytes(), bytes, n);
    return b;
  }
  // A caller copy of a stored value block: a text or a ByteString.
  static void* CallerCopyOfBlock(HashTable& t, const uint8_t* block) {
    if (!block) return nullptr;
    if (t.valueKind == kValueText) return CallerText(t, BlockBytes(block), BlockLength(block));
    return CallerByteString(t, BlockBytes(block), BlockLength(block));
  }

  // ---- Keys ----
  // Prepares the key held by the caller's variable; false for a key that can
  // never be stored (empty or null Text or Bytes key).
  static bool MakeProbe(HashTable& t, const void* key, KeyProbe* probe) {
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
        if (!b || b->length == 0 || b->length > kMaxStoredLength) return false;
        probe->length = b->length;
        probe->bytes = b->Bytes();
        probe->hash = HashData(t.useCrc32c, probe->bytes, probe->length);
        return true;
      }
      default:
        probe->hash = LoadAt<uint32_t>(key);
        probe->length = 0;
        probe->bytes = nullptr;
        return true;
    }
  }
  // Prepares n raw bytes as a Text or Bytes key.
  static bool MakeRawProbe(HashTable& t, const void* data, uint32_t n, KeyProbe* probe) {
    if (!data || n == 0 || n > kMaxStoredLength) return false;
    probe->bytes = static_cast<const uint8_t*>(data);
    probe->length = n;
    probe->hash = HashData(t.useCrc32c, data, n);
    return true;
  }

  static bool KeyMatches(HashTable& t, Node* n, const KeyProbe& k) {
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

  static uint8_t* BucketLink(HashTable& t, uint32_t hash) {
    return reinterpret_cast<uint8_t*>(&t.buckets[hash & static_cast<uint32_t>(t.capacity - 1)]);
  }

  // Walks the key's chain; the first matching node is the entry.
  static ChainSpot Find(HashTable& t, const KeyProbe& k) {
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

  // The node of an Int32 key, or null: the chain walk with nothing else.
  static Node* FindInt32(HashTable& t, uint32_t hash) {
    Node* n = t.buckets[hash & static_cast<uint32_t>(t.capacity - 1)];
    while (n && NodeHash(n) != hash) n = NodeNext(n);
    return n;
  }

  // Whether the Int32-key, word-value fast paths apply.
  static bool IsInt32WordTable(const HashTable& t) {
    return t.keyKind == kKeyInt32 && IsWordValue(t.valueKind);
  }

  // The general paths of the hot operations, kept out of line so that their
  // Int32 fast paths stay a handful of instructions: a long path keeps the
  // processor from overlapping the memory misses of consecutive calls.
  static int32_t TryGetGeneral(HashTable& t, const void* key, void* target);
  static int32_t InsertGeneral(HashTable& t, const void* key, const void* value, int32_t keepExisting);
  static int32_t ContainsGeneral(HashTable& t, const void* key);
  static int32_t RemoveGeneral(HashTable& t, const void* key);

  // Removal's aftercare: the cursor off the removed node, and the shrink test.
  static void StepCursorBack(HashTable& t, Node* previous, uint32_t hash);
  static void ShrinkIfSparse(HashTable& t);

  // Stored key length of a Text or Bytes node (0 for the number kinds).
  static uint32_t NodeKeyLength(HashTable& t, Node* n) {
    return IsTextOrBytesKey(t.keyKind) ? LoadAt<uint32_t>(NodeKey(n, t.valueSize)) : 0;
  }
  static uint32_t NodeSize(HashTable& t, uint32_t keyLength) {
    return static_cast<uint32_t>(kNodeHeaderSize) + static_cast<uint32_t>(t.valueSize) +
           KeyAreaSize(t.keyKind, keyLength) + (t.keepOrder ? 4u : 0u);
  }
  static uint8_t* NodeOrdinal(HashTable& t, Node* n) {
    return NodeKey(n, t.valueSize) + KeyAreaSize(t.keyKind, NodeKeyLength(t, n));
  }

  // Takes a node for key k (not linked yet), with hash, null next, key area
  // and ordinal filled; null when out of memory.
  static Node* NewNode(HashTable& t, const KeyProbe& k) {
    auto* n = static_cast<Node*>(AllocBlock(t, NodeSize(t, k.length)));
    if (!n) return nullptr;
    StoreAt<uint32_t>(Raw(n), k.hash);
    StoreLink(NextLink(n), nullptr);
    uint8_t* area = NodeKey(n, t.valueSize);
    switch (t.keyKind) {
      case kKeyInt64:
        std::memcpy(area, k.bytes, 8);
        break;
      case kKeyText:
        if (k.length > t.maxKeyLength) t.maxKeyLength = k.length;
        else if (k.length < t.minKeyLength) t.minKeyLength = k.length;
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
    if (t.keepOrder) StoreAt<int32_t>(NodeOrdinal(t, n), t.count);
    return n;
  }

  static void FreeNode(HashTable& t, Node* n) {
    FreeBlock(t, n, NodeSize(t, NodeKeyLength(t, n)));
  }

  // ---- Values ----
  // Makes a value block of n bytes on the private heap; null when out of memory.
  static uint8_t* NewValueBlock(HashTable& t, const uint8_t* bytes, uint32_t n) {
    auto* block = static_cast<uint8_t*>(AllocBlock(t, n + 4));
    if (!block) return nullptr;
    StoreAt<uint32_t>(block, n);
    std::memcpy(block + 4, bytes, n);
    return block;
  }

  // Prepares slot contents from the caller's value variable. With isData set
  // (Text and Bytes values only) the variable holds a plain pointer to
  // dataLength bytes. False when a block cannot be made; nothing is then held.
  static bool PrepareValue(HashTable& t, const void* value, bool isData, int32_t dataLength,
                           PreparedValue* out) {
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

  // Gives back what a prepared value holds (when its node could not be made).
  static void DiscardPrepared(HashTable& t, const PreparedValue& v) {
    ReleaseSlot(t, v.slot);
  }

  // Releases what a value slot owns: a value block or an object value.
  static void ReleaseSlot(HashTable& t, const uint8_t* slot) {
    if (IsBlockValue(t.valueKind)) {
      uint8_t* block = LoadAt<uint8_t*>(slot);
      if (block) FreeBlock(t, block, BlockLength(block) + 4);
    } else if (t.valueKind == kValueObject) {
      void* object = LoadAt<void*>(slot);
      if (object && t.valueHandler) t.valueHandler->Release(object);
    }
  }

  static void StorePrepared(HashTable& t, Node* n, const PreparedValue& v) {
    std::memcpy(NodeValue(n), v.slot, static_cast<size_t>(t.valueSize));
  }

  // Stored value block of a Text or Bytes slot, or null.
  static uint8_t* SlotBlock(Node* n) { return LoadAt<uint8_t*>(NodeValue(n)); }

  // ---- Comparing values ----
  // A value to compare stored values with. For Text and Bytes: the bytes and
  // their count; false when it can never match (null or empty).
  struct ValueProbe {
    const uint8_t* bytes;
    uint32_t length;
  };
  static bool MakeValueProbe(HashTable& t, const void* value, ValueProbe* v) {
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
  static bool ValueMatches(HashTable& t, Node* n, const ValueProbe& v) {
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

  // ---- Caller arrays ----
  // Element width of a key array: 8 for Int64 keys, a pointer for Text and
  // Bytes keys, else 4.
  static size_t KeyElementSize(HashTable& t) {
    if (t.keyKind == kKeyInt64) return 8;
    if (IsTextOrBytesKey(t.keyKind)) return sizeof(void*);
    return 4;
  }
  // Frees a caller array: its Text or Bytes elements (when ownsBlocks) over
  // all its dimensions, then the block. Word 0 is the number of dimensions d,
  // then d sizes, then the elements (arrays made here have d = 1).
  static void ReleaseCallerArray(HashTable& t, ResultArray* array, bool ownsBlocks) {
    if (!array) return;
    if (ownsBlocks) {
      auto* words = reinterpret_cast<uint32_t*>(array);
      uint32_t dims = words[0];
      uint64_t elements = dims ? 1 : 0;
      for (uint32_t d = 0; d < dims; ++d) elements *= words[1 + d];
      uint8_t* first = reinterpret_cast<uint8_t*>(words + 1 + dims);
      for (uint64_t i = 0; i < elements; ++i) CallerFree(t, LoadAt<void*>(first + i * sizeof(void*)));
    }
    CallerFree(t, array);
  }

  // ---- Adding ----
  // Links a prepared node at the end of its chain, counts it and grows the
  // bucket array when the count passes the threshold.
  static void LinkNew(HashTable& t, uint8_t* tailLink, Node* n) {
    StoreLink(tailLink, n);
    ++t.count;
    if (t.count > t.growThreshold && t.capacity < kMaxCapacity) {
      int32_t before = t.capacity;
      t.Resize(t.capacity * 2);
      if (t.capacity != before) {
        t.cursorBucket = 0;
        t.cursorNode = nullptr;
      }
    }
  }

  // The insert family after its own key preparation: 1 added, 2 replaced, 3
  // kept, 0 refused (out of memory).
  static int32_t InsertProbe(HashTable& t, const KeyProbe& k, const void* value, bool valueIsData,
                             int32_t valueLength, int32_t keepExisting) {
    ChainSpot spot = Find(t, k);
    if (spot.node) {
      if (keepExisting) return 3;
      PreparedValue v;
      if (!PrepareValue(t, value, valueIsData, valueLength, &v)) return 0;
      ReleaseSlot(t, NodeValue(spot.node));
      StorePrepared(t, spot.node, v);
      return 2;
    }
    Node* n = NewNode(t, k);
    if (!n) return 0;
    PreparedValue v;
    if (!PrepareValue(t, value, valueIsData, valueLength, &v)) {
      FreeNode(t, n);
      return 0;
    }
    StorePrepared(t, n, v);
    LinkNew(t, spot.link, n);
    return 1;
  }
};

}  // namespace zarvik::detail
