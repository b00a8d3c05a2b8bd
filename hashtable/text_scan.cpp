// Finding the table's Text keys in a longer text: FindInText and
// FindInTextFrom.
//
// One walk over the text, character by character (a byte above 127 starts a
// two-byte character). At each start the candidate grows one character at a
// time while it is shorter than the longest key ever inserted; every added
// byte advances the candidate's hash by one step of the table's Text hash
// family, and each candidate is looked up in its bucket. So a start costs at
// most maxKeyLength hash steps and bucket probes, whatever the number of keys,
// and the first hit is the leftmost start and, there, the shortest key.
#include <cstdint>

#include "hashtable/hashing.h"
#include "hashtable/hashtable.h"
#include "hashtable/table.h"

namespace zarvik {

using detail::Node;
using detail::TableState;

namespace {

struct CrcStep {
  uint32_t operator()(uint32_t h, uint8_t b) const { return detail::CrcByte(h, b); }
};
struct MultiplierStep {
  uint32_t operator()(uint32_t h, uint8_t b) const { return h * 31u + b; }
};

struct Match {
  Node* node;
  uint32_t start;   // 0-based, within the scanned part
  uint32_t length;  // bytes
};

// A summary of the keys that lets most probes skip the bucket: which key
// lengths exist, and a 2^16-bit set of folded key hashes. Built per call when
// the text is long next to the table, it changes no result: a probe it skips
// could not have matched.
struct KeyFilter {
  uint64_t lengths;  // bit i: a key of i bytes (bit 63: 63 or more)
  uint64_t hashes[1024];

  static uint32_t Fold(uint32_t h) { return (h ^ (h >> 16)) & 0xFFFFu; }
  static uint32_t LengthBit(uint32_t i) { return i < 63 ? i : 63; }
  void Add(uint32_t h, uint32_t length) {
    lengths |= uint64_t{1} << LengthBit(length);
    const uint32_t f = Fold(h);
    hashes[f >> 6] |= uint64_t{1} << (f & 63);
  }
  bool MayHold(uint32_t h, uint32_t length) const {
    const uint32_t f = Fold(h);
    return ((lengths >> LengthBit(length)) & 1) && ((hashes[f >> 6] >> (f & 63)) & 1);
  }
};

// Scans the n bytes at text (text[n] is the text's NUL) for candidates of up
// to `longest` bytes.
template <class Step, bool kFiltered>
Match Scan(TableState& t, Node* const* buckets, uint32_t mask, uint32_t longest, const uint8_t* text,
           uint32_t n, Step step, const KeyFilter* filter) {
  uint32_t p = 0;
  while (p < n) {
    const uint8_t* start = text + p;
    uint32_t h = 0, i = 0;
    while (i < longest) {
      uint8_t c = start[i];
      h = step(h, c);
      ++i;
      if (c > 127) h = step(h, start[i++]);
      bool probe = true;
      if constexpr (kFiltered) probe = filter->MayHold(h, i);
      if (probe) {
        for (Node* node = buckets[h & mask]; node; node = detail::NodeNext(node)) {
          if (detail::KeyMatches(t, node, detail::KeyProbe{h, i, start})) return {node, p, i};
        }
      }
      if (p + i >= n) break;
    }
    p += *start > 127 ? 2 : 1;
  }
  return {nullptr, 0, 0};
}

template <bool kFiltered>
Match ScanFamily(TableState& t, int32_t useCrc, Node* const* buckets, uint32_t mask, uint32_t longest,
                 const uint8_t* text, uint32_t n, const KeyFilter* filter) {
  if (useCrc) return Scan<CrcStep, kFiltered>(t, buckets, mask, longest, text, n, CrcStep{}, filter);
  return Scan<MultiplierStep, kFiltered>(t, buckets, mask, longest, text, n, MultiplierStep{}, filter);
}

// The scan in the table's hash family, with the key filter when the text is
// long enough to repay building it.
Match ScanText(TableState& t, int32_t useCrc, Node* const* buckets, int32_t capacity, int32_t count,
               uint32_t longest, const uint8_t* text, uint32_t n) {
  const uint32_t mask = static_cast<uint32_t>(capacity) - 1u;
  const uint64_t probes = uint64_t{n} * (longest < 16 ? longest : 16);
  if (probes < 4 * (uint64_t(capacity) + uint64_t(count)) + 4096)
    return ScanFamily<false>(t, useCrc, buckets, mask, longest, text, n, nullptr);
  KeyFilter filter{};
  detail::ForEachNode(t, [&](Node* node) {
    filter.Add(detail::NodeHash(node), detail::NodeKeyLength(t, node));
  });
  return ScanFamily<true>(t, useCrc, buckets, mask, longest, text, n, &filter);
}

}  // namespace

int32_t HashTable::FindInText(const char* const* text, char** key) {
  detail::TableState& t = state_;
  if (!t.buckets || t.count == 0 || t.keyKind != kKeyText || !text || !*text || !**text) return -1;
  const uint32_t total = detail::LengthOfText(*text);
  Match m = ScanText(t, t.useCrc32c, t.buckets, t.capacity, t.count, t.maxKeyLength,
                     reinterpret_cast<const uint8_t*>(*text), total);
  if (!m.node) return -1;
  if (key) detail::KeyToVariable(t, m.node, key);
  return static_cast<int32_t>(m.start + 1);
}

int32_t HashTable::FindInTextFrom(const char* const* text, char** key, int32_t start, int32_t* length) {
  detail::TableState& t = state_;
  if (!t.buckets || t.count == 0 || t.keyKind != kKeyText || !text || !*text || !**text) return -1;
  const uint32_t total = detail::LengthOfText(*text);
  if (static_cast<uint32_t>(start) > total) return -1;  // negative starts too
  const uint32_t offset = start > 0 ? static_cast<uint32_t>(start) - 1 : 0;
  Match m = ScanText(t, t.useCrc32c, t.buckets, t.capacity, t.count, t.maxKeyLength,
                     reinterpret_cast<const uint8_t*>(*text) + offset, total - offset);
  if (!m.node) return -1;
  if (key) detail::KeyToVariable(t, m.node, key);
  if (length) *length = static_cast<int32_t>(m.length);
  return static_cast<int32_t>(offset + m.start + 1);
}

}  // namespace zarvik
