// The message loop over user32.
#include "platform/message_loop.h"

namespace zarvik {

// Offers each message to navigation while that window exists; one that IsDialogMessageW handles
// must not be dispatched again.
int RunMessageLoop(HWND navigation) {
  MSG msg;
  int code = 0;
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      code = static_cast<int>(msg.wParam);
      break;
    }
    // -1 is an error, not a message; the result stays 0.
    if (got == -1) break;
    if (navigation != nullptr && IsWindow(navigation) && IsDialogMessageW(navigation, &msg)) {
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return code;
}

}  // namespace zarvik
