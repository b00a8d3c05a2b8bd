// The instance mutex and the hand-over through WM_COPYDATA.
#include "app/single_instance.h"

#include <sddl.h>

#include <string>
#include <vector>

#include "engine/process_control.h"
#include "ui/main_window.h"

namespace zarvik {

namespace {

// The TokenUser block of a process's token; empty when it cannot be read.
std::vector<uint8_t> TokenUserOf(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  // Takes over the handle at once, so each return below closes it.
  UniqueHandle token(raw);
  DWORD size = 0;
  // This call is expected to fail; it is made to learn the size, which is why its result is
  // ignored and the size is tested instead.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  // The SID lies in this block behind the TOKEN_USER that points to it, so the whole block has to
  // be kept.
  std::vector<uint8_t> block(size);
  if (!GetTokenInformation(token.get(), TokenUser, block.data(), size, &size)) return {};
  return block;
}

// The pointer leads into the vector and owns nothing; it is good while the vector lives and is not
// resized.
PSID SidIn(std::vector<uint8_t>& tokenUser) {
  return tokenUser.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;
}

// The tool's windows of this user, other than this process's own.
std::vector<HWND> RunningToolWindows() {
  std::vector<HWND> windows;
  std::vector<uint8_t> self = TokenUserOf(GetCurrentProcess());
  for (HWND w = FindWindowExW(nullptr, nullptr, kMainWindowClass, nullptr); w != nullptr;
       w = FindWindowExW(nullptr, w, kMainWindowClass, nullptr)) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    // A process ID of zero means that the window went away after it was found.
    if (pid == 0 || pid == GetCurrentProcessId()) continue;
    UniqueProcessHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) continue;
    std::vector<uint8_t> owner = TokenUserOf(process.get());
    // Missing SIDs are ruled out before EqualSid sees them, and an owner that cannot be read
    // counts as somebody else.
    if (SidIn(self) == nullptr || SidIn(owner) == nullptr || !EqualSid(SidIn(self), SidIn(owner))) continue;
    windows.push_back(w);
  }
  return windows;
}

// The real counterpart to the steps in ClaimInstance. The record is encoded once and sent again on
// each try; the mutex handle is borrowed and not closed here.
class Win32Peers final : public InstancePeers {
 public:
  Win32Peers(HANDLE mutex, std::vector<uint8_t> record) : mutex_(mutex), record_(std::move(record)) {}

  bool WaitForLock(uint32_t ms) override {
    const DWORD got = WaitForSingleObject(mutex_, ms);
    // An abandoned mutex also passes to this thread, so a holder that ended without releasing it
    // does not block later starts. A timeout and a failed wait both give false.
    return got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
  }

  std::optional<intptr_t> HandOver() override {
    // The windows are looked up afresh on each call, because one may appear or vanish between two
    // tries.
    for (HWND window : RunningToolWindows()) {
      DWORD pid = 0;
      GetWindowThreadProcessId(window, &pid);
      // The running tool brings itself to the front while it handles this.
      AllowSetForegroundWindow(pid);
      COPYDATASTRUCT data{};
      data.dwData = kHandOverMagic;
      data.cbData = static_cast<DWORD>(record_.size());
      // The pointer needs to stay valid just until the send returns, since WM_COPYDATA is sent and
      // not posted.
      data.lpData = record_.data();
      DWORD_PTR reply = 0;
      if (SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                              SMTO_ABORTIFHUNG | SMTO_BLOCK, 2000, &reply) != 0) {
        // The first window that answers decides, even with a refusal. A window that hangs or runs
        // past the two seconds is passed over for the next.
        return static_cast<intptr_t>(reply);
      }
    }
    return std::nullopt;
  }

  uint64_t NowMs() override { return GetTickCount64(); }

 private:
  HANDLE mutex_;
  std::vector<uint8_t> record_;
};

}  // namespace

// Accepts a process that still runs, belongs to this user and has this program's image name; a
// step that cannot be carried out counts as no.
bool IsSameUserStart(uint32_t pid) {
  if (pid == 0 || pid == GetCurrentProcessId()) return false;
  UniqueProcessHandle sender(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  // A timeout on a zero wait means that the process has not ended. The open handle also keeps its
  // ID from being reused during the checks that follow.
  if (!sender || WaitForSingleObject(sender.get(), 0) != WAIT_TIMEOUT) return false;
  std::vector<uint8_t> self = TokenUserOf(GetCurrentProcess());
  std::vector<uint8_t> owner = TokenUserOf(sender.get());
  if (SidIn(self) == nullptr || SidIn(owner) == nullptr || !EqualSid(SidIn(self), SidIn(owner))) return false;
  const std::wstring name = ImageFileNameOf(sender.get());
  const std::wstring own = ImageFileNameOf(GetCurrentProcess());
  // Compares without regard to case. The test for an empty name comes first, so two names that
  // could not be read do not pass as equal.
  return !name.empty() && CompareStringOrdinal(name.data(), static_cast<int>(name.size()), own.data(),
                                               static_cast<int>(own.size()), TRUE) == CSTR_EQUAL;
}

namespace {

// A security descriptor that admits only sid; null when none can be made.
UniqueLocalMemory OnlyUserDescriptor(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return UniqueLocalMemory();
  // Frees the text on each way out, yet lives long enough for it to be used in the next line.
  UniqueLocalMemory sidText(text);
  // A protected access list with a single entry that grants full access to this SID; whoever the
  // list does not name gets nothing from it.
  const std::wstring sddl = std::wstring(L"D:P(A;;GA;;;") + text + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return UniqueLocalMemory();
  }
  return UniqueLocalMemory(descriptor);
}

// Creating, opening and the mutex name's prefix must all use this same alias.
constexpr wchar_t kNamespaceAlias[] = L"Zarvik";

}  // namespace

