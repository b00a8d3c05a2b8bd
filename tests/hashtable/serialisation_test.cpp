// Save and Load: the exact bytes of the worked images, round trips for every
// key and value kind, images of the other hash family, and damaged images
// (truncated at every byte, absurd counts, lengths and capacities) read from
// the end of a guarded page so that any read past the image faults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hashtable/caller_blocks.h"
#include "hashtable/hashtable.h"
#include "table_peer.h"
#include "test_support.h"

namespace zarvik {
namespace {

using testing::Entry;
using testing::FaultyHeap;
using testing::FixedValueSize;
using testing::GuardedPage;
using testing::InitHolding;
using testing::RandomEntries;
using testing::ScopedCpuFeatures;
using testing::Variable;

// The count rounds down, so one to three bytes past the last whole word are dropped. The copy goes
// through memcpy, which needs no alignment of the source bytes. A null b must be ruled out by the
// caller first.
std::vector<uint32_t> Words(const ByteString* b) {
  std::vector<uint32_t> words(b->length / 4);
  std::memcpy(words.data(), b->Bytes(), words.size() * 4);
  return words;
}

// The length is passed explicitly, so zero bytes inside the image survive, and the result is a
// copy that outlives the ByteString.
std::string Data(const ByteString* b) { return std::string(reinterpret_cast<const char*>(b->Bytes()), b->length); }

TEST(HashTableSave, TheFiftyTwoByteImage) {
  HashTable t;
  ASSERT_EQ(t.Init(), 1);
  int32_t key = 7, value = 9;
  ASSERT_EQ(t.Insert(&key, &value), 1);
  UniqueByteString image(t.Save());
  ASSERT_TRUE(image);
  EXPECT_EQ(image.get()->tag, 1u);
  ASSERT_EQ(image.get()->length, 52u);
  // Eleven header words, then the entry: 13 words of 4 bytes give the 52 in word 0. Word 3 is the
  // capacity, word 4 the bits of 0.75f, words 5 to 7 the auto-shrink, direct and keep-order
  // settings, and word 10 the entry count. The key 7 and the value 9 follow.
  const std::vector<uint32_t> expected = {52, 3, 3, 16, 0x3F400000u, 1, 0, 0, 0, 0, 1, 7, 9};
  EXPECT_EQ(Words(image.get()), expected);
}

TEST(HashTableSave, EmptyTableSavesItsSettings) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyBytes, kValueFloat64, 256, 0.5f, 0, 1, 1), 1);
  UniqueByteString image(t.Save());
  ASSERT_TRUE(image);
  // The three flags are the opposite of those in the default image (0, 1, 1 against 1, 0, 0), so a
  // setting that fell back to its default on the way would show. With no entries the image is the
  // bare header, 11 * 4 = 44 bytes.
  const std::vector<uint32_t> expected = {44, 11, 6, 256, 0x3F000000u, 0, 1, 1, 0, 0, 0};
  EXPECT_EQ(Words(image.get()), expected);

  HashTable loaded;
  const ByteString* view = image.get();
  ASSERT_EQ(loaded.Load(&view), 1);
  EXPECT_EQ(loaded.GetKeyKind(), 11);
  EXPECT_EQ(loaded.GetValueKind(), 6);
  EXPECT_EQ(loaded.GetCapacity(), 256);
  EXPECT_EQ(loaded.GetCount(), 0);
  EXPECT_EQ(Peer::LoadFactor(loaded), 0.5f);
  EXPECT_EQ(Peer::AutoShrink(loaded), 0);
  EXPECT_EQ(Peer::DirectAlloc(loaded), 1);
  EXPECT_EQ(Peer::KeepOrder(loaded), 1);
}

TEST(HashTableSave, TextToTextEntryBytes) {
  HashTable t;
  const char* key = "ab";
  const char* empty = "";
  ASSERT_TRUE(InitHolding(t, kKeyText, kValueText, &key, &empty));
  UniqueByteString image(t.Save());
  ASSERT_TRUE(image);
  ASSERT_EQ(image.get()->length, 56u);
  // The literal is split because a hex escape takes as many hex digits as follow it: "\x00ab"
  // would swallow the letters. The stored lengths count the terminating zero, so "ab" has length 3
  // and the empty text length 1. That makes 4 + 3 + 4 + 1 = 12 bytes, passed explicitly because of
  // the embedded zeros.
  const std::string entry("\x03\x00\x00\x00" "ab\x00" "\x01\x00\x00\x00" "\x00", 12);
  EXPECT_EQ(Data(image.get()).substr(44), entry);

  HashTable loaded;
  const ByteString* view = image.get();
  ASSERT_EQ(loaded.Load(&view), 1);
  EXPECT_EQ(loaded.Contains(&key), 1);
  // The variable starts out non-null, so the null checked below must have been written by TryGet
  // and cannot be a leftover.
  char* value = static_cast<char*>(AllocCallerBlock(2));
  ASSERT_EQ(loaded.TryGet(&key, &value), 1);
  EXPECT_EQ(value, nullptr);  // the empty text
}

