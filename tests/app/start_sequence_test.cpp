// The start's order and its exit codes against scripted steps: each code
// means one thing, so a script can tell a hung tool from a start that
// could not make its window.
#include "app/start_sequence.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <thread>
#endif

namespace zarvik {
namespace {

using Args = std::vector<std::string>;

class FakeSteps final : public StartSteps {
 public:
  ClaimOutcome claim = ClaimOutcome::kFirst;
  bool windowOpens = true;
  int loopCode = 0;
  // The step whose allocation fails ("claim", "window"); none when empty.
  std::string outOfMemoryIn;

  std::vector<std::string> calls;
  bool reportedQuiet = false;
  std::string reported;
  CommandLineOptions claimedWith;

  void ReportBadOption(const std::string& message, bool quiet) override {
    calls.emplace_back("report");
    reported = message;
    reportedQuiet = quiet;
  }
  void ShowUsage(const std::string& text, bool quiet) override {
    calls.emplace_back("usage");
    reported = text;
    reportedQuiet = quiet;
  }
  ClaimOutcome ClaimOrHandOver(const CommandLineOptions& options) override {
    calls.emplace_back("claim");
    claimedWith = options;
    if (outOfMemoryIn == "claim") throw std::bad_alloc();
    return claim;
  }
  bool OpenMainWindow(const CommandLineOptions&) override {
    calls.emplace_back("window");
    if (outOfMemoryIn == "window") throw std::bad_alloc();
    return windowOpens;
  }
  int RunMessageLoop() override {
    calls.emplace_back("loop");
    return loopCode;
  }
};

TEST(StartSequence, EachEndHasItsOwnExitCode) {
  using Calls = std::vector<std::string>;
  struct Case {
    const char* what;
    Args args;
    ClaimOutcome claim;
    bool windowOpens;
    int loopCode;
    int exitCode;
    Calls calls;
  } const cases[] = {
      {"ran and closed", {}, ClaimOutcome::kFirst, true, 0, kExitOk, {"claim", "window", "loop"}},
      {"the loop's own code", {}, ClaimOutcome::kFirst, true, 7, 7, {"claim", "window", "loop"}},
      {"handed over", {"/strength", "40"}, ClaimOutcome::kHandedOver, true, 0, kExitOk, {"claim"}},
      {"running tool refused", {}, ClaimOutcome::kRefused, true, 0, kExitNoAnswer, {"claim"}},
      {"running tool did not answer", {}, ClaimOutcome::kNoAnswer, true, 0, kExitNoAnswer, {"claim"}},
      {"lock neither made nor opened", {}, ClaimOutcome::kNoLock, true, 0, kExitNoLock, {"claim"}},
      {"window could not be made", {}, ClaimOutcome::kFirst, false, 0, kExitNoWindow, {"claim", "window"}},
      {"window could not be made, quiet", {"/quiet"}, ClaimOutcome::kFirst, false, 0, kExitNoWindow,
       {"claim", "window"}},
      {"bad option", {"/bogus"}, ClaimOutcome::kFirst, true, 0, kExitBadOption, {"report"}},
      {"help", {"/?"}, ClaimOutcome::kFirst, true, 0, kExitOk, {"usage"}},
      {"help on a bad line", {"/bogus", "-H"}, ClaimOutcome::kFirst, true, 0, kExitOk, {"usage"}},
      {"help, quiet", {"/help", "/quiet"}, ClaimOutcome::kFirst, true, 0, kExitOk, {"usage"}},
      {"bad option, quiet", {"/quiet", "/strength", "0"}, ClaimOutcome::kFirst, true, 0, kExitBadOption,
       {"report"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSteps steps;
    steps.claim = c.claim;
    steps.windowOpens = c.windowOpens;
    steps.loopCode = c.loopCode;
    EXPECT_EQ(RunStart(c.args, steps), c.exitCode);
    EXPECT_EQ(steps.calls, c.calls);
  }
  // The codes a script reads are all different.
  const int codes[] = {kExitOk, kExitNoAnswer, kExitBadOption, kExitNoWindow, kExitNoLock, kExitNoMemory};
  for (size_t i = 0; i < std::size(codes); ++i) {
    for (size_t j = i + 1; j < std::size(codes); ++j) EXPECT_NE(codes[i], codes[j]);
  }
}

// An allocation that fails before the message loop (a settings file that
// fills the memory of a 32-bit process, say) ends the start with a code of
// its own: it once aborted, with the 3 that says the window could not be
// made.
TEST(StartSequence, MemoryRunningOutBeforeTheLoopHasItsOwnCode) {
  using Calls = std::vector<std::string>;
  struct Case {
    const char* step;
    Calls calls;
  } const cases[] = {
      {"claim", {"claim"}},
      {"window", {"claim", "window"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    FakeSteps steps;
    steps.outOfMemoryIn = c.step;
    int code = -1;
    EXPECT_NO_THROW(code = RunStart(Args{"/quiet"}, steps));
    EXPECT_EQ(code, kExitNoMemory);
    EXPECT_NE(code, kExitNoWindow);
    EXPECT_EQ(steps.calls, c.calls) << "no message loop after it";
  }
}

#ifndef _WIN32
// Where nothing catches it, on another thread: the process ends with the
// code, at once; any other exception still aborts. (On Windows the same
// runs through the system's frames: app_no_memory_win32_test.)
TEST(StartSequenceDeathTest, UncaughtAllocationFailureEndsWithItsCode) {
  const auto throwOnAThread = [](auto thrown) {
    EndUncaughtAllocationFailures();
    std::thread([thrown] { throw thrown; }).join();
  };
  EXPECT_EXIT(throwOnAThread(std::bad_alloc()), ::testing::ExitedWithCode(kExitNoMemory), "");
  EXPECT_EXIT(throwOnAThread(std::bad_array_new_length()), ::testing::ExitedWithCode(kExitNoMemory), "");
  EXPECT_EXIT(throwOnAThread(std::runtime_error("other")), ::testing::KilledBySignal(SIGABRT), "");
}
#endif

// /quiet decides where a bad option's message goes, and nothing else: the
// claim gets the same options with it as without.
TEST(StartSequence, QuietReachesTheReportButNotTheClaim) {
  struct Case {
    Args args;
    bool quiet;
  } const cases[] = {
      {{"/bogus"}, false},
      {{"/bogus", "/quiet"}, true},
      {{"-QUIET", "/trim", "maybe"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    FakeSteps steps;
    ASSERT_EQ(RunStart(c.args, steps), kExitBadOption);
    EXPECT_EQ(steps.reportedQuiet, c.quiet);
    EXPECT_NE(steps.reported.find("Usage: zarvik.exe"), std::string::npos);
  }
  FakeSteps loud;
  FakeSteps quiet;
  ASSERT_EQ(RunStart(Args{"/name", "a.exe", "/minimized"}, loud), kExitOk);
  ASSERT_EQ(RunStart(Args{"/name", "a.exe", "/quiet", "/minimized"}, quiet), kExitOk);
  EXPECT_EQ(quiet.claimedWith, loud.claimedWith);
  EXPECT_EQ(EncodeHandOver(quiet.claimedWith, 8), EncodeHandOver(loud.claimedWith, 8));
}

}  // namespace
}  // namespace zarvik
