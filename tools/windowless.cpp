// Helper for tests: a process with no window at all that idles until its
// lifetime (first argument, seconds, default 60) has passed.
// Later arguments are ignored (tests tag their children with them).
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  const unsigned long seconds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 60;
  ::Sleep(static_cast<DWORD>(seconds * 1000));
  return 0;
}
