// The table's memory layout as the running program sees it: the sizes it asks
// its heap for (bucket array, pool state, node of every key and value shape)
// and the bytes of stored nodes. The 32-bit figures are those of the node and
// page formats; a 64-bit build widens every pointer field (a node's `next`, a
// bucket, the pointer value slots, the page and pool links), and each case
// says what that changes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hashtable/block_pool.h"
#include "hashtable/caller_blocks.h"
#include "hashtable/hashtable.h"
#include "hashtable/table.h"
#include "table_peer.h"

namespace zarvik {
namespace {

constexpr bool k32 = sizeof(void*) == 4;

// Heap routines that pass through and note the size of every allocation.
struct RecordingHeap {
  static inline std::vector<size_t> sizes;
  static void* ZARVIK_HEAP_API Alloc(void* heap, uint32_t flags, size_t size) {
    sizes.push_back(size);
    return detail::gHeapFunctions.alloc(heap, flags, size);
  }
  static void* ZARVIK_HEAP_API ReAlloc(void* heap, uint32_t flags, void* block, size_t size) {
    sizes.push_back(size);
    return detail::gHeapFunctions.realloc(heap, flags, block, size);
  }
  static uint8_t ZARVIK_HEAP_API Free(void* heap, uint32_t flags, void* block) {
    return detail::gHeapFunctions.free(heap, flags, block);
  }
  static void Use(HashTable& t) {
    sizes.clear();
    Peer::SetHeapRoutines(t, &Alloc, &Free, &ReAlloc);
  }
};

TEST(HashTableLayout, BucketsAreOnePointerEach) {
  // 32-bit: a bucket is 4 bytes, so 16 buckets ask for 64 bytes and the first
  // growth for 128. A 64-bit bucket holds an 8-byte pointer.
  const size_t bucket = k32 ? 4 : 8;
  HashTable t;
  RecordingHeap::Use(t);
  ASSERT_EQ(t.Init(kKeyInt32, kValueInt32, 16, 0.75f, 1, 1), 1);  // direct: no pool state in the way
  ASSERT_EQ(RecordingHeap::sizes.size(), 1u);
  EXPECT_EQ(RecordingHeap::sizes[0], 16 * bucket);
  RecordingHeap::sizes.clear();
  for (int32_t k = 0; k < 13; ++k) ASSERT_EQ(t.Insert(&k, &k), 1);  // the 13th grows the array
  ASSERT_EQ(t.GetCapacity(), 32);
  ASSERT_EQ(RecordingHeap::sizes.size(), 14u);  // 13 nodes and one bucket array
  EXPECT_EQ(RecordingHeap::sizes[13], 32 * bucket);
}

TEST(HashTableLayout, PoolStateIsThirtySixClassesACountAndACache) {
  // 32-bit: 36 records of six 32-bit fields, the count and the cache pointer:
  // 36 x 24 + 4 + 4 = 872 bytes. 64-bit: the two list heads of a record are
  // 8 bytes (32-byte records) and the cache pointer is 8-aligned.
  HashTable t;
  RecordingHeap::Use(t);
  ASSERT_EQ(t.Init(), 1);
  ASSERT_EQ(RecordingHeap::sizes.size(), 2u);  // bucket array, pool state
  EXPECT_EQ(RecordingHeap::sizes[1], k32 ? 872u : 1168u);
  EXPECT_EQ(sizeof(detail::SizeClass), k32 ? 24u : 32u);
  // Page header: next, backLink, dataStart, used, summary.
  EXPECT_EQ(sizeof(detail::PoolPage), k32 ? 20u : 32u);
}

// A key or value as the caller hands it: a number's bytes, or a text or byte
// string's contents.
struct Side {
  int32_t kind;
  std::string content;
};

struct CallerVariable {
  explicit CallerVariable(const Side& s) {
    if (s.kind == kKeyText || s.kind == kValueText) {  // 10 for both
      pointer = s.content.c_str();
      address = &pointer;
    } else if (s.kind == kKeyBytes || s.kind == kValueBytes) {  // 11 for both
      owned = MakeByteString(s.content.data(), static_cast<uint32_t>(s.content.size()));
      pointer = owned.get();
      address = &pointer;
    } else {
      std::memset(number, 0, sizeof number);
      std::memcpy(number, s.content.data(), std::min(s.content.size(), sizeof number));
      address = number;
    }
  }
  uint8_t number[8];
  UniqueByteString owned;
  const void* pointer = nullptr;
  const void* address = nullptr;
};

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}
std::string Le64(uint64_t v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}

TEST(HashTableLayout, NodesOfEveryShape) {
  // Node: hash, next, the value slot, the key area, the ordinal. The 32-bit
  // size is 8 + slot + key area (+ 4); in 64-bit builds `next` and the
  // pointer slots of Text, Bytes and Object values are 8 bytes.
  const size_t next = sizeof(void*);
  const size_t pointerSlot = sizeof(void*);
  struct Case {
    const char* name;
    Side key, value;
    int32_t keepOrder;
    size_t node32;
    size_t node64;
    std::string afterNext;  // the node's bytes after `next`: value slot, key area, ordinal
  } cases[] = {
      {"Int32 -> Int32", {3, Le32(7)}, {3, Le32(9)}, 0, 12, 16, Le32(9)},
      {"Int32 -> Int32, ordered", {3, Le32(7)}, {3, Le32(9)}, 1, 16, 20, Le32(9) + Le32(0)},
      {"Int32 -> Int64", {3, Le32(7)}, {4, Le64(0x0102030405060708ull)}, 0, 16, 20,
       Le64(0x0102030405060708ull)},
      {"Int64 -> Int32", {4, Le64(0x1122334455667788ull)}, {3, Le32(9)}, 0, 20, 24,
       Le32(9) + Le64(0x1122334455667788ull)},
      {"Text -> Int32", {10, "abc"}, {3, Le32(9)}, 0, 20, 24, Le32(9) + Le32(3) + "abc" + std::string(1, '\0')},
      {"Text -> Int32, ordered", {10, "abc"}, {3, Le32(9)}, 1, 24, 28,
       Le32(9) + Le32(3) + "abc" + std::string(1, '\0') + Le32(0)},
      {"Bytes -> Int16", {11, std::string("\0\x01", 2)}, {2, Le32(0xFFFF8001u)}, 0, 18, 22,
       Le32(0xFFFF8001u) + Le32(2) + std::string("\0\x01", 2)},
      {"Int32 -> Float64", {3, Le32(7)}, {6, Le64(0x400C000000000000ull)}, 0, 16, 20,
       Le64(0x400C000000000000ull)},
      {"Int32 -> empty Text", {3, Le32(7)}, {10, ""}, 0, 12, 20, std::string(pointerSlot, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HashTable t;
    RecordingHeap::Use(t);
    ASSERT_EQ(t.Init(c.key.kind, c.value.kind, 16, 0.75f, 1, 1, c.keepOrder), 1);
    RecordingHeap::sizes.clear();
    CallerVariable key(c.key), value(c.value);
    ASSERT_EQ(t.Insert(key.address, value.address), 1);
    ASSERT_EQ(RecordingHeap::sizes.size(), 1u);
    const size_t size = RecordingHeap::sizes[0];
    EXPECT_EQ(size, k32 ? c.node32 : c.node64);
    ASSERT_EQ(size, 4 + next + c.afterNext.size());
    std::vector<detail::Node*> nodes = Peer::Nodes(t);
    ASSERT_EQ(nodes.size(), 1u);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(nodes[0]);
    if (c.key.kind == kKeyInt32) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw), 4), c.key.content);
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 4), next), std::string(next, '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 4 + next), c.afterNext.size()), c.afterNext);
  }
}

TEST(HashTableLayout, TextValueIsAPointerToALengthAndTheBytes) {
  // The slot holds a pointer (4 bytes in 32-bit) to a block of the length
  // and the bytes without NUL: 4 + 5 bytes for "hello" in every build.
  HashTable t;
  RecordingHeap::Use(t);
  ASSERT_EQ(t.Init(kKeyInt32, kValueText, 16, 0.75f, 1, 1), 1);
  RecordingHeap::sizes.clear();
  int32_t key = 7;
  const char* hello = "hello";
  ASSERT_EQ(t.Insert(&key, &hello), 1);
  ASSERT_EQ(RecordingHeap::sizes.size(), 2u);
  EXPECT_EQ(RecordingHeap::sizes[0] + RecordingHeap::sizes[1], (k32 ? 12u : 20u) + 9u);
  detail::Node* node = Peer::Nodes(t).at(0);
  const uint8_t* block = detail::LoadAt<const uint8_t*>(reinterpret_cast<uint8_t*>(node) + 4 + sizeof(void*));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), 9), Le32(5) + "hello");
}

}  // namespace
}  // namespace zarvik
