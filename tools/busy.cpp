// Helper for tests and the throttle benchmark: burns one core until its
// lifetime (first argument, seconds, default 60) has passed; with
// ZARVIK_BUSY_THREADS=n in its environment, n threads each burn one.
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
  std::vector<std::thread> others;
  for (int i = 1; i < count && i < 64; ++i) others.emplace_back(Burn, end);
  Burn(end);
  for (std::thread& t : others) t.join();
  return 0;
}