TEST(HashTableSave, KeepOrderTablesSaveByOrdinal) {
  HashTable t;
  ASSERT_EQ(t.Init(kKeyInt32, kValueInt32, 16, 0.75f, 1, 0, 1), 1);
  // The keys go in neither ascending nor descending order, so an image sorted by key could not
  // pass for one in insertion order.
  for (int32_t key : {30, 10, 20}) ASSERT_EQ(t.Insert(&key, &key), 1);
  UniqueByteString image(t.Save());
  ASSERT_TRUE(image);
  const std::vector<uint32_t> words = Words(image.get());
  // Eleven header words and three entries of two words each: 11 + 3 * 2 = 17.
  ASSERT_EQ(words.size(), 17u);
  EXPECT_EQ(std::vector<uint32_t>(words.begin() + 11, words.end()),
            (std::vector<uint32_t>{30, 30, 10, 10, 20, 20}));
  HashTable loaded;
  const ByteString* view = image.get();
  ASSERT_EQ(loaded.Load(&view), 1);
  // Positions count from 1, so the first key inserted, 30, is at position 1 after loading.
  for (auto [key, position] : {std::pair{30, 1}, {10, 2}, {20, 3}}) EXPECT_EQ(loaded.PositionOf(&key), position);
}

TEST(HashTableSave, RefusedForObjectsUninitialisedTablesAndNoMemory) {
  HashTable uninitialised;
  EXPECT_EQ(uninitialised.Save(), nullptr);
  HashTable objects;
  ASSERT_EQ(objects.Init(kKeyInt32, kValueObject), 1);
  EXPECT_EQ(objects.Save(), nullptr);
  for (int32_t keepOrder : {0, 1}) {  // keepOrder: the scratch table, then the image
    // The limit is the number of allocations that still succeed. Without keepOrder the first one
    // fails; with it, a first pass fails the scratch table and a second lets that through and
    // fails the image.
    for (int64_t allowed = 0; allowed <= keepOrder; ++allowed) {
      SCOPED_TRACE(keepOrder * 10 + allowed);
      HashTable t;
      ASSERT_EQ(t.Init(kKeyInt32, kValueInt32, 16, 0.75f, 1, 0, keepOrder), 1);
      int32_t key = 1;
      ASSERT_EQ(t.Insert(&key, &key), 1);
      FaultyHeap::Reset();
      // The failing routines go in after Init and Insert, so the limit set below is spent by Save
      // alone.
      Peer::SetHeapRoutines(t, &FaultyHeap::Alloc, &FaultyHeap::Free, &FaultyHeap::ReAlloc);
      FaultyHeap::allocationsLeft = allowed;
      EXPECT_EQ(t.Save(), nullptr);
      // Lifting the limit and saving the same table again shows that the refusal left it usable.
      FaultyHeap::Reset();
      UniqueByteString image(t.Save());
      EXPECT_TRUE(image);
    }
  }
}

// ---- Round trips ----

void InsertAll(HashTable& t, const std::vector<Entry>& entries) {
  // The keys must be distinct and not yet in the table, since Insert has to report 1, a new key,
  // each time. A failed ASSERT here returns from this helper only; the calling test carries on.
  const int32_t keyKind = t.GetKeyKind(), valueKind = t.GetValueKind();
  for (const Entry& e : entries) {
    Variable key = Variable::ForKey(keyKind, e.key);
    Variable value = Variable::ForValue(valueKind, e.value);
    ASSERT_EQ(t.Insert(key.address(), value.address()), 1);
  }
}

