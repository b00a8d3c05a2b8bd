// Saving a table into a TableImage and loading it back: Save and Load.
//
// TableImage: a ByteString (1, d, d bytes of image data), little-endian:
//
//   image data                          entry (key field, then value field)
//     int32  d          (offset 0)        Int32  4 bytes   Int64  8 bytes
//     int32  keyKind, valueKind           Text   uint32 L + 1, L bytes, NUL
//     int32  capacity                     Bytes  uint32 1, uint32 L, L bytes
//     float  loadFactor                   values: 4 or 8 bytes of the slot,
//     int32  autoShrink, directAlloc,       Text and Bytes as for keys (an
//            keepOrder, 0, 0                empty value: 1, NUL / 1, 0)
//     int32  n          (offset 40)
//     n entries         (offset 44)
//
// The image holds no addresses and no hashes: Load hashes every key again, so
// an image written by a process of either hash family loads in any other.
// Entries go out in bucket order, or in ordinal order for keepOrder tables.
//
// Load trusts nothing in the image: an entry that does not fit in it ends the
// load (what came before stays), and neither the saved capacity nor growth
// through a tiny load factor takes the bucket array beyond what the image size
// can justify, so a damaged image never costs a large allocation. Up to 2^20
// buckets are always justified: Save writes a 44-byte image for an empty table
// of any capacity, and every image of such a table must load at its own
// capacity so that saving it again gives the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "hashtable/table.h"

namespace zarvik::detail {

namespace {

constexpr uint32_t kImageHeaderSize = 44;
constexpr uint32_t kLoadCapacityFloor = uint32_t{1} << 20;

// Where an entry is written; each Put returns the byte after what it wrote.
uint8_t* PutWord(uint8_t* out, uint32_t v) {
  StoreAt<uint32_t>(out, v);
  return out + 4;
}
uint8_t* PutText(uint8_t* out, const uint8_t* bytes, uint32_t length) {
  out = PutWord(out, length + 1);
  if (length) std::memcpy(out, bytes, length);
  out[length] = 0;
  return out + length + 1;
}
uint8_t* PutBytes(uint8_t* out, const uint8_t* bytes, uint32_t length) {
  out = PutWord(out, 1);
  out = PutWord(out, length);
  if (length) std::memcpy(out, bytes, length);
  return out + length;
}

// Largest bucket count Load accepts for an image of `bytes` bytes: a bucket
// array of at most about 64 bytes per image byte (8 per byte in 32-bit), and
// never less than 2^20 buckets (8 MiB, 4 MiB in 32-bit).
uint32_t LoadCapacityLimit(uint32_t bytes) {
  uint64_t want = uint64_t{bytes} * 8;
  uint64_t limit = kLoadCapacityFloor;
  while (limit < want && limit < (uint64_t{1} << 30)) limit <<= 1;
  return static_cast<uint32_t>(limit);
}

// Reads one key or value field of the image at `at`, of `room` bytes, by kind.
// Fixed fields are given in place; Text fields as a pointer to their text,
// which runs to its first zero byte, anywhere inside the field (the length
// word alone says where the next field starts); Bytes fields as a pointer to
// their bytes and a length. Returns the field's size, 0 when it does not fit
// or a Text field holds no zero byte.
struct Field {
  const void* variable;  // what the insert family reads: the bytes or &pointer
  const uint8_t* pointer;
  int32_t length;        // Bytes fields only
  bool isData;
};

uint32_t ReadFixed(const uint8_t* at, uint32_t room, uint32_t size, Field* f) {
  if (room < size) return 0;
  f->variable = at;
  f->isData = false;
  f->length = 0;
  return size;
}

uint32_t ReadTextField(const uint8_t* at, uint32_t room, Field* f) {
  if (room < 4) return 0;
  uint32_t size = LoadAt<uint32_t>(at);
  if (size == 0 || size > room - 4 || !std::memchr(at + 4, 0, size)) return 0;
  f->pointer = at + 4;
  f->variable = &f->pointer;
  f->isData = false;
  f->length = 0;
  return 4 + size;
}

uint32_t ReadBytesField(const uint8_t* at, uint32_t room, Field* f) {
  if (room < 8) return 0;
  uint32_t length = LoadAt<uint32_t>(at + 4);
  if (length > room - 8) return 0;
  f->pointer = at + 8;
  f->variable = &f->pointer;
  f->isData = true;
  f->length = static_cast<int32_t>(length);
  return 8 + length;
}

enum class KeyShape { kInt32, kInt64, kText, kBytes };
enum class ValueShape { kWord, kEight, kText, kBytes };

// What Save reads of the table, for the writers below.
struct SaveView {
  Node* const* buckets;
  int32_t capacity;
  uint32_t entries;
  bool keepOrder;
  uint32_t header[11];
};

// Sizes and writes the entries of one shape of table; the shape is known at
// compile time so that the per-entry work is a few fixed moves.
template <KeyShape K, ValueShape V>
struct EntryWriter {
  static constexpr size_t kSlot = V == ValueShape::kWord ? 4 : V == ValueShape::kEight ? 8 : sizeof(void*);
  static constexpr bool kBlockValue = V == ValueShape::kText || V == ValueShape::kBytes;
  static constexpr bool kFixedKey = K == KeyShape::kInt32 || K == KeyShape::kInt64;
  static constexpr uint32_t kFixedKeySize = K == KeyShape::kInt64 ? 8 : 4;
  static constexpr uint32_t kFixedValueSize = V == ValueShape::kEight ? 8 : 4;

