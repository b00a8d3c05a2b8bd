// Finding a key: preparing the caller's key for search (its hash and bytes)
// and walking its chain. Internal header.
#pragma once

#include <cstdint>

#include "hashtable/hashing.h"
#include "hashtable/hashtable.h"
#include "hashtable/node_layout.h"

namespace zarvik::detail {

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

struct KeySearch {
  // Prepares the key held by the caller's variable; false for a key that can
  // never be stored (empty or null Text or Bytes key).
  static bool MakeProbe(const TableState& t, const void* key, KeyProbe* probe) {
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
  static bool MakeRawProbe(const TableState& t, const void* data, uint32_t n, KeyProbe* probe) {
    if (!data || n == 0 || n > kMaxStoredLength) return false;
    probe->bytes = static_cast<const uint8_t*>(data);
    probe->length = n;
    probe->hash = HashData(t.useCrc32c, data, n);
    return true;
  }

  static bool KeyMatches(const TableState& t, Node* n, const KeyProbe& k) {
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

  static uint8_t* BucketLink(const TableState& t, uint32_t hash) {
    return reinterpret_cast<uint8_t*>(&t.buckets[hash & static_cast<uint32_t>(t.capacity - 1)]);
  }

  // Walks the key's chain; the first matching node is the entry.
  static ChainSpot Find(const TableState& t, const KeyProbe& k) {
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
  static Node* FindNode(const TableState& t, const void* key) {
    KeyProbe k;
    return MakeProbe(t, key, &k) ? Find(t, k).node : nullptr;
  }

  // The node of an Int32 key, or null: the chain walk with nothing else.
  static Node* FindInt32(const TableState& t, uint32_t hash) {
    Node* n = t.buckets[hash & static_cast<uint32_t>(t.capacity - 1)];
    while (n && NodeHash(n) != hash) n = NodeNext(n);
    return n;
  }

  // Whether the Int32-key, word-value fast paths apply.
  static bool IsInt32WordTable(const TableState& t) {
    return t.keyKind == kKeyInt32 && IsWordValue(t.valueKind);
  }
};

}  // namespace zarvik::detail
