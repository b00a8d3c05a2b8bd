// libFuzzer target driving a keepOrder table with a random sequence of
// operations (insert, InsertAt, remove, lookups, positions, arithmetic,
// export, text search, save and reload) and checking every result against a
// plain model: a std::map of values and a vector holding the order.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "hashtable/caller_blocks.h"
#include "hashtable/hashtable.h"

using namespace zarvik;

namespace {

void Check(bool ok) {
  // The trap ends the process in every build type, where an assert could be compiled out;
  // libFuzzer then reports the input that led here.
  if (!ok) __builtin_trap();
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  // Past the end it gives zeros instead of failing, so an operation begun on the last byte still
  // gets all its operands. The main loop asks empty() only between operations.
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  int32_t Int() {
    uint32_t v = 0;
    // The first byte becomes the highest: an input that ends after 01 02 gives 0x01020000.
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return static_cast<int32_t>(v);
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Both members must hold the same set of keys: values answers lookups, order gives the positions.
// An operation that adds or removes a key has to change both.
struct Model {
  std::map<std::string, int32_t> values;
  std::vector<std::string> order;

  // Positions count from 1, so 0 is free to mean an absent key.
  int32_t Position(const std::string& k) const {
    auto it = std::find(order.begin(), order.end(), k);
    return it == order.end() ? 0 : static_cast<int32_t>(it - order.begin()) + 1;
  }
  void Erase(const std::string& k) {
    values.erase(k);
    // The key must be present, since erasing end() is undefined; callers test that first.
    order.erase(std::find(order.begin(), order.end(), k));
  }
};

// Keys: Int32 keys that crowd a few buckets, or short texts of double-byte
// and plain characters. The model keeps a key as its bytes.
struct KeyVar {
  int32_t number = 0;
  std::string text;
  const char* pointer = nullptr;
  // What the table is given: the address of number or of pointer in this same object. A copied
  // KeyVar would still point into the old one, so MakeKey fills it in place.
  const void* address = nullptr;
};

void MakeKey(bool textKeys, Input& in, KeyVar& k, std::string& bytes) {
  uint8_t b = in.Byte();
  if (!textKeys) {
    // 64 possible keys, 16 apart, from -256 to 752; b = 16 gives key 0.
    k.number = (b & 0x3F) * 16 - 256;
    bytes.assign(reinterpret_cast<const char*>(&k.number), 4);
    k.address = &k.number;
    return;
  }
  // The lone \xB0 is a lead byte without its second half: it swallows the first byte of the next
  // piece, or leaves the key ending in half a character.
  static const char* const kPieces[] = {"a", "b", "\xB0\xA1", "ab", "\xB0", "c"};
  k.text.clear();
  for (int n = 1 + (b & 3); n > 0; --n) k.text += kPieces[in.Byte() % 6];
  if (b & 0x80) k.text.clear();  // sometimes the empty key
  // Taken only once the text is final, as a later change to it could move the characters.
  k.pointer = k.text.c_str();
  k.address = &k.pointer;
  bytes = k.text;
}

int32_t Apply(int32_t v, int32_t x, int32_t op, bool* ok) {
  *ok = true;
  switch (op) {
    // Sums, differences and products wrap through unsigned arithmetic, because signed overflow is
    // undefined: 2147483647 + 1 gives -2147483648.
    case 0: return static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(x));
    case 1: return static_cast<int32_t>(static_cast<uint32_t>(v) - static_cast<uint32_t>(x));
    case 2: return static_cast<int32_t>(static_cast<uint32_t>(v) * static_cast<uint32_t>(x));
    case 3:
      // The two divisions that have no Int32 result; the value stays as it was and ok turns false.
      if (x == 0 || (v == std::numeric_limits<int32_t>::min() && x == -1)) {
        *ok = false;
        return v;
      }
      return v / x;
    default: return v;
  }
}

// The leftmost, then shortest, key in the text, on character boundaries.
int32_t ReferenceFind(const Model& m, size_t longest, const std::string& text, std::string* found) {
  // The extra NUL gives a lead byte at the very end a partner. A text ending in \xB0 tries \xB0
  // plus NUL there, which equals no key, so half a character never matches.
  const std::string padded = text + '\0';
  for (size_t p = 0; p < text.size();) {
    for (size_t i = 0; i < longest;) {
      // Candidates grow by whole characters: with \xB0\xA1ab and longest 3, lengths 2 and 3 are
      // tried at the first position, never 1.
      i += static_cast<uint8_t>(padded[p + i]) > 127 ? 2 : 1;
      if (m.values.count(padded.substr(p, i))) {
        *found = padded.substr(p, i);
        return static_cast<int32_t>(p + 1);
      }
      if (p + i >= text.size()) break;
    }
    p += static_cast<uint8_t>(text[p]) > 127 ? 2 : 1;
  }
  return -1;
}

void CheckWhole(HashTable& t, const Model& m, bool textKeys) {
  Check(t.GetCount() == static_cast<int32_t>(m.order.size()));
  UniqueResultArray keys(textKeys);
  Check(t.KeysToArray(keys.out()) == static_cast<int32_t>(m.order.size()));
  UniqueResultArray values;
  Check(t.ValuesToArray(values.out()) == static_cast<int32_t>(m.order.size()));
  for (uint32_t i = 0; i < m.order.size(); ++i) {
    // Int32 keys are compared as their four raw bytes, the form MakeKey gives the model.
    std::string k = textKeys ? std::string(keys.at<const char*>(i))
                             : std::string(reinterpret_cast<const char*>(
                                               static_cast<const uint8_t*>(keys.get()->Elements()) + i * 4),
                                           4);
    Check(k == m.order[i]);
    Check(values.at<int32_t>(i) == m.values.at(k));
  }
  t.ResetCursor();
  int32_t seen = 0, number = 0, value = 0;
  // Stays null with Int32 keys, where Next writes to number instead.
  char* text = nullptr;
  while (t.Next(textKeys ? static_cast<void*>(&text) : &number, &value)) ++seen;
  FreeCallerBlock(text);
  Check(seen == t.GetCount());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  // Bit 0 picks the key kind, bits 1 and 2 the load factor, bits 3 and 4 two flags of Init. A
  // first byte of 5 means text keys at 0.9999 with both flags off.
  const uint8_t setup = in.Byte();
  const bool textKeys = setup & 1;
  const float loadFactors[] = {0.75f, 0.25f, 0.9999f, 0.05f};
  HashTable t;
  Check(t.Init(textKeys ? kKeyText : kKeyInt32, kValueInt32, 16, loadFactors[(setup >> 1) & 3], (setup >> 3) & 1,
               (setup >> 4) & 1, 1) == 1);
  Model m;
  // Must be at least the length of the longest key present, or ReferenceFind would miss matches.
  // Removals don't lower it; too large a value only costs extra tries.
  size_t longest = 0;

  for (int steps = 0; !in.empty() && steps < 400; ++steps) {
    const uint8_t op = in.Byte() % 10;
    KeyVar k;
    std::string key;
    // Drawn for every operation, even those that ignore it.
    MakeKey(textKeys, in, k, key);
    // Only the empty text fails this; an Int32 key always has four bytes.
    const bool storable = !key.empty();
    const bool present = m.values.count(key) > 0;
    switch (op) {
      case 0:
      case 1: {  // Insert
        int32_t value = in.Int();
        int32_t keep = in.Byte() & 1;
        int32_t r = t.Insert(k.address, &value, keep);
        if (!storable) { Check(r == 0); break; }
        if (present) {
          // A replaced value keeps its place in the order, so only values changes here, unlike in
          // InsertAt.
          Check(r == (keep ? 3 : 2));
          if (!keep) m.values[key] = value;
        } else {
          Check(r == 1);
          m.values[key] = value;
          m.order.push_back(key);
          longest = std::max(longest, key.size());
        }
        break;
      }
      case 2: {  // InsertAt
        int32_t value = in.Int();
        int32_t position = static_cast<int8_t>(in.Byte());
        int32_t keep = in.Byte() & 1;
        int32_t r = t.InsertAt(k.address, &value, position, keep);
        if (!storable) { Check(r == 0); break; }
        if (present && keep) { Check(r == 3); break; }
        Check(r == (present ? 2 : 1));
        if (present) m.order.erase(std::find(m.order.begin(), m.order.end(), key));
        // Position 0 and negative ones wrap to huge numbers and so go to the end, like those past
        // it. The key has already left the order: moving A to 2 in A B C leaves B C, then target 1
        // gives B A C.
        const uint32_t target = static_cast<uint32_t>(position) - 1u;
        m.order.insert(target < m.order.size() ? m.order.begin() + target : m.order.end(), key);
        m.values[key] = value;
        longest = std::max(longest, key.size());
        break;
      }
      case 3: {  // Remove
        Check(t.Remove(k.address) == (present ? 1 : 0));
        if (present) m.Erase(key);
        break;
      }
      case 4: {  // Contains, PositionOf, TryGet
        Check(t.Contains(k.address) == (present ? 1 : 0));
        Check(t.PositionOf(k.address) == m.Position(key));
        // A marker value: a failed TryGet must leave the variable untouched.
        int32_t out = 12345;
        Check(t.TryGet(k.address, &out) == (present ? 1 : 0));
        Check(out == (present ? m.values[key] : 12345));
        break;
      }
      case 5: {  // EntryAt
        int32_t position = static_cast<int8_t>(in.Byte());
        int32_t value = 0;
        KeyVar out;
        void* keyOut = textKeys ? static_cast<void*>(&out.pointer) : &out.number;
        int32_t r = t.EntryAt(position, keyOut, &value);
        const bool inRange = position > 0 && static_cast<size_t>(position) <= m.order.size();
        Check(r == (inRange ? 1 : 0));
        if (inRange) {
          const std::string& expected = m.order[static_cast<size_t>(position) - 1];
          std::string got = textKeys ? std::string(out.pointer)
                                     : std::string(reinterpret_cast<const char*>(&out.number), 4);
          Check(got == expected && value == m.values[expected]);
        }
        if (textKeys) FreeCallerBlock(const_cast<char*>(out.pointer));
        break;
      }
      case 6: {  // ApplyToValue
        int32_t operand = in.Int();
        int32_t code = in.Byte() % 6;
        int32_t result = 777;
        int32_t r = t.ApplyToValue(k.address, &operand, code, &result);
        // Has to come before m.values[key], which would add an absent key to values but not to
        // order.
        if (!present) { Check(r == 0 && result == 777); break; }
        bool ok = true;
        int32_t expected = Apply(m.values[key], operand, code, &ok);
        Check(r == (ok ? 1 : 0));
        Check(result == (ok ? expected : 777));
        // After a refused division expected is the old value, so the model doesn't change.
        m.values[key] = expected;
        break;
      }
      case 7: {  // FindInText over some input bytes
        if (!textKeys) break;
        std::string text;
        for (int n = in.Byte() % 24; n > 0; --n) {
          char c = static_cast<char>(in.Byte());
          // The table gets a C string, which a NUL would cut short while the model went on
          // searching.
          text += c ? c : 'a';
        }
        std::string expectedKey;
        int32_t expected = m.values.empty() || text.empty() ? -1 : ReferenceFind(m, longest, text, &expectedKey);
        const char* p = text.c_str();
        char* found = nullptr;
        Check(t.FindInText(&p, &found) == expected);
        Check(expected < 0 ? found == nullptr : found && expectedKey == found);
        FreeCallerBlock(found);
        break;
      }
      case 8: {  // Save and load back
        UniqueByteString image(t.Save());
        Check(image.get() != nullptr);
        const ByteString* view = image.get();
        HashTable copy;
        Check(copy.Load(&view) == 1);
        CheckWhole(copy, m, textKeys);
        // Later operations then run on a loaded table, so one that saves well but works wrongly
        // afterwards is caught too.
        Check(t.Load(&view) == 1);  // the table itself starts over from its image
        longest = 0;
        for (const auto& kv : m.values) longest = std::max(longest, kv.first.size());
        break;
      }
      default:
        CheckWhole(t, m, textKeys);
        break;
    }
  }
  // Catches damage left by an operation whose own result was right.
  CheckWhole(t, m, textKeys);
  return 0;
}