// Checks that the table holds exactly these entries (and in this order when
// it keeps one).
void ExpectHolds(HashTable& t, const std::vector<Entry>& entries) {
  const int32_t keyKind = t.GetKeyKind(), valueKind = t.GetValueKind();
  // The equal count is what makes the match exact: with distinct keys, finding each listed entry
  // leaves no room for an extra one.
  ASSERT_EQ(t.GetCount(), static_cast<int32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    Variable key = Variable::ForKey(keyKind, e.key);
    if (Peer::KeepOrder(t)) {
      EXPECT_EQ(t.PositionOf(key.address()), static_cast<int32_t>(i + 1));
    }
    int32_t found = 0;
    TypedValue v = t.Get(key.address(), &found);
    ASSERT_EQ(found, 1) << i;
    if (valueKind == kValueText) {
      // The smart pointer takes over the text that Get returned. A null result is read as an empty
      // string, because the empty text comes back as null.
      UniqueText text = TakeText(v);
      EXPECT_EQ(text ? std::string(text.get()) : std::string(), e.value);
    } else if (valueKind == kValueBytes) {
      UniqueByteString bytes = TakeByteString(v);
      EXPECT_EQ(bytes ? std::string(reinterpret_cast<const char*>(bytes.get()->Bytes()), bytes.get()->length)
                      : std::string(),
                e.value);
    } else {
      // Fixed-size values are compared as raw bytes over the length of the expected value. A NaN
      // therefore matches itself, and 0.0 does not match -0.0.
      EXPECT_EQ(std::memcmp(&v.payload, e.value.data(), e.value.size()), 0);
    }
  }
}

TEST(HashTableSaveLoad, RoundTripsEveryKind) {
  const int32_t keyKinds[] = {kKeyInt32, kKeyInt64, kKeyText, kKeyBytes};
  const int32_t valueKinds[] = {kValueInt16, kValueInt32, kValueInt64, kValueFloat32, kValueFloat64,
                                kValueBool,  kValueDateTime, kValueText, kValueBytes};
  // The fixed seed gives the same random sequence on each run, so a failing combination can be
  // reproduced.
  std::mt19937 rng(2024);
  for (int32_t keyKind : keyKinds) {
    for (int32_t valueKind : valueKinds) {
      for (int32_t settings = 0; settings < 4; ++settings) {
        // Bit 0 is keepOrder and bit 1 directAlloc, so the four values cover the four
        // combinations; 2, for example, means no order kept and direct allocation.
        const int32_t keepOrder = settings & 1, directAlloc = settings >> 1;
        SCOPED_TRACE(::testing::Message() << "key " << keyKind << " value " << valueKind << " keepOrder "
                                          << keepOrder << " directAlloc " << directAlloc);
        HashTable t;
        ASSERT_EQ(t.Init(keyKind, valueKind, 16, 0.75f, 1, directAlloc, keepOrder), 1);
        std::vector<Entry> entries = RandomEntries(rng, keyKind, valueKind, 40);
        InsertAll(t, entries);
        UniqueByteString image(t.Save());
        ASSERT_TRUE(image);

        HashTable loaded;
        const ByteString* view = image.get();
        ASSERT_EQ(loaded.Load(&view), 1);
        EXPECT_EQ(loaded.GetCapacity(), t.GetCapacity());
        EXPECT_EQ(Peer::DirectAlloc(loaded), directAlloc);
        ExpectHolds(loaded, entries);  // and, with keepOrder, in their order
        UniqueByteString again(loaded.Save());
        ASSERT_TRUE(again);
        // Equal bytes ask for more than equal contents: the entries must also come out in the same
        // sequence, so loading has to preserve the bucket order as well.
        EXPECT_EQ(Data(again.get()), Data(image.get()));
        EXPECT_TRUE(Peer::Consistent(loaded));
      }
    }
  }
}

TEST(HashTableSaveLoad, LoadReplacesWhatTheTableHeld) {
  HashTable source;
  const char* word = "word";
  int32_t one = 1;
  ASSERT_TRUE(InitHolding(source, kKeyText, kValueInt32, &word, &one));
  UniqueByteString image(source.Save());

  HashTable t;
  ASSERT_EQ(t.Init(kKeyInt32, kValueInt32, 64), 1);
  // Thirty integer keys in 64 buckets differ from the image in key kind, count and capacity, so
  // anything left over from the old table shows up in the checks below.
  for (int32_t key = 0; key < 30; ++key) ASSERT_EQ(t.Insert(&key, &key), 1);
  const ByteString* view = image.get();
  ASSERT_EQ(t.Load(&view), 1);
  EXPECT_EQ(t.GetCount(), 1);
  EXPECT_EQ(t.GetKeyKind(), 10);
  EXPECT_EQ(t.GetCapacity(), 16);
  EXPECT_EQ(t.Contains(&word), 1);
}

