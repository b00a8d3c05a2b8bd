// Helper for tests and the throttle benchmark: burns one core until its
// lifetime (first argument, seconds, default 60) has passed; with
// ZARVIK_BUSY_THREADS=n in its environment, n threads each burn one; with
// ZARVIK_BUSY_END_MS=t as well, the threads beyond the first end after t ms.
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
  Burn(end);
  for (std::thread& t : others) t.join();
  return 0;
}
