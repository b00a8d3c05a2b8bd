// The run flag, the stop event and the registry of the workers' wakes.
#include "engine/run_signal.h"

#include <algorithm>

namespace zarvik {

RunSignal::RunSignal() : stopEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

void RunSignal::Start() {
  if (stopEvent_) ::ResetEvent(stopEvent_.get());
  runFlag_ = true;
}

void RunSignal::Stop() {
  // The flag first: whoever the event wakes finds it down.
  runFlag_ = false;
  if (stopEvent_) ::SetEvent(stopEvent_.get());
  // Each worker resumes its process and ends now, whatever half it is in.
  WakeWorkers();
}

void RunSignal::WakeWorkers() {
  std::lock_guard<std::mutex> hold(lock_);
  for (HANDLE event : wakes_) ::SetEvent(event);
}

void RunSignal::Register(HANDLE event) {
  std::lock_guard<std::mutex> hold(lock_);
  wakes_.push_back(event);
}

void RunSignal::Unregister(HANDLE event) {
  std::lock_guard<std::mutex> hold(lock_);
  wakes_.erase(std::remove(wakes_.begin(), wakes_.end(), event), wakes_.end());
}

WorkerWake::WorkerWake(RunSignal& signal) : signal_(signal), event_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  if (event_) signal_.Register(event_.get());
}

WorkerWake::~WorkerWake() {
  if (event_) signal_.Unregister(event_.get());
}

}  // namespace zarvik
