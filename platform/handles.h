// Owners for Win32 handles. Move-only: a copyable handle closes twice.
// The kinds differ in what "empty" means (a snapshot or a find fails as
// INVALID_HANDLE_VALUE, a process, font or key as NULL, and (HANDLE)-1 is
// the current process pseudo-handle) and in the call that closes them.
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

// What "empty" means: NULL, or only INVALID_HANDLE_VALUE.
template <typename P>
struct NullIsEmpty {
  using pointer = P;
  static pointer Invalid() noexcept { return nullptr; }
  static bool IsValid(pointer h) noexcept { return h != nullptr; }
};
struct InvalidIsEmpty {
  using pointer = HANDLE;
  static pointer Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static bool IsValid(pointer h) noexcept { return h != INVALID_HANDLE_VALUE; }
};

// NULL and INVALID_HANDLE_VALUE both empty (general kernel handles).
struct HandleTraits : NullIsEmpty<HANDLE> {
  static bool IsValid(pointer h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(pointer h) noexcept { ::CloseHandle(h); }
};
// Files and toolhelp snapshots.
struct FileHandleTraits : InvalidIsEmpty {
  static void Close(pointer h) noexcept { ::CloseHandle(h); }
};
// Processes and threads: -1 is the current process, not empty.
struct ProcessHandleTraits : NullIsEmpty<HANDLE> {
  static void Close(pointer h) noexcept { ::CloseHandle(h); }
};
// FindFirstFile searches.
struct FindHandleTraits : InvalidIsEmpty {
  static void Close(pointer h) noexcept { ::FindClose(h); }
};
// GDI fonts (gdi32).
struct FontTraits : NullIsEmpty<HFONT> {
  static void Close(pointer h) noexcept { ::DeleteObject(h); }
};
// Opened registry keys (advapi32).
struct RegistryKeyTraits : NullIsEmpty<HKEY> {
  static void Close(pointer h) noexcept { ::RegCloseKey(h); }
};
// LocalAlloc blocks handed out by the system (CommandLineToArgvW).
struct LocalMemoryTraits : NullIsEmpty<HLOCAL> {
  static void Close(pointer h) noexcept { ::LocalFree(h); }
};

// Private namespaces: closed, not destroyed, so that another process of
// the same boundary still inside one keeps it.
struct PrivateNamespaceTraits : NullIsEmpty<HANDLE> {
  static void Close(pointer h) noexcept { ::ClosePrivateNamespace(h, 0); }
};
struct BoundaryDescriptorTraits : NullIsEmpty<HANDLE> {
  static void Close(pointer h) noexcept { ::DeleteBoundaryDescriptor(h); }
};
struct BitmapTraits : NullIsEmpty<HBITMAP> {
  static void Close(pointer h) noexcept { ::DeleteObject(h); }
};
struct IconTraits : NullIsEmpty<HICON> {
  static void Close(pointer h) noexcept { ::DestroyIcon(h); }
};
struct MenuTraits : NullIsEmpty<HMENU> {
  static void Close(pointer h) noexcept { ::DestroyMenu(h); }
};
struct WinEventHookTraits : NullIsEmpty<HWINEVENTHOOK> {
  static void Close(pointer h) noexcept { ::UnhookWinEvent(h); }
};

using UniqueHandle = UniqueHandleT<HandleTraits>;
using UniqueFileHandle = UniqueHandleT<FileHandleTraits>;
using UniqueProcessHandle = UniqueHandleT<ProcessHandleTraits>;
using UniqueFindHandle = UniqueHandleT<FindHandleTraits>;
using UniqueFont = UniqueHandleT<FontTraits>;
using UniqueMenu = UniqueHandleT<MenuTraits>;
using UniqueBitmap = UniqueHandleT<BitmapTraits>;
using UniqueIcon = UniqueHandleT<IconTraits>;
using UniqueWinEventHook = UniqueHandleT<WinEventHookTraits>;
using UniqueRegistryKey = UniqueHandleT<RegistryKeyTraits>;
using UniqueLocalMemory = UniqueHandleT<LocalMemoryTraits>;
using UniquePrivateNamespace = UniqueHandleT<PrivateNamespaceTraits>;
using UniqueBoundaryDescriptor = UniqueHandleT<BoundaryDescriptorTraits>;

// A window's device context from GetDC: released to the window it came
// from, so the owner keeps both. NULL is empty.
class UniqueWindowDc {
 public:
  UniqueWindowDc() noexcept = default;
  // GetDC(window); empty when that fails.
  explicit UniqueWindowDc(HWND window) noexcept : window_(window), dc_(::GetDC(window)) {}
  ~UniqueWindowDc() { reset(); }

  UniqueWindowDc(const UniqueWindowDc&) = delete;
  UniqueWindowDc& operator=(const UniqueWindowDc&) = delete;
  UniqueWindowDc(UniqueWindowDc&& other) noexcept
      : window_(std::exchange(other.window_, nullptr)), dc_(std::exchange(other.dc_, nullptr)) {}
  UniqueWindowDc& operator=(UniqueWindowDc&& other) noexcept {
    if (this != &other) {
      reset();
      window_ = std::exchange(other.window_, nullptr);
      dc_ = std::exchange(other.dc_, nullptr);
    }
    return *this;
  }

  HDC get() const noexcept { return dc_; }
  explicit operator bool() const noexcept { return dc_ != nullptr; }
  void reset() noexcept {
    HDC old = std::exchange(dc_, nullptr);
    if (old != nullptr) ::ReleaseDC(window_, old);
    window_ = nullptr;
  }

 private:
  HWND window_ = nullptr;
  HDC dc_ = nullptr;
};

}  // namespace zarvik
#endif  // _WIN32
