// Shared helpers of the hash table tests: guarded memory that faults on any
// overread, heap routines that fail on demand, an object value handler that
// counts live objects, reference hashes, and entries written as bytes with
// the caller variables made from them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hashtable/caller_blocks.h"
#include "hashtable/hashtable.h"
#include "hashtable/table.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zarvik::testing {

// Three pages: no access, read/write, no access. Reading one byte before or
// after the middle page faults.
class GuardedPage {
 public:
  GuardedPage() {
#if defined(_WIN32)
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    size_ = si.dwPageSize;
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, 3 * size_, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
    DWORD old;
    if (base_) VirtualProtect(base_ + size_, size_, PAGE_READWRITE, &old);
#else
    size_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 3 * size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    if (base_) mprotect(base_ + size_, size_, PROT_READ | PROT_WRITE);
#endif
  }
  ~GuardedPage() {
    if (!base_) return;
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, 3 * size_);
#endif
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;

  bool ok() const { return base_ != nullptr; }
  uint8_t* begin() const { return base_ + size_; }
  uint8_t* end() const { return base_ + 2 * size_; }
  size_t size() const { return size_; }

 private:
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
};

// Heap routines that pass through to the real ones until a countdown of
// allocations runs out; then every allocation fails.
struct FaultyHeap {
  static inline int64_t allocationsLeft = -1;  // -1: never fail
  static inline int64_t privateFrees = 0;
  static inline void* privateHeap = nullptr;   // frees on this heap are counted

  static void* ZARVIK_HEAP_API Alloc(void* heap, uint32_t flags, size_t size) {
    if (allocationsLeft == 0) return nullptr;
    if (allocationsLeft > 0) --allocationsLeft;
    return detail::gHeapFunctions.alloc(heap, flags, size);
  }
  static void* ZARVIK_HEAP_API ReAlloc(void* heap, uint32_t flags, void* block, size_t size) {
    if (allocationsLeft == 0) return nullptr;
    if (allocationsLeft > 0) --allocationsLeft;
    return detail::gHeapFunctions.realloc(heap, flags, block, size);
  }
  static uint8_t ZARVIK_HEAP_API Free(void* heap, uint32_t flags, void* block) {
    if (heap == privateHeap) ++privateFrees;
    return detail::gHeapFunctions.free(heap, flags, block);
  }
  static void Reset() {
    allocationsLeft = -1;
    privateFrees = 0;
    privateHeap = nullptr;
  }
};

// Object values are heap ints; the handler tracks which ones are alive.
class CountingHandler : public ValueHandler {
 public:
  ~CountingHandler() override {
    for (int* p : live) delete p;
  }
  void* Create() override { return Track(new int(0)); }
  void* Clone(void* const* source) override {
    ++clones;
    return Track(new int(*static_cast<int*>(*source)));
  }
  void Release(void* value) override {
    ++releases;
    int* p = static_cast<int*>(value);
    if (live.erase(p)) delete p;
    else ++badReleases;
  }
  void* Make(int v) { return Track(new int(v)); }
  static int ValueOf(void* object) { return *static_cast<int*>(object); }

  std::set<int*> live;
  int clones = 0;
  int releases = 0;
  int badReleases = 0;

 private:
  void* Track(int* p) {
    live.insert(p);
    return p;
  }
};

// Restores the processor features in use when a test that forced some ends.
class ScopedCpuFeatures {
 public:
  explicit ScopedCpuFeatures(const CpuFeatures& f) : saved_(GetCpuFeatures()) { SetCpuFeaturesForTesting(f); }
  ~ScopedCpuFeatures() { SetCpuFeaturesForTesting(saved_); }
  ScopedCpuFeatures(const ScopedCpuFeatures&) = delete;
  ScopedCpuFeatures& operator=(const ScopedCpuFeatures&) = delete;

 private:
  CpuFeatures saved_;
};

// CRC-32C register from 0 without final inversion, bit by bit: an
// independent reference for the table's hashes.
inline uint32_t ReferenceCrc(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t c = 0;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
  }
  return c;
}

inline uint32_t ReferenceMultiplier(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t h = 0;
  for (size_t i = 0; i < n; ++i) h = h * 31u + p[i];
  return h;
}

// Inits t with the given kinds and inserts one entry from the caller's
// variables at key and value; both must succeed.
inline ::testing::AssertionResult InitHolding(HashTable& t, int32_t keyKind, int32_t valueKind, const void* key,
                                              const void* value) {
  if (t.Init(keyKind, valueKind) != 1) return ::testing::AssertionFailure() << "Init refused";
  const int32_t inserted = t.Insert(key, value);
  if (inserted != 1) return ::testing::AssertionFailure() << "Insert gave " << inserted;
  return ::testing::AssertionSuccess();
}

