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
// can justify, so a damaged image never costs a large allocation.
#include <cstdint>
#include <cstring>

#include "hashtable/handout.h"
#include "hashtable/hashtable.h"

namespace zarvik {

using detail::HandOut;
using detail::LoadAt;
using detail::Node;
using detail::StoreAt;
using detail::TableAccess;

namespace {

constexpr uint32_t kImageHeaderSize = 44;
constexpr uint32_t kLoadCapacityFloor = uint32_t{1} << 16;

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
// never less than 2^16 buckets.
uint32_t LoadCapacityLimit(uint32_t bytes) {
  uint64_t want = uint64_t{bytes} * 8;
  uint64_t limit = kLoadCapacityFloor;
  while (limit < want && limit < (uint64_t{1} << 30)) limit <<= 1;
  return static_cast<uint32_t>(limit);
}

// Reads one key or value field of the image at `at`, of `room` bytes, by kind.
// Fixed fields are given in place; Text fields as a pointer to their text
// (whose last byte must be its NUL); Bytes fields as a pointer to their bytes
// and a length. Returns the field's size, 0 when it does not fit.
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
  if (size == 0 || size > room - 4 || at[4 + size - 1] != 0) return 0;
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

}  // namespace

ByteString* HashTable::Save() {
  if (!heap || !buckets || valueKind == kValueObject) return nullptr;
  const bool textKey = keyKind == kKeyText, bytesKey = keyKind == kKeyBytes;
  const bool textValue = valueKind == kValueText, bytesValue = valueKind == kValueBytes;
  const uint32_t keySize = keyKind == kKeyInt64 ? 8 : 4;
  const uint32_t slotSize = static_cast<uint32_t>(valueSize);
  const bool fixedEntries = !textKey && !bytesKey && !textValue && !bytesValue;
  const uint32_t entries = static_cast<uint32_t>(count);

  auto entrySize = [&](Node* n) -> uint64_t {
    uint64_t size = 0;
    if (textKey) size += 4 + uint64_t{TableAccess::NodeKeyLength(*this, n)} + 1;
    else if (bytesKey) size += 8 + uint64_t{TableAccess::NodeKeyLength(*this, n)};
    else size += keySize;
    const uint8_t* block = detail::IsBlockValue(valueKind) ? TableAccess::SlotBlock(n) : nullptr;
    uint32_t valueLength = block ? detail::BlockLength(block) : 0;
    if (textValue) size += 4 + uint64_t{valueLength} + 1;
    else if (bytesValue) size += 8 + uint64_t{valueLength};
    else size += slotSize;
    return size;
  };

  // First pass: the image size, and for keepOrder tables the nodes by ordinal
  // (a scratch table on the caller's heap, freed before returning).
  Node** byOrdinal = nullptr;
  if (keepOrder && entries) {
    byOrdinal = static_cast<Node**>(TableAccess::CallerAlloc(*this, size_t{entries} * sizeof(Node*), true));
    if (!byOrdinal) return nullptr;
  }
  uint64_t total = kImageHeaderSize;
  if (fixedEntries) total += uint64_t{entries} * (keySize + slotSize);
  if (!fixedEntries || byOrdinal) {
    HandOut::ForEachNode(*this, [&](Node* n) {
      if (!fixedEntries) total += entrySize(n);
      if (byOrdinal) {
        uint32_t o = HandOut::Ordinal(*this, n);
        if (o < entries) byOrdinal[o] = n;
      }
    });
  }
  if (total > 0x7FFFFFFFu - sizeof(ByteString)) {
    TableAccess::CallerFree(*this, byOrdinal);
    return nullptr;
  }
  const uint32_t d = static_cast<uint32_t>(total);
  auto* image = static_cast<ByteString*>(TableAccess::CallerAlloc(*this, sizeof(ByteString) + d, true));
  if (!image) {
    TableAccess::CallerFree(*this, byOrdinal);
    return nullptr;
  }
  image->tag = 1;
  image->length = d;

  uint8_t* out = image->Bytes();
  const uint32_t header[11] = {d,
                               static_cast<uint32_t>(keyKind),
                               static_cast<uint32_t>(valueKind),
                               static_cast<uint32_t>(capacity),
                               LoadAt<uint32_t>(&loadFactor),
                               static_cast<uint32_t>(autoShrink),
                               static_cast<uint32_t>(directAlloc),
                               static_cast<uint32_t>(keepOrder),
                               0,
                               0,
                               entries};
  for (uint32_t word : header) out = PutWord(out, word);

  auto put = [&](Node* n) {
    const uint8_t* area = detail::NodeKey(n, valueSize);
    if (textKey) out = PutText(out, area + 4, LoadAt<uint32_t>(area));
    else if (bytesKey) out = PutBytes(out, area + 4, LoadAt<uint32_t>(area));
    else if (keySize == 8) out = static_cast<uint8_t*>(std::memcpy(out, area, 8)) + 8;
    else out = PutWord(out, detail::NodeHash(n));
    const uint8_t* slot = detail::NodeValue(n);
    if (textValue || bytesValue) {
      const uint8_t* block = LoadAt<const uint8_t*>(slot);
      const uint8_t* bytes = block ? detail::BlockBytes(block) : nullptr;
      uint32_t length = block ? detail::BlockLength(block) : 0;
      out = textValue ? PutText(out, bytes, length) : PutBytes(out, bytes, length);
    } else {
      std::memcpy(out, slot, slotSize);
      out += slotSize;
    }
  };

  // Second pass: the entries.
  if (byOrdinal) {
    for (uint32_t o = 0; o < entries; ++o)
      if (byOrdinal[o]) put(byOrdinal[o]);
  } else {
    // Chains are short and scattered over the heap: fetch the heads a few
    // buckets ahead while writing the current ones.
    constexpr int32_t kAhead = 8;
    for (int32_t b = 0; b < capacity; ++b) {
#if defined(__GNUC__)
      if (b + kAhead < capacity) __builtin_prefetch(buckets[b + kAhead]);
#endif
      for (Node* n = buckets[b]; n; n = detail::NodeNext(n)) put(n);
    }
  }
  TableAccess::CallerFree(*this, byOrdinal);
  return image;
}

int32_t HashTable::Load(const ByteString* const* imageVariable) {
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
  if (!Init(LoadAt<int32_t>(data + 4), LoadAt<int32_t>(data + 8), savedCapacity, LoadAt<float>(data + 16),
            LoadAt<int32_t>(data + 20), LoadAt<int32_t>(data + 24), LoadAt<int32_t>(data + 28)))
    return 0;

  // An object value cannot come out of bytes: such an image loads no entries.
  if (valueKind == kValueObject) return 1;

  const int32_t entries = LoadAt<int32_t>(data + 40);
  uint32_t at = kImageHeaderSize;
  bool growthHeld = false;
  int32_t heldThreshold = 0;
  for (int32_t i = 0; i < entries; ++i) {
    Field key{}, value{};
    uint32_t keySize = 0;
    switch (keyKind) {
      case kKeyText: keySize = ReadTextField(data + at, end - at, &key); break;
      case kKeyBytes: keySize = ReadBytesField(data + at, end - at, &key); break;
      case kKeyInt64: keySize = ReadFixed(data + at, end - at, 8, &key); break;
      default: keySize = ReadFixed(data + at, end - at, 4, &key); break;
    }
    if (keySize == 0) break;
    const uint32_t valueAt = at + keySize;
    uint32_t valueFieldSize = 0;
    switch (valueKind) {
      case kValueText: valueFieldSize = ReadTextField(data + valueAt, end - valueAt, &value); break;
      case kValueBytes: valueFieldSize = ReadBytesField(data + valueAt, end - valueAt, &value); break;
      default:
        valueFieldSize = ReadFixed(data + valueAt, end - valueAt, static_cast<uint32_t>(valueSize), &value);
        break;
    }
    if (valueFieldSize == 0) break;

    // The bucket array stops growing where the image size no longer
    // justifies it; the entries still all come in, on longer chains.
    if (!growthHeld && static_cast<uint32_t>(capacity) >= capacityLimit) {
      heldThreshold = growThreshold;
      growThreshold = INT32_MAX;
      growthHeld = true;
    }
    InsertData(key.variable, key.length, key.isData ? 1 : 0, value.variable, value.length,
               value.isData ? 1 : 0);
    at = valueAt + valueFieldSize;
  }
  if (growthHeld) growThreshold = heldThreshold;
  return 1;
}

}  // namespace zarvik
