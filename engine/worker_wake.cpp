// The registry of the workers' wake events.
#include "engine/worker_wake.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace zarvik {

namespace {

struct Registry {
  std::mutex lock;
  std::vector<HANDLE> events;
};

// Never destroyed: a worker let go past the close's bound may end after the
// static destructors have run.
Registry& TheRegistry() {
  static Registry* const registry = new Registry();
  return *registry;
}

}  // namespace

WorkerWake::WorkerWake() : event_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  if (!event_) return;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  registry.events.push_back(event_.get());
}

WorkerWake::~WorkerWake() {
  if (!event_) return;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  auto& events = registry.events;
  events.erase(std::remove(events.begin(), events.end(), event_.get()), events.end());
}

void WakeWorkers() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  for (HANDLE event : registry.events) ::SetEvent(event);
}

}  // namespace zarvik
