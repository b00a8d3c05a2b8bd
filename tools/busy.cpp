// Helper for tests and the throttle benchmark: burns one core until its
// lifetime (first argument, seconds, default 60) has passed.
// Later arguments are ignored (tests tag their children with them).
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  const ULONGLONG lifetimeMs = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 60) * 1000ULL;
  const ULONGLONG end = ::GetTickCount64() + lifetimeMs;
  volatile unsigned long long sink = 0;
  while (::GetTickCount64() < end) {
    for (int i = 0; i < 100000; ++i) sink = sink + static_cast<unsigned long long>(i);
  }
  return 0;
}
