// The processes that are never held whatever name the user gives: those
// whose suspension stops the user's session or the machine (the desktop,
// text input, logon, the services), and the tool's own. A user who really
// needs to hold one of the first kind names it in the settings' allow list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarvik {

// What a never-held process does for the user, as its row explains it.
enum class NeverHeldWhy {
  kNone,           // may be held
  kDesktop,        // the shell: taskbar, desktop, Start, notification area
  kWindowManager,  // draws every window on the screen
  kSession,        // the session's own processes: logon, lock, sign-out
  kServices,       // the services and their manager
  kSecurity,       // logons, credentials and access checks
  kTextInput,      // keyboard layouts, input methods, the touch keyboard
  kFonts,          // draws the text of every program
  kConsole,        // the windows of console programs
  kTaskManager,    // the way out when a program hangs
  kKernel,         // the kernel's own: cannot be held anyway
};

// Why the process of this image file name must not be held (ASCII letters
// compared in any case, as Windows compares file names); kNone when it may.
NeverHeldWhy NeverHeldReason(std::string_view fileName);

// Whether two file names are the same to Windows: ordinal, ASCII letters in
// any case. (Non-ASCII letters differ in case only within a code page, and
// no never-held name has any.)
bool SameFileName(std::string_view a, std::string_view b);

// The names the user allows to be held after all (the settings' allow list:
// names split at ';' or ',', blanks around them ignored).
class HoldAllowList {
 public:
  HoldAllowList() = default;
  explicit HoldAllowList(std::string_view text);
  bool Allows(std::string_view fileName) const;
  const std::vector<std::string>& Names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

// The reason a process named fileName is not held, the allow list
// considered: kNone when it may be.
NeverHeldWhy NotHeldBecause(std::string_view fileName, const HoldAllowList& allowed);

// The guardian's image name and the tool's own (given by the caller, who
// knows it): never held, never offered by the picker, allow list or not.
bool IsToolImageName(std::string_view fileName, std::string_view ownImageName);

}  // namespace zarvik