// ---- Entries as bytes ----

inline bool IsBlockKey(int32_t kind) { return kind == kKeyText || kind == kKeyBytes; }
inline bool IsBlockValue(int32_t kind) { return kind == kValueText || kind == kValueBytes; }
inline size_t FixedValueSize(int32_t kind) {
  return kind == kValueInt64 || kind == kValueFloat64 || kind == kValueDateTime ? 8 : 4;
}

// One entry as bytes: a number's memory bytes, or a text's or byte string's
// contents (empty: an empty value).
struct Entry {
  std::string key;
  std::string value;
};

// The caller variable for one side of an entry, made from its bytes; address()
// is what the table's operations take. The bytes must outlive it.
class Variable {
 public:
  static Variable ForKey(int32_t keyKind, const std::string& content) {
    return Variable(IsBlockKey(keyKind), keyKind == kKeyBytes, content);
  }
  static Variable ForValue(int32_t valueKind, const std::string& content) {
    return Variable(IsBlockValue(valueKind), valueKind == kValueBytes, content);
  }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

  const void* address() const { return address_; }

 private:
  Variable(bool block, bool bytes, const std::string& content) {
    if (!block) {
      std::memset(number_, 0, sizeof number_);
      std::memcpy(number_, content.data(), std::min(content.size(), sizeof number_));
      address_ = number_;
      return;
    }
    if (bytes) {
      owned_ = MakeByteString(content.data(), static_cast<uint32_t>(content.size()));
      pointer_ = owned_.get();
    } else {
      pointer_ = content.c_str();
    }
    address_ = &pointer_;
  }

  uint8_t number_[8];
  UniqueByteString owned_;
  const void* pointer_ = nullptr;
  const void* address_ = nullptr;
};

// n random bytes; a text's never hold a NUL.
inline std::string RandomBytes(std::mt19937& rng, size_t n, bool text) {
  std::string s(n, 'x');
  for (char& c : s) c = static_cast<char>(text ? 1 + rng() % 255 : rng() % 256);
  return s;
}

// n entries with distinct random keys of the kinds; about a quarter of the
// Text and Bytes values are empty.
inline std::vector<Entry> RandomEntries(std::mt19937& rng, int32_t keyKind, int32_t valueKind, int n) {
  std::vector<Entry> entries;
  std::set<std::string> seen;
  while (static_cast<int>(entries.size()) < n) {
    Entry e;
    switch (keyKind) {
      case kKeyInt32: e.key = RandomBytes(rng, 4, false); break;
      case kKeyInt64: e.key = RandomBytes(rng, 8, false); break;
      default: e.key = RandomBytes(rng, 1 + rng() % 20, keyKind == kKeyText); break;
    }
    if (!seen.insert(e.key).second) continue;
    if (IsBlockValue(valueKind)) {
      e.value = rng() % 4 == 0 ? std::string() : RandomBytes(rng, 1 + rng() % 30, valueKind == kValueText);
    } else {
      e.value = RandomBytes(rng, FixedValueSize(valueKind), false);
    }
    entries.push_back(e);
  }
  return entries;
}

// Random keys of one kind that collide often: a model key is a std::string
// of the key's bytes (numbers in memory order).
class KeyMaker {
 public:
  explicit KeyMaker(int32_t kind) : kind_(kind) {}

  std::string Make(std::mt19937& rng) const {
    switch (kind_) {
      case kKeyInt32: {  // PID-like: multiples of 4 below 4096, crowding low buckets
        uint32_t v = (rng() % 1024) * 4;
        return std::string(reinterpret_cast<const char*>(&v), 4);
      }
      case kKeyInt64: {
        uint64_t v = (uint64_t{rng() % 600} << 32) | (rng() % 3);
        return std::string(reinterpret_cast<const char*>(&v), 8);
      }
      default: {  // texts (no NUL) or bytes (NULs allowed) of 1..40 bytes
        size_t n = 1 + rng() % 40;
        if (rng() % 4 == 0) n = 1 + rng() % 3;
        std::string s(n, 'a');
        for (char& c : s) c = static_cast<char>(kind_ == kKeyText ? 'a' + rng() % 3 : rng() % 3);
        return s;
      }
    }
  }

 private:
  int32_t kind_;
};

}  // namespace zarvik::testing