TEST(HashTableSaveLoad, ImagesOfTheOtherHashFamilyLoad) {
  const CpuFeatures all = DetectCpuFeatures();
  if (!all.hasSse42) GTEST_SKIP() << "the processor has one hash family only";
  CpuFeatures multiplier = all;
  multiplier.hasSse42 = 0;
  std::mt19937 rng(99);
  for (int32_t keyKind : {kKeyInt64, kKeyText, kKeyBytes}) {
    SCOPED_TRACE(keyKind);
    const std::vector<Entry> entries = RandomEntries(rng, keyKind, kValueText, 200);
    // Each hash family writes once while the other reads, so both directions are covered.
    for (bool crcWrites : {true, false}) {
      UniqueByteString image;
      {
        // The override lasts until the end of this block, so it is gone before the reader's
        // override is set up. The image is declared outside the block and outlives the table that
        // wrote it.
        ScopedCpuFeatures writer(crcWrites ? all : multiplier);
        HashTable t;
        // The family is checked before Init, as a fresh table has already settled on one. Without
        // this check the test could pass with the same family on both sides.
        ASSERT_EQ(Peer::UseCrc32c(t) != 0, crcWrites);
        ASSERT_EQ(t.Init(keyKind, kValueText), 1);
        InsertAll(t, entries);
        image.reset(t.Save());
        ASSERT_TRUE(image);
      }
      ScopedCpuFeatures reader(crcWrites ? multiplier : all);
      HashTable loaded;
      ASSERT_EQ(Peer::UseCrc32c(loaded) != 0, !crcWrites);
      const ByteString* view = image.get();
      ASSERT_EQ(loaded.Load(&view), 1);
      ExpectHolds(loaded, entries);  // found by the reader's own hashes
      EXPECT_TRUE(Peer::Consistent(loaded));
      UniqueByteString resaved(loaded.Save());
      ASSERT_TRUE(resaved);
      // The entries are the same and take the same number of bytes; just their sequence differs.
      EXPECT_EQ(resaved.get()->length, image.get()->length);
      EXPECT_NE(Data(resaved.get()), Data(image.get()));  // another bucket order
    }
  }
}

// Every image Save writes for a table of up to 2^20 buckets loads at its own
// capacity, however few entries it holds, and saves again byte for byte.
TEST(HashTableSaveLoad, TablesOfUpTo2To20BucketsComeBackByteForByte) {
  struct Shape {
    const char* name;
    int32_t keyKind, valueKind, capacity;
    float loadFactor;
    int32_t keepOrder, entries;
    int32_t savedCapacity;  // what the table has when it is saved
    int32_t removed;        // entries removed again, from the first on
  };
  // The last capacities follow from the load factors. At 0.01, 2^19 buckets allow 5242 entries, so
  // 6000 need 2^20. At 1e-4 the threshold stays below one, so six inserts double six times: 16 *
  // 64 = 1024. At 0.1, 100 entries need 1024 buckets (threshold 102), and one removal halves that
  // to 512, whose threshold of 51 lies below the 99 entries left.
  const Shape shapes[] = {
      {"empty, 2^20 buckets: a 44-byte image", kKeyInt32, kValueInt32, 1 << 20, 0.75f, 0, 0, 1 << 20, 0},
      {"three entries in 2^20 buckets", kKeyInt32, kValueInt32, 1 << 20, 0.75f, 0, 3, 1 << 20, 0},
      {"texts kept in order, 2^20 buckets", kKeyText, kValueText, 1 << 20, 0.75f, 1, 50, 1 << 20, 0},
      {"byte strings, 2^19 buckets", kKeyInt64, kValueBytes, 1 << 19, 0.5f, 0, 20, 1 << 19, 0},
      {"grown by inserts to 2^20", kKeyInt32, kValueInt64, 16, 0.01f, 0, 6000, 1 << 20, 0},
      {"2^17 buckets, above the old floor", kKeyBytes, kValueInt16, 1 << 17, 0.75f, 1, 5, 1 << 17, 0},
      // Tables holding more entries than their threshold: loading must not
      // grow them.
      {"tiny load factor: one doubling per insert", kKeyInt32, kValueInt32, 16, 1e-4f, 0, 6, 1024, 0},
      {"halved by a removal below its count", kKeyText, kValueInt32, 16, 0.1f, 1, 100, 512, 1},
  };
  std::mt19937 rng(20);
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    HashTable t;
    ASSERT_EQ(t.Init(s.keyKind, s.valueKind, s.capacity, s.loadFactor, 1, 0, s.keepOrder), 1);
    std::vector<Entry> entries = RandomEntries(rng, s.keyKind, s.valueKind, s.entries);
    InsertAll(t, entries);
    for (int32_t i = 0; i < s.removed; ++i) {
      Variable key = Variable::ForKey(s.keyKind, entries.front().key);
      ASSERT_EQ(t.Remove(key.address()), 1);
      // The entry is erased after Remove has used its key. The remaining ones move up by one,
      // which matches the positions a keep-order table must give them after loading.
      entries.erase(entries.begin());
    }
    // This confirms that the table reached the intended shape. If growth or shrinking behaved
    // differently, the case would otherwise quietly test something else.
    ASSERT_EQ(t.GetCapacity(), s.savedCapacity);
    UniqueByteString image(t.Save());
    ASSERT_TRUE(image);

    HashTable loaded;
    const ByteString* view = image.get();
    ASSERT_EQ(loaded.Load(&view), 1);
    EXPECT_EQ(loaded.GetCapacity(), s.savedCapacity);
    ExpectHolds(loaded, entries);
    UniqueByteString again(loaded.Save());
    ASSERT_TRUE(again);
    // Compared whole; up to 100 KB of image is too much to print.
    EXPECT_TRUE(Data(again.get()) == Data(image.get()))
        << "saved again: " << again.get()->length << " bytes, capacity word "
        << Words(again.get())[3] << "; first image: " << image.get()->length << " bytes, capacity word "
        << Words(image.get())[3];
    EXPECT_TRUE(Peer::Consistent(loaded));
  }
}

