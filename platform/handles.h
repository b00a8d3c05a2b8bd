// Owners for Win32 handles. Move-only: a copyable handle closes twice.
// Three kinds differ only in what "empty" means, since a snapshot fails as
// INVALID_HANDLE_VALUE, a process or timer as NULL, and (HANDLE)-1 is the
// current process pseudo-handle.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <utility>

namespace zarvik {

template <typename Traits>
class UniqueHandleT {
 public:
  using pointer = typename Traits::pointer;

  UniqueHandleT() noexcept = default;
  explicit UniqueHandleT(pointer h) noexcept : h_(h) {}
  ~UniqueHandleT() { reset(); }

  UniqueHandleT(const UniqueHandleT&) = delete;
  UniqueHandleT& operator=(const UniqueHandleT&) = delete;
  UniqueHandleT(UniqueHandleT&& other) noexcept : h_(other.release()) {}
  UniqueHandleT& operator=(UniqueHandleT&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  pointer get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return Traits::IsValid(h_); }
  pointer release() noexcept { return std::exchange(h_, Traits::Invalid()); }
  void reset(pointer h = Traits::Invalid()) noexcept {
    pointer old = std::exchange(h_, h);
    if (Traits::IsValid(old)) Traits::Close(old);
  }

 private:
  pointer h_ = Traits::Invalid();
};

// NULL and INVALID_HANDLE_VALUE both empty (general kernel handles).
struct HandleTraits {
  using pointer = HANDLE;
  static pointer Invalid() noexcept { return nullptr; }
  static bool IsValid(pointer h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(pointer h) noexcept { ::CloseHandle(h); }
};

// Only INVALID_HANDLE_VALUE empty (files, toolhelp snapshots).
struct FileHandleTraits {
  using pointer = HANDLE;
  static pointer Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static bool IsValid(pointer h) noexcept { return h != INVALID_HANDLE_VALUE; }
  static void Close(pointer h) noexcept { ::CloseHandle(h); }
};

// Only NULL empty (processes, threads: -1 is the current process).
struct ProcessHandleTraits {
  using pointer = HANDLE;
  static pointer Invalid() noexcept { return nullptr; }
  static bool IsValid(pointer h) noexcept { return h != nullptr; }
  static void Close(pointer h) noexcept { ::CloseHandle(h); }
};

using UniqueHandle = UniqueHandleT<HandleTraits>;
using UniqueFileHandle = UniqueHandleT<FileHandleTraits>;
using UniqueProcessHandle = UniqueHandleT<ProcessHandleTraits>;

}  // namespace zarvik
#endif  // _WIN32
