// Heap bytes per entry of an Int32 -> Int32 table (Init(3, 3), the block
// pool) at 10^6 entries: glibc's count of the bytes it has handed out
// (mallinfo2: uordblks + hblkhd, chunk headers and rounding included) before
// and after filling the table, as the hashtable benchmark counts them. Built
// without the benchmark library so that the 32-bit build has it too.
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "hashtable/hashtable.h"

namespace {

size_t HeapBytesInUse() {
  struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

// Distinct keys: a full-period LCG over 2^32 visits every value once.
std::vector<int32_t> RandomKeys(size_t n) {
  std::vector<int32_t> keys(n);
  uint32_t x = 12345;
  for (auto& k : keys) {
    x = x * 1664525u + 1013904223u;
    k = static_cast<int32_t>(x);
  }
  return keys;
}

// Multiples of 4, the shape of process IDs.
std::vector<int32_t> PidKeys(size_t n) {
  std::vector<int32_t> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = static_cast<int32_t>(4 * i + 4);
  return keys;
}

void Measure(const char* name, const std::vector<int32_t>& keys) {
  size_t before = HeapBytesInUse();
  auto* table = new zarvik::HashTable;
  if (table->Init(kKeyInt32, kValueInt32) != 1) {
    std::printf("%s: Init failed\n", name);
    return;
  }
  for (int32_t k : keys) table->Insert(&k, &k);
  size_t after = HeapBytesInUse();
  std::printf("%-12s %zu-bit  entries %d  buckets %d  heap bytes %zu  per entry %.1f\n", name,
              sizeof(void*) * 8, table->GetCount(), table->GetCapacity(), after - before,
              static_cast<double>(after - before) / static_cast<double>(keys.size()));
  delete table;
}

}  // namespace

int main() {
  const size_t n = 1000000;
  const std::vector<int32_t> random = RandomKeys(n);
  const std::vector<int32_t> pids = PidKeys(n);
  zarvik::InitHashModule();
  Measure("int32-random", random);
  Measure("int32-pid", pids);
  return 0;
}