// ---- Damaged images ----

// A ByteString whose data ends exactly at the end of a guarded page: reading
// one byte past the image faults.
class GuardedImage {
 public:
  explicit GuardedImage(const std::string& data) {
    // When there is no page or the data is too large, image_ stays null. Load refuses a null
    // image, so a test expecting success then fails visibly and cannot pass by accident.
    if (!page_.ok() || data.size() + sizeof(ByteString) > page_.size()) return;
    uint8_t* at = page_.end() - data.size() - sizeof(ByteString);
    // The start is rounded down, as rounding up would push the data over the end of the page. With
    // 4-byte alignment a 44-byte image ends flush with the page, while a 43-byte one leaves one
    // readable byte behind it.
    at -= reinterpret_cast<uintptr_t>(at) % alignof(ByteString);  // at most 3 spare bytes after the data
    image_ = reinterpret_cast<ByteString*>(at);
    image_->tag = 1;
    image_->length = static_cast<uint32_t>(data.size());
    std::memcpy(image_->Bytes(), data.data(), data.size());
  }
  const ByteString* get() const { return image_; }

 private:
  // The page must live as long as the image is read: image_ points into it, so a pointer from
  // get() is valid only during the lifetime of this object.
  GuardedPage page_;
  ByteString* image_ = nullptr;
};

// An empty string stands for a refused save; even an empty table's image has 44 bytes, so the two
// cannot be confused.
std::string SavedData(HashTable& t) {
  UniqueByteString image(t.Save());
  return image ? Data(image.get()) : std::string();
}

// The word is written in the machine's own byte order, the way Words reads it. The offset need not
// be aligned, but four bytes must exist from there on, because nothing is checked.
void PutWord(std::string& data, size_t offset, uint32_t v) { std::memcpy(&data[offset], &v, 4); }

TEST(HashTableLoad, RefusedImagesLeaveTheTableAlone) {
  HashTable t;
  ASSERT_EQ(t.Init(), 1);
  int32_t key = 5;
  ASSERT_EQ(t.Insert(&key, &key), 1);
  HashTable source;
  ASSERT_EQ(source.Init(), 1);
  std::string good = SavedData(source);

  std::string longer = good;
  PutWord(longer, 0, 45);  // d above the length
  // The image of an empty table is exactly the 44-byte header. The cases are a header one byte
  // short, a stated size of 45 with 44 bytes present, and no data at all.
  const std::string cases[] = {good.substr(0, 43), longer, std::string()};
  for (const std::string& data : cases) {
    SCOPED_TRACE(data.size());
    GuardedImage image(data);
    const ByteString* view = image.get();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(t.Load(&view), 0);
    EXPECT_EQ(t.GetCount(), 1);
    EXPECT_EQ(t.Contains(&key), 1);
  }
  // Two different nulls are refused: a variable that holds a null image, and a null address in
  // place of the variable.
  const ByteString* null = nullptr;
  EXPECT_EQ(t.Load(&null), 0);
  EXPECT_EQ(t.Load(nullptr), 0);
  EXPECT_EQ(t.GetCount(), 1);
}

