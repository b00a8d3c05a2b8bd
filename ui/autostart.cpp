// The Run value written, removed and read.
#include "ui/autostart.h"

#include <optional>
#include <string>

#include "platform/registry.h"
#include "platform/runtime.h"
#include "ui/autostart_logic.h"

namespace zarvik {

bool AutostartIsOn() {
  const std::wstring self = OwnExecutablePath();
  const std::optional<std::wstring> value = RegistryText(kRunKeyPath, kRunValueName);
  // A value that names a copy at another path counts as off, as does a missing one.
  return !self.empty() && value && RunValueNamesThis(*value, self);
}

bool SetAutostart(bool on) {
  if (!on) return DeleteRegistryValue(kRunKeyPath, kRunValueName);
  const std::wstring self = OwnExecutablePath();
  // With no path of its own to write, this fails before touching the registry, so an earlier value
  // stays.
  return !self.empty() && SetRegistryText(kRunKeyPath, kRunValueName, RunValueText(self));
}

}  // namespace zarvik
