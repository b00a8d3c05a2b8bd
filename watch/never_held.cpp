// The built-in list of processes never held, and the allow list.
#include "watch/never_held.h"

#include <iterator>

#include "guardian/suspension_ledger.h"

namespace zarvik {

namespace {

struct NeverHeldName {
  std::string_view name;
  NeverHeldWhy why;
};

// Each is here because freezing it for most of every second would freeze
// something the whole session needs, not one program. A program that is
// merely busy (a browser, an indexer, an updater) is not here: holding it
// back is the tool's job.
constexpr NeverHeldName kNeverHeld[] = {
    // The shell owns the taskbar, the desktop and the notification area,
    // the tool's own icon and menu among them; under Wine it is also the
    // desktop window itself.
    {"explorer.exe", NeverHeldWhy::kDesktop},
    // The shell's infrastructure host, Start and the action centre: parts of
    // the taskbar that stop answering with it.
    {"sihost.exe", NeverHeldWhy::kDesktop},
    {"shellexperiencehost.exe", NeverHeldWhy::kDesktop},
    {"startmenuexperiencehost.exe", NeverHeldWhy::kDesktop},
    // The desktop window manager composes every window: held, the whole
    // screen stops updating.
    {"dwm.exe", NeverHeldWhy::kWindowManager},
    // The session's own: the client/server runtime (console windows,
    // process start, shutdown; the system stops if it ends), logon, the
    // lock and secure desktop, the session manager and the session's
    // start-up.
    {"csrss.exe", NeverHeldWhy::kSession},
    {"winlogon.exe", NeverHeldWhy::kSession},
    {"logonui.exe", NeverHeldWhy::kSession},
    {"wininit.exe", NeverHeldWhy::kSession},
    {"smss.exe", NeverHeldWhy::kSession},
    {"userinit.exe", NeverHeldWhy::kSession},
    // The service control manager and the host of most services (audio,
    // network, input, the event log): one held host holds dozens of them.
    // Under Wine, its device and plug-and-play hosts and its RPC server.
    {"services.exe", NeverHeldWhy::kServices},
    {"svchost.exe", NeverHeldWhy::kServices},
    {"winedevice.exe", NeverHeldWhy::kServices},
    {"plugplay.exe", NeverHeldWhy::kServices},
    {"rpcss.exe", NeverHeldWhy::kServices},
    // The local security authority checks every logon and access; with it
    // held, nothing can sign in or open a protected resource.
    {"lsass.exe", NeverHeldWhy::kSecurity},
    {"lsaiso.exe", NeverHeldWhy::kSecurity},
    // Text input: keyboard layouts, input methods (the Chinese IME among
    // them), the touch keyboard and emoji panel. Held, typing stops in
    // every program.
    {"ctfmon.exe", NeverHeldWhy::kTextInput},
    {"textinputhost.exe", NeverHeldWhy::kTextInput},
    // The user-mode font driver host draws the text of every program.
    {"fontdrvhost.exe", NeverHeldWhy::kFonts},
    // The console host is the window of every console program.
    {"conhost.exe", NeverHeldWhy::kConsole},
    // The task manager is how the user ends a program that hangs the
    // machine, this tool's holds included.
    {"taskmgr.exe", NeverHeldWhy::kTaskManager},
    // The kernel's own entries in a process list; they cannot be opened,
    // but the row should say why rather than "cannot open".
    {"system", NeverHeldWhy::kKernel},
    {"[system process]", NeverHeldWhy::kKernel},
    {"registry", NeverHeldWhy::kKernel},
    {"memory compression", NeverHeldWhy::kKernel},
    {"secure system", NeverHeldWhy::kKernel},
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool SameFileName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

NeverHeldWhy NeverHeldReason(std::string_view fileName) {
  for (const NeverHeldName& entry : kNeverHeld) {
    if (SameFileName(fileName, entry.name)) return entry.why;
  }
  return NeverHeldWhy::kNone;
}

HoldAllowList::HoldAllowList(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find_first_of(";,");
    std::string_view name = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!name.empty() && IsBlank(name.front())) name.remove_prefix(1);
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    if (!name.empty()) names_.emplace_back(name);
  }
}

bool HoldAllowList::Allows(std::string_view fileName) const {
  for (const std::string& name : names_) {
    if (SameFileName(name, fileName)) return true;
  }
  return false;
}

NeverHeldWhy NotHeldBecause(std::string_view fileName, const HoldAllowList& allowed) {
  const NeverHeldWhy why = NeverHeldReason(fileName);
  return why != NeverHeldWhy::kNone && allowed.Allows(fileName) ? NeverHeldWhy::kNone : why;
}

bool IsToolImageName(std::string_view fileName, std::string_view ownImageName) {
  return IsGuardianImageName(fileName) || (!ownImageName.empty() && SameFileName(fileName, ownImageName));
}

}  // namespace zarvik
