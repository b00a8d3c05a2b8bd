// Helper for tests and the throttle benchmark: burns one core until its
// lifetime (first argument, seconds, default 60) has passed; with
// ZARVIK_BUSY_THREADS=n in its environment, n threads each burn one; with
// ZARVIK_BUSY_END_MS=t as well, the threads beyond the first end after t ms.
// With ZARVIK_BUSY_WINDOW=title, its main thread shows a top-level window of
// that title (class ZarvikBusy) and answers it while another thread burns;
// ZARVIK_BUSY_WINDOW_X=x places it (x on the screen, default 400).
// Later arguments are ignored (tests tag their children with them).
#include <windows.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

void Burn(ULONGLONG end) {
  volatile unsigned long long sink = 0;
  while (::GetTickCount64() < end) {
    for (int i = 0; i < 100000; ++i) sink = sink + static_cast<unsigned long long>(i);
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// Shows the window and runs its messages until end.
void RunWindow(const char* title, ULONGLONG end) {
  WNDCLASSW cls{};
  cls.lpfnWndProc = WindowProc;
  cls.hInstance = ::GetModuleHandleW(nullptr);
  cls.lpszClassName = L"ZarvikBusy";
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  ::RegisterClassW(&cls);
  const char* x = std::getenv("ZARVIK_BUSY_WINDOW_X");
  HWND window = ::CreateWindowExA(0, "ZarvikBusy", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  x != nullptr ? std::atoi(x) : 400, 100, 240, 120,
                                  nullptr, nullptr, cls.hInstance, nullptr);
  if (window == nullptr) return;
  const ULONGLONG now = ::GetTickCount64();
  ::SetTimer(window, 1, static_cast<UINT>(end > now ? end - now : 0), nullptr);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const ULONGLONG lifetimeMs = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 60) * 1000ULL;
  const ULONGLONG end = ::GetTickCount64() + lifetimeMs;
  const char* threads = std::getenv("ZARVIK_BUSY_THREADS");
  const int count = threads != nullptr ? std::atoi(threads) : 1;
  const char* endMs = std::getenv("ZARVIK_BUSY_END_MS");
  const ULONGLONG othersEnd = endMs != nullptr ? ::GetTickCount64() + std::strtoull(endMs, nullptr, 10) : end;
  std::vector<std::thread> others;
  for (int i = 1; i < count && i < 64; ++i) others.emplace_back(Burn, othersEnd);
  if (const char* title = std::getenv("ZARVIK_BUSY_WINDOW")) {
    std::thread burner(Burn, end);
    RunWindow(title, end);
    burner.join();
  } else {
    Burn(end);
  }
  for (std::thread& t : others) t.join();
  return 0;
}
