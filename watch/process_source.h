// Walking the running processes, as an interface so that the logic that uses
// the walk runs against fakes as well as against a real toolhelp snapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace zarvik {

class ProcessVisitor {
 public:
  // name: the executable's file name as the snapshot reports it, ANSI bytes
  // up to the first zero byte; valid only during the call.
  virtual void Visit(uint32_t pid, std::string_view name) = 0;

 protected:
  ~ProcessVisitor() = default;
};

class ProcessSource {
 public:
  virtual ~ProcessSource() = default;
  // Visits every process in snapshot order. False when no snapshot could be
  // taken, which callers may tell apart from an empty one.
  virtual bool WalkProcesses(ProcessVisitor& visitor) = 0;
};

// Adapts a callable (pid, name) to a visitor.
template <typename F>
class ProcessVisitorFn final : public ProcessVisitor {
 public:
  explicit ProcessVisitorFn(F f) : f_(std::move(f)) {}
  void Visit(uint32_t pid, std::string_view name) override { f_(pid, name); }

 private:
  F f_;
};

// The text of a fixed-size name field: up to its first zero byte, and never
// past its end when the field holds no zero byte at all.
inline std::string_view NameFromField(const char* field, size_t size) {
  size_t n = 0;
  while (n < size && field[n] != '\0') ++n;
  return std::string_view(field, n);
}

}  // namespace zarvik
