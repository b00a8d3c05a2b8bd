// A node's value slot: making its contents from the caller's value variable,
// releasing what it owns, and comparing it with a value. Internal header.
#pragma once

#include <cstdint>
#include <cstring>

#include "hashtable/hashing.h"
#include "hashtable/hashtable.h"
#include "hashtable/heap_blocks.h"
#include "hashtable/node_layout.h"

namespace zarvik::detail {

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

struct ValueSlots {
  // Makes a value block of n bytes on the private heap; null when out of memory.
  static uint8_t* NewBlock(TableState& t, const uint8_t* bytes, uint32_t n) {
    auto* block = static_cast<uint8_t*>(HeapBlocks::Alloc(t, n + 4));
    if (!block) return nullptr;
    StoreAt<uint32_t>(block, n);
    std::memcpy(block + 4, bytes, n);
    return block;
  }

  // Prepares slot contents from the caller's value variable. With isData set
  // (Text and Bytes values only) the variable holds a plain pointer to
  // dataLength bytes. False when a block cannot be made; nothing is then held.
  static bool Prepare(TableState& t, const void* value, bool isData, int32_t dataLength, PreparedValue* out) {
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
        uint8_t* block = NewBlock(t, bytes, n);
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

  static void Store(TableState& t, Node* n, const PreparedValue& v) {
    std::memcpy(NodeValue(n), v.slot, static_cast<size_t>(t.valueSize));
  }

  // Releases what a value slot owns: a value block or an object value.
  static void Release(TableState& t, const uint8_t* slot) {
    if (IsBlockValue(t.valueKind)) {
      uint8_t* block = LoadAt<uint8_t*>(slot);
      if (block) HeapBlocks::Free(t, block, BlockLength(block) + 4);
    } else if (t.valueKind == kValueObject) {
      void* object = LoadAt<void*>(slot);
      if (object && t.valueHandler) t.valueHandler->Release(object);
    }
  }

  // Prepares the caller's value for comparing; false when it can never match
  // (a null or empty Text or Bytes value).
  static bool MakeProbe(const TableState& t, const void* value, ValueProbe* v) {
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
  static bool Matches(const TableState& t, Node* n, const ValueProbe& v) {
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
};

}  // namespace zarvik::detail