  static const uint8_t* Key(Node* n) { return NodeValue(n) + kSlot; }
  static const uint8_t* Block(Node* n) { return LoadAt<const uint8_t*>(NodeValue(n)); }

  static uint64_t KeySize(Node* n) {
    if constexpr (K == KeyShape::kText) return 4 + uint64_t{LoadAt<uint32_t>(Key(n))} + 1;
    else if constexpr (K == KeyShape::kBytes) return 8 + uint64_t{LoadAt<uint32_t>(Key(n))};
    else return kFixedKeySize;
  }
  static uint64_t ValueSize(Node* n) {
    if constexpr (kBlockValue) {
      const uint8_t* block = Block(n);
      uint64_t length = block ? BlockLength(block) : 0;
      return V == ValueShape::kText ? 4 + length + 1 : 8 + length;
    } else {
      return kFixedValueSize;
    }
  }

  static uint8_t* Put(uint8_t* out, Node* n) {
    const uint8_t* key = Key(n);
    if constexpr (K == KeyShape::kText) {
      out = PutText(out, key + 4, LoadAt<uint32_t>(key));
    } else if constexpr (K == KeyShape::kBytes) {
      out = PutBytes(out, key + 4, LoadAt<uint32_t>(key));
    } else if constexpr (K == KeyShape::kInt64) {
      std::memcpy(out, key, 8);
      out += 8;
    } else {
      out = PutWord(out, NodeHash(n));
    }
    if constexpr (kBlockValue) {
      const uint8_t* block = Block(n);
      const uint8_t* bytes = block ? BlockBytes(block) : nullptr;
      const uint32_t length = block ? BlockLength(block) : 0;
      out = V == ValueShape::kText ? PutText(out, bytes, length) : PutBytes(out, bytes, length);
    } else {
      std::memcpy(out, NodeValue(n), kFixedValueSize);
      out += kFixedValueSize;
    }
    return out;
  }