TEST(HashTableLoad, TruncatedImagesKeepTheEntriesThatFit) {
  std::mt19937 rng(5);
  for (auto [keyKind, valueKind] : {std::pair{kKeyText, kValueBytes}, {kKeyBytes, kValueText}, {kKeyInt64, kValueInt16}}) {
    SCOPED_TRACE(keyKind);
    HashTable t;
    // keepOrder makes the image list the entries in insertion order, so a truncated image holds a
    // prefix of the entries vector. In bucket order the expected contents could not be worked out
    // this way.
    ASSERT_EQ(t.Init(keyKind, valueKind, 16, 0.75f, 1, 0, 1), 1);
    const std::vector<Entry> entries = RandomEntries(rng, keyKind, valueKind, 6);
    InsertAll(t, entries);
    const std::string full = SavedData(t);
    // Where each entry ends, from a second save of growing prefixes.
    std::vector<size_t> ends;
    for (size_t n = 1; n <= entries.size(); ++n) {
      HashTable prefix;
      ASSERT_EQ(prefix.Init(keyKind, valueKind, 16, 0.75f, 1, 0, 1), 1);
      InsertAll(prefix, std::vector<Entry>(entries.begin(), entries.begin() + n));
      // The size of the image with n entries is the offset at which entry n ends in the full
      // image, since both share the header size and the first n entries.
      ends.push_back(SavedData(prefix).size());
    }
    // The lengths start at 44, because anything shorter lacks a whole header and is refused
    // outright.
    for (size_t length = 44; length <= full.size(); ++length) {
      SCOPED_TRACE(length);
      std::string data = full.substr(0, length);
      // The stated size is made to agree with the shortened data, so the image is accepted and
      // Load has to stop at the end of the data, not at the entry count.
      PutWord(data, 0, static_cast<uint32_t>(length));  // n still promises every entry
      GuardedImage image(data);
      const ByteString* view = image.get();
      HashTable loaded;
      ASSERT_EQ(loaded.Load(&view), 1);
      // This counts the entries that end within the kept bytes. If the first two ended at 56 and
      // 68, a length of 67 would keep one and 68 would keep two.
      size_t fit = 0;
      while (fit < ends.size() && ends[fit] <= length) ++fit;
      ExpectHolds(loaded, std::vector<Entry>(entries.begin(), entries.begin() + fit));
    }
  }
}

