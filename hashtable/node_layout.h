// The bytes of a node and of a value block, the kinds' sizes, and walks over
// every node. Internal header; the picture of the layout is in hashtable.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hashtable/hashtable.h"

#if defined(__GNUC__)
#define ZARVIK_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define ZARVIK_NOINLINE __declspec(noinline)
#else
#define ZARVIK_NOINLINE
#endif

namespace zarvik::detail {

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

// Stored value block of a Text or Bytes slot, or null.
inline uint8_t* SlotBlock(Node* n) { return LoadAt<uint8_t*>(NodeValue(n)); }

// The parts of a node whose place depends on the table's kinds, and walks
// over every node.
struct Nodes {
  // Stored key length of a Text or Bytes node (0 for the number kinds).
  static uint32_t KeyLength(const TableState& t, Node* n) {
    return IsTextOrBytesKey(t.keyKind) ? LoadAt<uint32_t>(NodeKey(n, t.valueSize)) : 0;
  }
  static uint32_t Size(const TableState& t, uint32_t keyLength) {
    return static_cast<uint32_t>(kNodeHeaderSize) + static_cast<uint32_t>(t.valueSize) +
           KeyAreaSize(t.keyKind, keyLength) + (t.keepOrder ? 4u : 0u);
  }
  static uint8_t* OrdinalField(const TableState& t, Node* n) {
    return NodeKey(n, t.valueSize) + KeyAreaSize(t.keyKind, KeyLength(t, n));
  }
  static uint32_t Ordinal(const TableState& t, Node* n) { return LoadAt<uint32_t>(OrdinalField(t, n)); }
  static void SetOrdinal(const TableState& t, Node* n, uint32_t o) { StoreAt<uint32_t>(OrdinalField(t, n), o); }

  // Visits every node in bucket order, each chain from its head.
  template <class F>
  static void ForEach(const TableState& t, F&& visit) {
    for (int32_t b = 0; b < t.capacity; ++b)
      for (Node* n = t.buckets[b]; n; n = NodeNext(n)) visit(n);
  }

  // Visits nodes in bucket order until visit returns true; gives that node,
  // or null when the walk ran to the end.
  template <class F>
  static Node* WalkUntil(const TableState& t, F&& visit) {
    for (int32_t b = 0; b < t.capacity; ++b)
      for (Node* n = t.buckets[b]; n; n = NodeNext(n))
        if (visit(n)) return n;
    return nullptr;
  }
};

}  // namespace zarvik::detail
