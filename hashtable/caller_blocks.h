// Owners for the blocks a hash table hands to its caller (texts, ByteStrings,
// ResultArrays), so that C++ callers never free them by hand.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "hashtable/hashtable.h"

namespace zarvik {

// Owns one caller block and frees it with FreeCallerBlock. Move-only. out()
// gives the table a variable to write into (freeing what the owner held, as
// TryGet would), so `table.TryGet(&key, text.out())` just works.
template <class T>
class CallerBlock {
 public:
  CallerBlock() = default;
  explicit CallerBlock(T* block) : block_(block) {}
  CallerBlock(CallerBlock&& other) noexcept : block_(other.release()) {}
  CallerBlock& operator=(CallerBlock&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  CallerBlock(const CallerBlock&) = delete;
  CallerBlock& operator=(const CallerBlock&) = delete;
  ~CallerBlock() { reset(); }

  T* get() const { return block_; }
  explicit operator bool() const { return block_ != nullptr; }
  T* release() { return std::exchange(block_, nullptr); }
  void reset(T* block = nullptr) {
    T* old = std::exchange(block_, block);
    if (old) FreeCallerBlock(const_cast<void*>(static_cast<const void*>(old)));
  }
  // The variable itself, for operations that replace (and free) its block.
  T** out() { return &block_; }

 private:
  T* block_ = nullptr;
};

using UniqueText = CallerBlock<char>;
using UniqueByteString = CallerBlock<ByteString>;

// Owns a ResultArray; for Text and Bytes keys also the texts or ByteStrings
// that its elements point to.
class UniqueResultArray {
 public:
  explicit UniqueResultArray(bool ownsElementBlocks = false) : ownsElements_(ownsElementBlocks) {}
  UniqueResultArray(UniqueResultArray&& other) noexcept
      : array_(std::exchange(other.array_, nullptr)), ownsElements_(other.ownsElements_) {}
  UniqueResultArray& operator=(UniqueResultArray&& other) noexcept {
    if (this != &other) {
      reset();
      array_ = std::exchange(other.array_, nullptr);
      ownsElements_ = other.ownsElements_;
    }
    return *this;
  }
  UniqueResultArray(const UniqueResultArray&) = delete;
  UniqueResultArray& operator=(const UniqueResultArray&) = delete;
  ~UniqueResultArray() { reset(); }

  ResultArray* get() const { return array_; }
  ResultArray** out() { return &array_; }
  uint32_t size() const { return array_ ? array_->count : 0; }

  // Element i read as T (uint32_t/int32_t, int64_t/double, or a pointer).
  template <class T>
  T at(uint32_t i) const {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(array_->Elements()) + size_t{i} * sizeof(T), sizeof v);
    return v;
  }

  void reset() {
    if (!array_) return;
    if (ownsElements_)
      for (uint32_t i = 0; i < array_->count; ++i) FreeCallerBlock(at<void*>(i));
    FreeCallerBlock(array_);
    array_ = nullptr;
  }

 private:
  ResultArray* array_ = nullptr;
  bool ownsElements_;
};

// A caller-heap ByteString holding a copy of n bytes (null when n is 0).
inline UniqueByteString MakeByteString(const void* data, uint32_t n) {
  if (n == 0) return UniqueByteString();
  auto* b = static_cast<ByteString*>(AllocCallerBlock(sizeof(ByteString) + n));
  if (!b) return UniqueByteString();
  b->tag = 1;
  b->length = n;
  std::memcpy(b->Bytes(), data, n);
  return UniqueByteString(b);
}

// Takes ownership of the text or ByteString that Get returned in a TypedValue.
inline UniqueText TakeText(const TypedValue& v) {
  return UniqueText(reinterpret_cast<char*>(static_cast<uintptr_t>(v.payload)));
}
inline UniqueByteString TakeByteString(const TypedValue& v) {
  return UniqueByteString(reinterpret_cast<ByteString*>(static_cast<uintptr_t>(v.payload)));
}

}  // namespace zarvik