  // A new image: header and entries, in bucket order or (keepOrder) by
  // ordinal; null when out of memory or too large for a 32-bit size.
  static ByteString* Save(TableState& t, SaveView& view) {
    // Chains are scattered over the heap: every walk fetches ahead.
    constexpr int32_t kAhead = 8;         // nodes ahead in a scratch array
    constexpr int32_t kBucketAhead = 16;  // buckets ahead (many hold no node)
    const uint32_t entries = view.entries;
    const bool direct = kFixedKey && !kBlockValue && !view.keepOrder;
    uint64_t total = kImageHeaderSize;
    Node** nodes = nullptr;  // scratch: the nodes in image order
    if (direct) {
      total += uint64_t{entries} * (kFixedKeySize + kFixedValueSize);
    } else if (entries) {
      nodes = static_cast<Node**>(CallerAlloc(t, size_t{entries} * sizeof(Node*), true));
      if (!nodes) return nullptr;
      uint32_t next = 0;
      for (int32_t b = 0; b < view.capacity; ++b) {
        if (b + kBucketAhead < view.capacity) Prefetch(view.buckets[b + kBucketAhead]);
        for (Node* n = view.buckets[b]; n; n = NodeNext(n)) {
          const uint32_t index = view.keepOrder ? NodeOrdinal(t, n) : next++;
          if (index < entries) nodes[index] = n;
          total += KeySize(n);
        }
      }
      for (uint32_t i = 0; i < entries; ++i) {
        if constexpr (kBlockValue) {
          if (i + kAhead < entries && nodes[i + kAhead]) Prefetch(Block(nodes[i + kAhead]));
        }
        total += nodes[i] ? ValueSize(nodes[i]) : 0;
      }
    }
    if (total > 0x7FFFFFFFu - sizeof(ByteString)) {
      CallerFree(t, nodes);
      return nullptr;
    }
    const uint32_t d = static_cast<uint32_t>(total);
    // Every byte is written below, so the block needs no zero-fill.
    auto* image = static_cast<ByteString*>(CallerAlloc(t, sizeof(ByteString) + d, false));
    if (!image) {
      CallerFree(t, nodes);
      return nullptr;
    }
    image->tag = 1;
    image->length = d;
    uint8_t* out = image->Bytes();
    view.header[0] = d;
    for (uint32_t word : view.header) out = PutWord(out, word);
    if (direct) {
      for (int32_t b = 0; b < view.capacity; ++b) {
        if (b + kBucketAhead < view.capacity) Prefetch(view.buckets[b + kBucketAhead]);
        for (Node* n = view.buckets[b]; n; n = NodeNext(n)) out = Put(out, n);
      }
    } else {
      for (uint32_t i = 0; i < entries; ++i) {
        if (i + kAhead < entries && nodes[i + kAhead]) {
          Prefetch(nodes[i + kAhead]);
          if constexpr (kBlockValue) Prefetch(Block(nodes[i + kAhead / 2]));
        }
        if (nodes[i]) out = Put(out, nodes[i]);
      }
    }
    // Only a table with broken ordinals leaves a gap; it reads as zeros.
    uint8_t* end = image->Bytes() + d;
    if (out < end) std::memset(out, 0, static_cast<size_t>(end - out));
    CallerFree(t, nodes);
    return image;
  }
};

template <KeyShape K>
ByteString* SaveWithKey(TableState& t, SaveView& view, int32_t valueKind) {
  switch (valueKind) {
    case kValueText: return EntryWriter<K, ValueShape::kText>::Save(t, view);
    case kValueBytes: return EntryWriter<K, ValueShape::kBytes>::Save(t, view);
    default:
      if (IsEightByteValue(valueKind)) return EntryWriter<K, ValueShape::kEight>::Save(t, view);
      return EntryWriter<K, ValueShape::kWord>::Save(t, view);
  }
}

}  // namespace

ByteString* Save(TableState& t) {
  if (!t.heap || !t.buckets || t.valueKind == kValueObject) return nullptr;
  SaveView view{t.buckets,
                t.capacity,
                static_cast<uint32_t>(t.count),
                t.keepOrder != 0,
                {0, static_cast<uint32_t>(t.keyKind), static_cast<uint32_t>(t.valueKind),
                 static_cast<uint32_t>(t.capacity), LoadAt<uint32_t>(&t.loadFactor),
                 static_cast<uint32_t>(t.autoShrink), static_cast<uint32_t>(t.directAlloc),
                 static_cast<uint32_t>(t.keepOrder), 0, 0, static_cast<uint32_t>(t.count)}};
  switch (t.keyKind) {
    case kKeyInt64: return SaveWithKey<KeyShape::kInt64>(t, view, t.valueKind);
    case kKeyText: return SaveWithKey<KeyShape::kText>(t, view, t.valueKind);
    case kKeyBytes: return SaveWithKey<KeyShape::kBytes>(t, view, t.valueKind);
    default: return SaveWithKey<KeyShape::kInt32>(t, view, t.valueKind);
  }
}

int32_t Load(TableState& t, const ByteString* const* imageVariable) {
  if (!imageVariable || !*imageVariable) return 0;
  const ByteString* image = *imageVariable;
  const int32_t length = static_cast<int32_t>(image->length);
  const uint8_t* data = image->Bytes();
  if (length < static_cast<int32_t>(kImageHeaderSize)) return 0;
  if (length < LoadAt<int32_t>(data)) return 0;
  const uint32_t end = static_cast<uint32_t>(length);

  const uint32_t capacityLimit = LoadCapacityLimit(end);
  int32_t savedCapacity = LoadAt<int32_t>(data + 12);
  if (savedCapacity > 0 && static_cast<uint32_t>(savedCapacity) > capacityLimit)
    savedCapacity = static_cast<int32_t>(capacityLimit);
  if (!Init(t, LoadAt<int32_t>(data + 4), LoadAt<int32_t>(data + 8), savedCapacity, LoadAt<float>(data + 16),
            LoadAt<int32_t>(data + 20), LoadAt<int32_t>(data + 24), LoadAt<int32_t>(data + 28)))
    return 0;

  // An object value cannot come out of bytes: such an image loads no entries.
  if (t.valueKind == kValueObject) return 1;

  const int32_t entries = LoadAt<int32_t>(data + 40);
  uint32_t at = kImageHeaderSize;
  // The entries come in at the image's capacity, as they were saved, even
  // where the count is past the threshold: a tiny load factor grows one
  // doubling per insert, and a shrink after a removal halves the threshold.
  // No table reaches 2 * capacity + 32 entries that way (only one whose
  // growth ran out of memory), so only such an image grows here.
  const int32_t loadCapacity = t.capacity;
  const int32_t loadThreshold = t.growThreshold;
  t.growThreshold = std::max<int32_t>(t.growThreshold, static_cast<int32_t>(std::min<int64_t>(
                                                       int64_t{2} * t.capacity + 32, INT32_MAX)));
  bool growthHeld = false;
  int32_t heldThreshold = 0;
  for (int32_t i = 0; i < entries; ++i) {
    Field key{}, value{};
    uint32_t keySize = 0;
    switch (t.keyKind) {
      case kKeyText: keySize = ReadTextField(data + at, end - at, &key); break;
      case kKeyBytes: keySize = ReadBytesField(data + at, end - at, &key); break;
      case kKeyInt64: keySize = ReadFixed(data + at, end - at, 8, &key); break;
      default: keySize = ReadFixed(data + at, end - at, 4, &key); break;
    }
    if (keySize == 0) break;
    const uint32_t valueAt = at + keySize;
    uint32_t valueFieldSize = 0;
    switch (t.valueKind) {
      case kValueText: valueFieldSize = ReadTextField(data + valueAt, end - valueAt, &value); break;
      case kValueBytes: valueFieldSize = ReadBytesField(data + valueAt, end - valueAt, &value); break;
      default:
        valueFieldSize = ReadFixed(data + valueAt, end - valueAt, static_cast<uint32_t>(t.valueSize), &value);
        break;
    }
    if (valueFieldSize == 0) break;

    // The bucket array stops growing where the image size no longer
    // justifies it; the entries still all come in, on longer chains.
    if (!growthHeld && static_cast<uint32_t>(t.capacity) >= capacityLimit) {
      heldThreshold = t.capacity == loadCapacity ? loadThreshold : t.growThreshold;
      t.growThreshold = INT32_MAX;
      growthHeld = true;
    }
    InsertData(t, key.variable, key.length, key.isData ? 1 : 0, value.variable, value.length,
               value.isData ? 1 : 0, 0);
    at = valueAt + valueFieldSize;
  }
  if (growthHeld) t.growThreshold = heldThreshold;
  else if (t.capacity == loadCapacity) t.growThreshold = loadThreshold;
  return 1;
}

}  // namespace zarvik::detail
