// Writes the seed corpus of the Load fuzz target: the image data of small
// tables of every key kind and every value kind that can be saved, with and
// without keepOrder, plus an empty table, tables of 2^20 buckets and Text
// fields that end early. With --large it writes instead images of nearly
// 1 MiB, one per key kind, for the fuzz run with large inputs (made afresh
// for each run, never committed).
//   make_fuzz_corpus DIR
//   make_fuzz_corpus --large DIR
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "hashtable/caller_blocks.h"
#include "hashtable/hashtable.h"

using namespace zarvik;

namespace {

// Caller variables for entry i of a table of the given kinds.
struct Entry {
  int64_t number = 0;
  std::string text;
  UniqueByteString bytes;
  const void* textVariable = nullptr;
};

void MakeKey(int32_t kind, int i, Entry& e) {
  e.number = 1000 + i * 17;
  e.text = "key" + std::string(static_cast<size_t>(i), '\xB0') + std::to_string(i);
  if (kind == kKeyText) e.textVariable = e.text.c_str();
  if (kind == kKeyBytes) {
    std::string raw = e.text + std::string(1, '\0') + "x";
    e.bytes = MakeByteString(raw.data(), static_cast<uint32_t>(raw.size()));
    e.textVariable = e.bytes.get();
  }
}

void MakeValue(int32_t kind, int i, Entry& e) {
  switch (kind) {
    case kValueFloat32: {
      float f = 0.5f * static_cast<float>(i) - 1.0f;
      std::memcpy(&e.number, &f, 4);
      break;
    }
    case kValueFloat64: {
      double d = 0.25 * i - 3.0;
      std::memcpy(&e.number, &d, 8);
      break;
    }
    default: e.number = -7 + i * 1000003; break;
  }
  e.text = i == 1 ? std::string() : "value " + std::to_string(i);  // one empty value
  if (kind == kValueText) e.textVariable = e.text.c_str();
  if (kind == kValueBytes) {
    e.bytes = MakeByteString(e.text.data(), static_cast<uint32_t>(e.text.size()));
    e.textVariable = e.bytes.get();
  }
}

const void* Variable(bool blockKind, Entry& e) {
  return blockKind ? static_cast<const void*>(&e.textVariable) : &e.number;
}

bool WriteImage(const std::string& path, HashTable& t) {
  UniqueByteString image(t.Save());
  if (!image) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(image.get()->Bytes(), 1, image.get()->length, f) == image.get()->length;
  return std::fclose(f) == 0 && ok;
}

// A Text-to-Text image written by hand: two entries whose key and value
// fields carry bytes after their text's zero, then a plain one.
bool WriteEarlyZeroImage(const std::string& path) {
  std::string data;
  auto word = [&data](uint32_t v) { data.append(reinterpret_cast<const char*>(&v), 4); };
  auto text = [&](const std::string& field) {
    word(static_cast<uint32_t>(field.size()));
    data += field;
  };
  for (uint32_t v : {0u, 10u, 10u, 16u, 0x3F400000u, 1u, 0u, 0u, 0u, 0u, 3u}) word(v);
  text(std::string("ab\0xyz", 6));
  text(std::string("v1\0\0!", 5));
  text(std::string("cd\0", 3));
  text(std::string("w\0tail", 6));
  text(std::string("ef\0", 3));
  text(std::string("x\0", 2));
  const uint32_t size = static_cast<uint32_t>(data.size());
  std::memcpy(&data[0], &size, 4);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

// Images just under the fuzz target's 1 MiB limit: Int32 -> Int32, Int64 ->
// Float64, Text -> Text in order, Bytes -> Bytes, with entries made as for
// the small seeds (a key i of the Text and Bytes kinds holds i % 16 bytes
// 0xB0, so the text scan meets double-byte characters).
int WriteLargeImages(const std::string& dir) {
  struct Shape {
    int32_t keyKind, valueKind, keepOrder;
  };
  const Shape shapes[] = {{kKeyInt32, kValueInt32, 0}, {kKeyInt64, kValueFloat64, 0},
                          {kKeyText, kValueText, 1}, {kKeyBytes, kValueBytes, 0}};
  constexpr size_t kBudget = 1000000;  // bytes of entries, below 2^20 with the header
  for (const Shape& s : shapes) {
    HashTable t;
    if (!t.Init(s.keyKind, s.valueKind, 16, 0.75f, 1, 0, s.keepOrder)) return 1;
    const bool blockKey = s.keyKind == kKeyText || s.keyKind == kKeyBytes;
    const bool blockValue = s.valueKind == kValueText || s.valueKind == kValueBytes;
    size_t bytes = 0;
    for (int i = 0; bytes < kBudget; ++i) {
      Entry key, value;
      MakeKey(s.keyKind, i % 16, key);
      key.text += "-" + std::to_string(i);
      if (s.keyKind == kKeyText) key.textVariable = key.text.c_str();
      if (s.keyKind == kKeyBytes) {
        key.bytes = MakeByteString(key.text.data(), static_cast<uint32_t>(key.text.size()));
        key.textVariable = key.bytes.get();
      }
      key.number = int64_t{i} * 2654435761;
      MakeValue(s.valueKind, i, value);
      if (t.Insert(Variable(blockKey, key), Variable(blockValue, value)) != 1) return 1;
      bytes += blockKey ? 9 + key.text.size() : s.keyKind == kKeyInt64 ? 8 : 4;
      bytes += blockValue ? 9 + value.text.size() : s.valueKind == kValueFloat64 ? 8 : 4;
    }
    const std::string name = dir + "/large_k" + std::to_string(s.keyKind) + "_v" + std::to_string(s.valueKind) +
                             (s.keepOrder ? "_ordered" : "");
    if (!WriteImage(name, t)) return 1;
  }
  std::printf("%zu large images written to %s\n", std::size(shapes), dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--large") return WriteLargeImages(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s [--large] DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int32_t keyKinds[] = {kKeyInt32, kKeyInt64, kKeyText, kKeyBytes};
  const int32_t valueKinds[] = {kValueInt16, kValueInt32,    kValueInt64, kValueFloat32, kValueFloat64,
                                kValueBool,  kValueDateTime, kValueText,  kValueBytes};
  int written = 0;
  for (int32_t keyKind : keyKinds) {
    for (int32_t valueKind : valueKinds) {
      for (int32_t keepOrder = 0; keepOrder <= 1; ++keepOrder) {
        HashTable t;
        if (!t.Init(keyKind, valueKind, 16, 0.75f, 1, keepOrder, keepOrder)) return 1;
        for (int i = 0; i < 4; ++i) {
          Entry key, value;
          MakeKey(keyKind, i, key);
          MakeValue(valueKind, i, value);
          const bool blockKey = keyKind == kKeyText || keyKind == kKeyBytes;
          const bool blockValue = valueKind == kValueText || valueKind == kValueBytes;
          t.Insert(Variable(blockKey, key), Variable(blockValue, value));
        }
        std::string name = dir + "/k" + std::to_string(keyKind) + "_v" + std::to_string(valueKind) +
                           (keepOrder ? "_ordered" : "");
        if (!WriteImage(name, t)) return 1;
        ++written;
      }
    }
  }
  HashTable empty;
  if (!empty.Init() || !WriteImage(dir + "/empty", empty)) return 1;
  // The largest bucket array every image may ask for, with and without
  // entries (44 and 108 bytes: lengths the Load target keeps it for).
  HashTable wide;
  if (!wide.Init(kKeyInt32, kValueInt32, 1 << 20) || !WriteImage(dir + "/capacity_2p20_empty", wide)) return 1;
  for (int32_t key = 1; key <= 8; ++key) wide.Insert(&key, &key);
  if (!WriteImage(dir + "/capacity_2p20", wide)) return 1;
  // Text fields whose text ends before the field does.
  if (!WriteEarlyZeroImage(dir + "/k10_v10_early_zero")) return 1;
  std::printf("%d images written to %s\n", written + 4, dir.c_str());
  return 0;
}
