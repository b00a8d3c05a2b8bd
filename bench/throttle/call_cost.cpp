// What one throttle cycle's calls cost under Wine: each call kind the worker
// makes, old and new, timed in a loop on one thread against an idle helper
// process. Prints wall time, the CPU of this process's threads and the
// wineserver's CPU per call (the server does much of every process call).
//   throttle_calls <wineserver Linux PID> <token unique to this run>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/precise_wait.h"
#include "engine/process_control.h"
#include "tools/helper_process.h"

namespace {

using zarvik::tools::HelperProcess;
using zarvik::tools::Monotonic100ns;

using zarvik::tools::LinuxSchedTimes;
using zarvik::tools::ReadSchedstat;

uint32_t gSelf = 0;  // our own Linux process
// Reads the whole process rather than the calling thread. main takes a negative value as
// unreadable and exits with code 2.
int64_t ThreadNs() { return LinuxSchedTimes(gSelf).onCpuNs; }

std::string gServer;  // Z:\proc\<wineserver>\schedstat, or empty
// Without a wineserver PID both readings are 0, so the server column prints 0.0 instead of
// stopping the run.
int64_t ServerNs() { return gServer.empty() ? 0 : ReadSchedstat(gServer).onCpuNs; }

struct Cost {
  double wall, tool, server;  // microseconds per call
};

Cost MeasureOnce(int calls, const std::function<void()>& call) {
  // The clocks are read in the same order before and after, so the three windows have nearly equal
  // length. Each window also holds some of the clock reads themselves; dividing by the number of
  // calls spreads that cost, which is why cheap calls need a high count.
  const int64_t w0 = Monotonic100ns(), t0 = ThreadNs(), s0 = ServerNs();
  for (int i = 0; i < calls; ++i) call();
  const int64_t w1 = Monotonic100ns(), t1 = ThreadNs(), s1 = ServerNs();
  // Wall time is in units of 100 ns, hence / 10 for microseconds; the CPU times are in ns, hence /
  // 1000. For example, 400 calls in 200000 wall units give 200000 / 10 / 400 = 50 us per call.
  return {static_cast<double>(w1 - w0) / 10.0 / calls, static_cast<double>(t1 - t0) / 1000.0 / calls,
          static_cast<double>(s1 - s0) / 1000.0 / calls};
}

// Median of five rounds per column: the machine may be shared.
void Measure(const char* kind, int calls, const std::function<void()>& call) {
  for (int i = 0; i < calls / 20 + 1; ++i) call();  // warm up
  std::vector<Cost> rounds;
  for (int r = 0; r < 5; ++r) rounds.push_back(MeasureOnce(calls, call));
  // Each column is sorted on its own, so the three figures of a row can come from different
  // rounds. With five rounds the index is 5 / 2 = 2, the middle value.
  auto median = [&rounds](double Cost::*field) {
    std::vector<double> v;
    for (const Cost& c : rounds) v.push_back(c.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("%-62s %9.1f %9.1f %9.1f\n", kind, median(&Cost::wall), median(&Cost::tool),
              median(&Cost::server));
  std::fflush(stdout);
}

// A slider on a window thread of its own, as in the tool.
class SliderThread {
 public:
  SliderThread() {
    // A window belongs to the thread that creates it, so creation and message loop share this
    // thread. A message sent from the main thread then has to cross threads, which is the cost the
    // slider row measures.
    thread_ = std::thread([this] {
      INITCOMMONCONTROLSEX init{sizeof(init), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
      ::InitCommonControlsEx(&init);
      HWND parent = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 200, 50, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
      slider_ = ::CreateWindowExW(0, TRACKBAR_CLASSW, L"", WS_CHILD, 0, 0, 200, 30, parent, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
      if (slider_ == nullptr) std::fprintf(stderr, "no slider (parent %p, error %lu)\n", static_cast<void*>(parent), ::GetLastError());
      ::SendMessageW(slider_, TBM_SETRANGEMAX, FALSE, 99);
      ::SendMessageW(slider_, TBM_SETPOS, TRUE, 50);
      threadId_ = ::GetCurrentThreadId();
      // Set last: slider_ is a plain pointer, and this atomic store is what makes it visible to
      // the constructor waiting on ready_. By now the windows exist and the thread has a message
      // queue, so the destructor's WM_QUIT can be posted.
      ready_ = true;
      MSG msg;
      // Messages sent from another thread are handled inside GetMessageW, without reaching
      // DispatchMessageW. The > 0 test ends the loop on WM_QUIT (0) and on an error (-1).
      while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::DispatchMessageW(&msg);
      }
      ::DestroyWindow(parent);
    });
    while (!ready_) ::Sleep(10);
  }
  ~SliderThread() {
    ::PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    // The thread uses this object's members and destroys its own windows after the loop, so it
    // must finish before the members go.
    thread_.join();
  }
  HWND slider() const { return slider_; }
 private:
  std::thread thread_;
  std::atomic<DWORD> threadId_{0};
  HWND slider_ = nullptr;
  std::atomic<bool> ready_{false};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) gServer = std::string("Z:\\proc\\") + argv[1] + "\\schedstat";
  // Our own Linux process: the one whose command line carries our token.
  gSelf = argc > 2 ? zarvik::tools::FindLinuxPid(argv[2]) : 0;
  // The argument is the helper's lifetime in seconds. It has to outlast all the rows, since they
  // use this one process.
  HelperProcess idle(ZARVIK_WINDOWLESS_EXE, "600");
  if (!idle.Started() || ThreadNs() < 0) {
    std::fprintf(stderr, "cannot start the helper or read schedstat\n");
    return 2;
  }
  const uint32_t pid = idle.Pid();
  // A PID can be reused after a process ends; together with the creation time it names one
  // process, which the by-identity calls rely on.
  const uint64_t identity = zarvik::ProcessCreationTime(pid);
  // tool: every thread of this process (the window thread too); server: the wineserver.
  std::printf("%-62s %9s %9s %9s\n", "call kind (per call)", "wall us", "tool us", "server us");

  std::printf("-- before: the calls of one cycle as the worker made them\n");
  Measure("alive check: IsProcessAlive (EnumProcesses)", 100, [&] { zarvik::IsProcessAlive(pid); });
  Measure("identity check: open, creation time, close", 400, [&] { zarvik::ProcessCreationTime(pid); });
  Measure("suspend or resume by identity: open, creation time, act, close", 400, [&] {
    static bool suspend = true;
    suspend ? zarvik::SuspendIfSame(pid, identity) : zarvik::ResumeIfSame(pid, identity);
    suspend = !suspend;
  });
  Measure("wait of 1 ms: PreciseWait (timer created and closed)", 100, [] { zarvik::PreciseWait(1); });
  {
    // The inner scope ends the window thread before the later rows, so its CPU time does not enter
    // their tool column.
    SliderThread window;
    Measure("slider read: TBM_GETPOS sent to the window thread", 400,
            [&] { ::SendMessageW(window.slider(), TBM_GETPOS, 0, 0); });
  }

  std::printf("-- after\n");
  zarvik::UniqueProcessHandle process;
  Measure("alive and identity check: one open, ended?, creation time", 400, [&] {
    zarvik::OpenIfSame(pid, identity, process);
    // Closing inside the timed call keeps this row comparable with the earlier one that opens,
    // reads the creation time and closes.
    process.reset();
  });
  // Opened once outside the timing, so the next row holds only the suspend or resume itself.
  zarvik::OpenIfSame(pid, identity, process);
  Measure("suspend or resume through the check's handle", 400, [&] {
    static bool suspend = true;
    suspend ? zarvik::SuspendProcess(process.get()) : zarvik::ResumeProcess(process.get());
    suspend = !suspend;
  });
  process.reset();
  zarvik::DeadlineTimer timer;
  // The deadline is absolute and in units of 100 ns, so it is worked out anew in each call: now +
  // 10000 is 1 ms ahead.
  Measure("wait of 1 ms: the worker's one timer, armed per wait", 100,
          [&] { timer.WaitUntil(zarvik::MonotonicNow() + 10000); });
  std::atomic<int32_t> mirror{50};
  Measure("slider read: the window thread's mirror (an atomic)", 400, [&] { (void)mirror.load(); });

  std::printf("-- a short cycle's calls: the handle kept for the process's life\n");
  // Opened again with query access named explicitly; the rows that follow share this handle and
  // pay for no open or close.
  zarvik::OpenIfSame(pid, identity, process, nullptr, PROCESS_QUERY_INFORMATION);
  Measure("alive check through the kept handle: WaitForSingleObject(0)", 400,
          [&] { ::WaitForSingleObject(process.get(), 0); });
  Measure("processor time: GetProcessTimes through the kept handle", 400,
          [&] { zarvik::TimesOf(process.get()); });
  std::vector<zarvik::ThreadTime> threads;
  Measure("processor time: thread walk through the kept handle (Wine)", 400,
          [&] { zarvik::ThreadTimesOf(process.get(), threads); });
  // An auto-reset event that starts unsignalled. Nothing here signals it, so the waits on it run
  // to their time limit.
  zarvik::UniqueHandle wake(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Measure("wait of 1 ms: the worker's timer, with its wake event", 100,
          [&] { timer.WaitUntil(zarvik::MonotonicNow() + 10000, wake.get()); });
  Measure("wait of 1 ms: the worker's timer and wake event, no message queue", 100,
          [&] { timer.WaitQuietly(zarvik::MonotonicNow() + 10000, wake.get()); });
  Measure("wait of 1 ms: WaitForSingleObject(event, 1), no timer", 100,
          [&] { ::WaitForSingleObject(wake.get(), 1); });
  using NtWaitRoutine = LONG(NTAPI*)(HANDLE, BOOLEAN, PLARGE_INTEGER);
  // Looked up once, outside the timed call, so the row does not include the search for the
  // routine.
  static const auto ntWait = reinterpret_cast<NtWaitRoutine>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtWaitForSingleObject")));
  Measure("wait of 1 ms: NtWaitForSingleObject(event, -1 ms relative)", 100, [&] {
    LARGE_INTEGER t{};
    // A negative value means a time relative to now, in units of 100 ns: 10000 x 100 ns = 1 ms. A
    // positive one would be an absolute time.
    t.QuadPart = -10000;
    ntWait(wake.get(), FALSE, &t);
  });
  Measure("timer armed only: SetWaitableTimer", 400, [&] {
    LARGE_INTEGER t{};
    t.QuadPart = -10000000;
    ::SetWaitableTimer(wake.get(), &t, 0, nullptr, nullptr, FALSE);
  });
  return 0;
}
