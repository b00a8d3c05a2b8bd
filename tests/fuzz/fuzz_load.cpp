// libFuzzer target for HashTable::Load: any bytes as the data of a TableImage.
// Load must never read past the image nor crash; a table it built must save,
// and that image must load back into the same table (at the same capacity up
// to 2^20 buckets, and then byte for byte). Text tables also search the input as a text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hashtable/caller_blocks.h"
#include "hashtable/hashtable.h"

using namespace zarvik;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Walks the table with the cursor and returns how many entries it handed out.
int32_t CountByCursor(HashTable& t) {
  t.ResetCursor();
  int32_t n = 0;
  int64_t wide[2] = {0, 0};
  void* keyVar = nullptr;
  void* valueVar = nullptr;
  const bool blockKey = t.GetKeyKind() == kKeyText || t.GetKeyKind() == kKeyBytes;
  const bool blockValue = t.GetValueKind() == kValueText || t.GetValueKind() == kValueBytes;
  while (t.Next(blockKey ? static_cast<void*>(&keyVar) : &wide[0],
                blockValue ? static_cast<void*>(&valueVar) : &wide[1]))
    ++n;
  FreeCallerBlock(keyVar);
  FreeCallerBlock(valueVar);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // The ByteString around the input, in a block of exactly its size.
  auto* block = static_cast<ByteString*>(std::malloc(sizeof(ByteString) + size));
  if (!block) return 0;
  block->tag = 1;
  block->length = static_cast<uint32_t>(size);
  if (size) std::memcpy(block->Bytes(), data, size);
  // Any image may ask for 2^20 buckets, and here such an input runs about
  // 150 ms against well under 1 ms for a small table. Only one input length
  // in 64 (44 more than a multiple of 64, as the empty image) keeps a
  // capacity above 2^16, so the fuzzer still reaches large arrays and the cap
  // without spending its time there.
  if (size >= 16 && size % 64 != 44) {
    uint32_t capacity = 0;
    std::memcpy(&capacity, block->Bytes() + 12, 4);
    if (capacity > (1u << 16) && capacity < 0x80000000u) {
      capacity = 1u << 16;
      std::memcpy(block->Bytes() + 12, &capacity, 4);
    }
  }
  const ByteString* image = block;

  HashTable table;
  int32_t loaded = table.Load(&image);
  if (size < 44) Check(loaded == 0);
  if (loaded) {
    Check(table.GetCount() == CountByCursor(table));
    UniqueByteString saved(table.Save());
    if (table.GetValueKind() == kValueObject) {
      Check(!saved);
    } else if (saved) {
      Check(saved.get()->length >= 44);
      HashTable again;
      const ByteString* savedImage = saved.get();
      Check(again.Load(&savedImage) == 1);
      Check(again.GetCount() == table.GetCount());
      Check(again.GetKeyKind() == table.GetKeyKind() && again.GetValueKind() == table.GetValueKind());
      // Up to 2^20 buckets an image always loads at its own capacity.
      if (table.GetCapacity() <= (1 << 20)) Check(again.GetCapacity() == table.GetCapacity());
      if (again.GetCapacity() == table.GetCapacity()) {
        UniqueByteString resaved(again.Save());
        Check(resaved && resaved.get()->length == saved.get()->length &&
              std::memcmp(resaved.get()->Bytes(), saved.get()->Bytes(), saved.get()->length) == 0);
      }
    }
    if (table.GetKeyKind() == kKeyText) {
      std::vector<char> text(data, data + size);
      text.push_back('\0');
      const char* p = text.data();
      char* key = nullptr;
      int32_t length = -5;
      int32_t at = table.FindInTextFrom(&p, &key, static_cast<int32_t>(size / 3), &length);
      if (at > 0) Check(key && length > 0 && std::memcmp(p + at - 1, key, static_cast<size_t>(length)) == 0);
      else Check(!key && length == -5);
      FreeCallerBlock(key);
    }
  }
  std::free(block);
  return 0;
}