TEST(HashTableLoad, AbsurdHeadersAndLengths) {
  HashTable source;
  ASSERT_EQ(source.Init(kKeyText, kValueBytes), 1);
  // The keys have the same length, so the offsets below hold whichever of them the bucket order
  // puts first in the image.
  const char* keys[] = {"one", "two", "six"};
  UniqueByteString value = MakeByteString("v", 1);
  const ByteString* valueVar = value.get();
  for (const char* k : keys) ASSERT_EQ(source.Insert(&k, &valueVar), 1);
  const std::string good = SavedData(source);
  const size_t firstKey = 44;            // Text key field: length word, 3 letters, NUL
  // The key field takes 4 bytes of length and 4 of text, so the value starts at 52 and its length
  // word, L, is at 56.
  const size_t firstValue = 44 + 4 + 4;  // Bytes value field: 1, L, the bytes

  struct Case {
    const char* name;
    size_t offset;
    uint32_t word;
    int32_t count;  // entries expected after Load
  };
  // Damage in the first entry gives a count of 0 even though two sound entries follow: loading
  // stops at a bad field and does not search for the next good one. A key length of 3 cuts the
  // field off just before its zero byte. An entry count that is too high does no harm, as the data
  // runs out after three entries.
  const Case cases[] = {
      {"n far above what fits", 40, 0x7FFFFFFF, 3},
      {"negative n", 40, 0x80000000u, 0},
      {"n of one", 40, 1, 1},
      {"key length past the end", firstKey, 0xFFFFFFF0u, 0},
      {"key length zero", firstKey, 0, 0},
      {"key without its NUL", firstKey, 3, 0},
      {"value length past the end", firstValue + 4, 0x7FFFFFF0u, 0},
      {"value length negative", firstValue + 4, 0xFFFFFFFFu, 0},
      {"d negative", 0, 0x80000000u, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = good;
    PutWord(data, c.offset, c.word);
    GuardedImage image(data);
    const ByteString* view = image.get();
    HashTable t;
    // Load reports success even where no entry survives; a result of 0 is kept for images whose
    // header cannot be used.
    ASSERT_EQ(t.Load(&view), 1);
    EXPECT_EQ(t.GetCount(), c.count);
    EXPECT_TRUE(Peer::Consistent(t));
  }
}

TEST(HashTableLoad, CapacityAndGrowthStayWithinWhatTheImageJustifies) {
  struct Case {
    const char* name;
    uint32_t capacity;
    float loadFactor;
    int32_t entries;
    int32_t loadedCapacity;
  };
  // A load factor of 1.5e-7 gives a threshold below one even at 2^20 buckets (about 0.16), so each
  // insert would ask for a doubling. Forty entries lie within 2 * 16 + 32 = 64, so the capacity
  // stays at 16. A hundred go 36 beyond that, and 16 doublings already lead from 16 to 2^20, where
  // the cap holds.
  const Case cases[] = {
      {"capacity 2^30", 1u << 30, 0.75f, 3, 1 << 20},
      {"capacity 2^21", 1u << 21, 0.75f, 3, 1 << 20},
      {"capacity 2^30 and no entries", 1u << 30, 0.75f, 0, 1 << 20},
      {"load factor that doubles on every key", 16, 1.5e-7f, 40, 16},
      // Past 2 * 16 + 32 entries the load lets the table grow, one doubling
      // per key, up to the cap.
      {"load factor that doubles on every key, more keys than a saved table", 16, 1.5e-7f, 100, 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HashTable source;
    ASSERT_EQ(source.Init(kKeyInt32, kValueInt32), 1);
    for (int32_t key = 0; key < c.entries; ++key) ASSERT_EQ(source.Insert(&key, &key), 1);
    std::string data = SavedData(source);
    // Offset 12 is header word 3, the capacity, and offset 16 is word 4, the load factor. Both are
    // patched into the image of an ordinary table, so the entries themselves are sound.
    PutWord(data, 12, c.capacity);
    float factor = c.loadFactor;
    std::memcpy(&data[16], &factor, 4);
    GuardedImage image(data);
    const ByteString* view = image.get();
    HashTable t;
    ASSERT_EQ(t.Load(&view), 1);
    EXPECT_EQ(t.GetCount(), c.entries);  // every entry is still there
    // A bucket array of at most 8 MiB from an image of a few hundred bytes.
    EXPECT_EQ(t.GetCapacity(), c.loadedCapacity);
    for (int32_t key = 0; key < c.entries; ++key) EXPECT_EQ(t.Contains(&key), 1);
    EXPECT_TRUE(Peer::Consistent(t));
  }
}

// Image data built by hand: a header, then fields appended in order.
class ImageBuilder {
 public:
  // Word 0 is a placeholder that Data() fills in. The rest describe 16 buckets, load factor 0.75,
  // auto-shrink on, and neither direct allocation nor kept order. The entry count is taken as
  // given and not compared with the fields appended later.
  ImageBuilder(int32_t keyKind, int32_t valueKind, int32_t entries) {
    for (uint32_t word : {0u, static_cast<uint32_t>(keyKind), static_cast<uint32_t>(valueKind), 16u,
                          0x3F400000u, 1u, 0u, 0u, 0u, 0u, static_cast<uint32_t>(entries)})
      Word(word);
  }
  ImageBuilder& Word(uint32_t v) {
    data_.append(reinterpret_cast<const char*>(&v), 4);
    return *this;
  }
  // A Text field: its length word, then exactly these bytes.
  ImageBuilder& Text(const std::string& bytes) {
    Word(static_cast<uint32_t>(bytes.size()));
    data_ += bytes;
    return *this;
  }
  std::string Data() const {
    // The size is patched into a copy, so it fits the fields appended so far and the builder
    // itself stays unchanged.
    std::string data = data_;
    PutWord(data, 0, static_cast<uint32_t>(data.size()));
    return data;
  }

 private:
  std::string data_;
};

std::string TextValue(HashTable& t, const void* keyVariable) {
  int32_t found = 0;
  UniqueText text = TakeText(t.Get(keyVariable, &found));
  // A missing key gives "(absent)", while a key whose value is the empty text gives an empty
  // string, so a failed comparison tells the two apart.
  return found ? (text ? std::string(text.get()) : std::string()) : "(absent)";
}

// A Text field is its length word and that many bytes; its text runs to the
// first zero byte, which need not be the field's last.
TEST(HashTableLoad, TextFieldsEndAtTheirFirstZeroByte) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes inside the literals; a plain literal would be cut at the
  // first one. The field "ab\0xyz" has length 6, so the next field starts after all six bytes and
  // not after the zero. Three entries are promised and two are expected, as the third has an empty
  // key.
  const std::string data = ImageBuilder(kKeyText, kValueText, 3)
                               .Text("ab\0xyz"s).Text("v1\0\0!"s)  // both end before their last byte
                               .Text("cd\0"s).Text("w\0tail"s)
                               .Text("\0ef"s).Text("x\0"s)           // an empty key: skipped
                               .Data();
  GuardedImage image(data);
  const ByteString* view = image.get();
  HashTable t;
  ASSERT_EQ(t.Load(&view), 1);
  EXPECT_EQ(t.GetCount(), 2);
  const char* ab = "ab";
  const char* cd = "cd";
  EXPECT_EQ(TextValue(t, &ab), "v1");
  EXPECT_EQ(TextValue(t, &cd), "w");
  EXPECT_TRUE(Peer::Consistent(t));

  // Saved again, each field is its text and one zero.
  HashTable canonical;
  // The settings repeat those in the hand-built header, because the two saved images are compared
  // byte for byte, header included.
  ASSERT_EQ(canonical.Init(kKeyText, kValueText, 16, 0.75f, 1, 0, 0), 1);
  InsertAll(canonical, {{"ab", "v1"}, {"cd", "w"}});
  EXPECT_EQ(SavedData(t), SavedData(canonical));
}

TEST(HashTableLoad, TextFieldsWithoutAZeroByteEndTheLoad) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    int32_t keyKind;
    std::string data;
    int32_t count;
  };
  // The first two cases have a good entry before the bad field and another after it; a count of 1
  // shows that loading stops there and does not skip ahead. In the third, the zero word right
  // behind "pq" would end the text for a reader that ran past the field, so the count must be 0.
  const Case cases[] = {
      {"key without a zero", kKeyText,
       ImageBuilder(kKeyText, kValueText, 3).Text("a\0"s).Text("1\0"s).Text("bcd"s).Text("2\0"s)
           .Text("e\0"s).Text("3\0"s).Data(), 1},
      {"value without a zero", kKeyInt32,
       ImageBuilder(kKeyInt32, kValueText, 3).Word(1).Text("x\0y"s).Word(2).Text("yz"s)
           .Word(3).Text("z\0"s).Data(), 1},
      {"zero just past the field", kKeyInt32,
       ImageBuilder(kKeyInt32, kValueText, 2).Word(1).Text("pq"s).Word(0).Word(2).Text("r\0"s).Data(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedImage image(c.data);
    const ByteString* view = image.get();
    HashTable t;
    ASSERT_EQ(t.Load(&view), 1);
    EXPECT_EQ(t.GetKeyKind(), c.keyKind);
    EXPECT_EQ(t.GetCount(), c.count);
    EXPECT_TRUE(Peer::Consistent(t));
  }
}

TEST(HashTableLoad, ObjectImagesLoadNoEntries) {
  HashTable source;
  ASSERT_EQ(source.Init(), 1);
  int32_t key = 1;
  ASSERT_EQ(source.Insert(&key, &key), 1);
  std::string data = SavedData(source);
  // The image was saved with integer values, and only the kind in header word 2 is changed. The
  // entry count still says 1.
  PutWord(data, 8, 99);  // value kind Object: a stored word is no object
  // The handler is declared before the table, so it is destroyed after it and stays valid while
  // the table can still call it.
  testing::CountingHandler objects;
  ValueHandler* handler = &objects;
  HashTable t;
  t.SetValueHandler(&handler);
  GuardedImage image(data);
  const ByteString* view = image.get();
  ASSERT_EQ(t.Load(&view), 1);
  EXPECT_EQ(t.GetValueKind(), 99);
  EXPECT_EQ(t.GetCount(), 0);
  // No clone means that the stored word was never handed to the handler as if it were an object
  // pointer.
  EXPECT_EQ(objects.clones, 0);
}

TEST(HashTableLoad, FixedValuesKeepEveryBit) {
  struct Case {
    int32_t valueKind;
    uint64_t bits;
  };
  // The patterns are held as integers because passing them through a floating-point type could
  // change them; a signalling NaN, for instance, may be turned into a quiet one.
  const Case cases[] = {
      {kValueInt16, 0xABCD8001u},                 // the whole 32-bit word
      {kValueFloat32, 0x7FC00001u},               // a NaN with payload
      {kValueFloat64, 0xFFF0000000000001ull},     // a signalling NaN
      {kValueDateTime, 0x0123456789ABCDEFull},
      {kValueBool, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.valueKind);
    HashTable t;
    int32_t key = 3;
    ASSERT_TRUE(InitHolding(t, kKeyInt32, c.valueKind, &key, &c.bits));
    UniqueByteString image(t.Save());
    HashTable loaded;
    const ByteString* view = image.get();
    ASSERT_EQ(loaded.Load(&view), 1);
    // Zeroing matters for the 4-byte kinds: TryGet fills just the low half there, and the
    // comparison below covers all eight bytes.
    uint64_t out = 0;
    ASSERT_EQ(loaded.TryGet(&key, &out), 1);
    EXPECT_EQ(out, FixedValueSize(c.valueKind) == 8 ? c.bits : c.bits & 0xFFFFFFFFu);
  }
}

}  // namespace
}  // namespace zarvik