// The SID keeps two users in one session from sharing a lock. When it cannot be read, the name
// stays without it.
std::wstring InstanceMutexName() {
  std::wstring name = L"Local\\ZarvikSingleInstance";
  std::vector<uint8_t> self = TokenUserOf(GetCurrentProcess());
  wchar_t* text = nullptr;
  if (SidIn(self) != nullptr && ConvertSidToStringSidW(SidIn(self), &text)) {
    UniqueLocalMemory owner(text);
    name += L"-";
    name += text;
  }
  return name;
}

// Each step that fails returns with an empty mutex and an error set. The fallback name is used
// when no boundary descriptor can be made.
InstanceLock OpenInstanceLock(const std::wstring& fallbackName) {
  InstanceLock lock;
  std::vector<uint8_t> self = TokenUserOf(GetCurrentProcess());
  // Points into self, which therefore has to outlive the calls below that use it.
  PSID sid = SidIn(self);
  UniqueLocalMemory descriptor = sid != nullptr ? OnlyUserDescriptor(sid) : UniqueLocalMemory();
  if (!descriptor) {
    lock.error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_ACCESS_DENIED;
    return lock;
  }
  SECURITY_ATTRIBUTES onlyUser{sizeof onlyUser, descriptor.get(), FALSE};

  // The session in the boundary's name keeps one tool per session, as the
  // session's namespace did.
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  const std::wstring boundaryName = L"Zarvik-" + std::to_wstring(session);
  UniqueBoundaryDescriptor boundary(CreateBoundaryDescriptorW(boundaryName.c_str(), 0));
  std::wstring name = fallbackName;
  if (boundary) {
    HANDLE raw = boundary.release();  // the call may move the descriptor
    // With the SID in the boundary, a process without it in its token cannot create or open the
    // namespace.
    const BOOL added = AddSIDToBoundaryDescriptor(&raw, sid);
    boundary.reset(raw);
    if (!added) {
      lock.error = GetLastError();
      return lock;
    }
    // Two starts at once: one makes it, the other opens it; one that finds
    // it gone between the two tries again.
    for (int attempt = 0; attempt < 3 && !lock.place; ++attempt) {
      lock.place.reset(CreatePrivateNamespaceW(&onlyUser, boundary.get(), kNamespaceAlias));
      if (!lock.place && GetLastError() == ERROR_ALREADY_EXISTS) {
        lock.place.reset(OpenPrivateNamespaceW(boundary.get(), kNamespaceAlias));
      }
    }
    if (!lock.place) {
      lock.error = GetLastError();
      return lock;
    }
    // The prefix places the mutex in the private namespace, out of the session's shared names.
    name = std::wstring(kNamespaceAlias) + L"\\SingleInstance";
  }
  // Not owned at first: this call also opens a mutex that already exists, so a valid handle says
  // nothing about who came first. WaitForLock decides that.
  lock.mutex.reset(CreateMutexW(&onlyUser, FALSE, name.c_str()));
  if (!lock.mutex) lock.error = GetLastError();
  return lock;
}

InstanceClaimResult ClaimOrHandOver(const CommandLineOptions& options) {
  InstanceClaimResult result;
  InstanceLock lock = OpenInstanceLock(InstanceMutexName());
  if (!lock.mutex) {
    result.outcome = ClaimOutcome::kNoLock;
    return result;
  }
  // Carries this process's own ID, which the receiver needs to look up who sent the record.
  Win32Peers peers(lock.mutex.get(), EncodeHandOver(options, GetCurrentProcessId()));
  result.outcome = ClaimInstance(peers);
  // Only the first start keeps the handles, and the caller must hold the result while the tool
  // runs. In the other outcomes they close on return, after peers is done with the mutex.
  if (result.outcome == ClaimOutcome::kFirst) {
    result.place = std::move(lock.place);
    result.held = HeldMutex(std::move(lock.mutex));
  }
  return result;
}

}  // namespace zarvik
