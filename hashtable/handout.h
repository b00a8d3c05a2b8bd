// Handing keys and values out of a table: caller copies of stored texts and
// byte strings, writing them into caller variables and caller arrays, and
// releasing the arrays a caller passes back in. Internal header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hashtable/hashtable.h"
#include "hashtable/heap_blocks.h"
#include "hashtable/node_layout.h"

namespace zarvik::detail {

struct HandOut {
  // ---- Caller copies ----
  // A new NUL-terminated text of n bytes, or null (also when n is 0).
  static char* CallerText(TableState& t, const uint8_t* bytes, uint32_t n) {
    if (n == 0) return nullptr;
    char* text = static_cast<char*>(HeapBlocks::CallerAlloc(t, size_t{n} + 1, false));
    if (!text) return nullptr;
    std::memcpy(text, bytes, n);
    text[n] = '\0';
    return text;
  }
  // A new ByteString of n bytes, or null (also when n is 0).
  static ByteString* CallerByteString(TableState& t, const uint8_t* bytes, uint32_t n) {
    if (n == 0) return nullptr;
    auto* b = static_cast<ByteString*>(HeapBlocks::CallerAlloc(t, sizeof(ByteString) + n, false));
    if (!b) return nullptr;
    b->tag = 1;
    b->length = n;
    std::memcpy(b->Bytes(), bytes, n);
    return b;
  }
  // A caller copy of a stored value block: a text or a ByteString.
  static void* CallerCopyOfBlock(TableState& t, const uint8_t* block) {
    if (!block) return nullptr;
    if (t.valueKind == kValueText) return CallerText(t, BlockBytes(block), BlockLength(block));
    return CallerByteString(t, BlockBytes(block), BlockLength(block));
  }

  // A caller copy of a node's Text or Bytes key; null when out of memory.
  static void* KeyCopy(TableState& t, Node* n) {
    const uint8_t* area = NodeKey(n, t.valueSize);
    uint32_t length = LoadAt<uint32_t>(area);
    if (t.keyKind == kKeyText) return CallerText(t, area + 4, length);
    return CallerByteString(t, area + 4, length);
  }

  // Clone of a stored object, or Create() for a null one (a handler is set).
  static void* ObjectCopy(TableState& t, void* stored) {
    return stored ? t.valueHandler->Clone(&stored) : t.valueHandler->Create();
  }

  // ---- Into caller variables ----
  // Writes the node's key into the caller's key variable; a text or
  // ByteString the variable held is freed first.
  static void KeyToVariable(TableState& t, Node* n, void* variable) {
    switch (t.keyKind) {
      case kKeyInt64:
        std::memcpy(variable, NodeKey(n, t.valueSize), 8);
        break;
      case kKeyText:
      case kKeyBytes:
        HeapBlocks::CallerFree(t, LoadAt<void*>(variable));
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
  static void ValueToVariable(TableState& t, Node* n, void* variable) {
    const uint8_t* slot = NodeValue(n);
    if (IsEightByteValue(t.valueKind)) {
      std::memcpy(variable, slot, 8);
    } else if (IsBlockValue(t.valueKind)) {
      HeapBlocks::CallerFree(t, LoadAt<void*>(variable));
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

  // ---- Into caller arrays ----
  // Fills one array element with the node's key; false when out of memory.
  static bool KeyToElement(TableState& t, Node* n, uint8_t* element) {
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
  static bool ValueToElement(TableState& t, Node* n, uint8_t* element) {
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
  static Elements KeyElements(const TableState& t) {
    return IsTextOrBytesKey(t.keyKind) ? Elements::kBlocks : Elements::kPlain;
  }
  static Elements ValueElements(const TableState& t) {
    if (IsBlockValue(t.valueKind)) return Elements::kBlocks;
    if (t.valueKind == kValueObject) return Elements::kObjects;
    return Elements::kPlain;
  }

  // Releases a caller array of any number of dimensions: word 0 is the number
  // of dimensions d, then d sizes, then the elements (pointers for blocks and
  // objects). Arrays made here have d = 1 and the element count as size.
  static void ReleaseArray(TableState& t, ResultArray* array, Elements elements) {
    if (!array) return;
    if (elements != Elements::kPlain) {
      auto* words = reinterpret_cast<uint32_t*>(array);
      uint32_t dims = words[0];
      uint64_t total = dims ? 1 : 0;
      for (uint32_t d = 0; d < dims; ++d) total *= words[1 + d];
      const uint8_t* first = reinterpret_cast<const uint8_t*>(words + 1 + dims);
      for (uint64_t i = 0; i < total; ++i) {
        void* element = LoadAt<void*>(first + i * sizeof(void*));
        if (!element) continue;
        if (elements == Elements::kBlocks) HeapBlocks::CallerFree(t, element);
        else if (t.valueHandler) t.valueHandler->Release(element);
      }
    }
    HeapBlocks::CallerFree(t, array);
  }

  // Hands out the keys (or values) of every node into a new one-dimensional
  // array stored in *variable: by ordinal on keepOrder tables, else in bucket
  // order. Out of memory leaves *variable null and gives 0.
  template <class Fill>
  static int32_t Export(TableState& t, ResultArray** variable, size_t elementSize, Elements kind, Fill fill) {
    uint32_t n = static_cast<uint32_t>(t.count);
    auto* array = static_cast<ResultArray*>(
        HeapBlocks::CallerAlloc(t, sizeof(ResultArray) + size_t{n} * elementSize, true));
    if (!array) return 0;
    array->tag = 1;
    array->count = n;
    uint8_t* first = static_cast<uint8_t*>(array->Elements());
    uint32_t next = 0;
    bool ok = true;
    if (t.buckets) {
      Nodes::ForEach(t, [&](Node* node) {
        uint32_t index = t.keepOrder ? Nodes::Ordinal(t, node) : next++;
        if (!ok || index >= n) return;
        ok = fill(node, first + size_t{index} * elementSize);
      });
    }
    if (!ok) {
      ReleaseArray(t, array, kind);
      return 0;
    }
    *variable = array;
    return static_cast<int32_t>(n);
  }
};

}  // namespace zarvik::detail
