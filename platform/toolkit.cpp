// Program-level toolkit services over user32, comctl32 and advapi32.
#include "platform/toolkit.h"

#include <commctrl.h>

#include <vector>

#include "platform/handles.h"

namespace zarvik {

namespace {
// Runs the program's message loop and answers a few system queries for it. The two variables here
// are set through RegisterExitRoutine and SetNavigationWindow and read by RunMessageLoop, with no
// lock, so they belong to the thread that runs the loop. FaceWithGlyphs stands apart from them: it
// tries fonts through FaceDraws and gathers candidates through CollectFace.
void (*exitRoutine)() = nullptr;
HWND navigationWindow = nullptr;
}  // namespace

void ToolkitStartUp() {
  INITCOMMONCONTROLSEX init{sizeof(init), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&init);
}

void RegisterExitRoutine(void (*routine)()) { exitRoutine = routine; }

void SetNavigationWindow(HWND window) { navigationWindow = window; }

int RunMessageLoop() {
  MSG msg;
  int code = 0;
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      code = static_cast<int>(msg.wParam);
      break;
    }
    // GetMessageW gives -1 on an error, when msg holds nothing to dispatch. The loop then ends
    // with code 0, and the exit routine still runs.
    if (got == -1) break;
    // IsWindow skips a navigation window that has since been destroyed. A message IsDialogMessageW
    // has handled must not be dispatched a second time.
    if (navigationWindow != nullptr && IsWindow(navigationWindow) &&
        IsDialogMessageW(navigationWindow, &msg)) {
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (exitRoutine != nullptr) exitRoutine();
  return code;
}

std::wstring TempFilesDirectory() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  // A result above the buffer size is the length needed, and buffer then holds no path.
  if (length == 0 || length > MAX_PATH) return std::wstring();
  std::wstring path(buffer, length);
  if (path.back() != L'\\') path.push_back(L'\\');
  return path;
}

namespace {

bool FaceDraws(HDC dc, const std::wstring& face, BYTE charset, const std::wstring& sample) {
  UniqueFont font(CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face.c_str()));
  if (!font) return false;
  HGDIOBJ old = SelectObject(dc, font.get());
  wchar_t chosen[LF_FACESIZE] = {};
  // GDI silently substitutes another font for a face it lacks, so the name really selected is
  // compared with the one asked for.
  GetTextFaceW(dc, LF_FACESIZE, chosen);
  std::vector<WORD> glyphs(sample.size());
  DWORD done = GetGlyphIndicesW(dc, sample.c_str(), static_cast<int>(sample.size()), glyphs.data(),
                                GGI_MARK_NONEXISTING_GLYPHS);
  // Done before the returns below, since a font must not be deleted while it is selected into a
  // DC.
  SelectObject(dc, old);
  if (done == GDI_ERROR || lstrcmpiW(chosen, face.c_str()) != 0) return false;
  for (WORD glyph : glyphs) {
    // The mark that GGI_MARK_NONEXISTING_GLYPHS sets for a character without a glyph.
    if (glyph == 0xFFFF) return false;
  }
  return true;
}

int CALLBACK CollectFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM list) {
  // A leading @ marks the vertical-writing variant of a face.
  if (font->lfFaceName[0] != L'@') {
    reinterpret_cast<std::vector<std::wstring>*>(list)->push_back(font->lfFaceName);
  }
  // Nonzero keeps the enumeration going.
  return 1;
}

}  // namespace

std::wstring FaceWithGlyphs(const std::wstring& preferred, BYTE charset, const std::wstring& sample) {
  UniqueWindowDc screen(nullptr);
  if (!screen) return preferred;
  HDC dc = screen.get();
  std::wstring result = preferred;
  if (!FaceDraws(dc, preferred, charset, sample)) {
    std::vector<std::wstring> faces;
    LOGFONTW query{};
    query.lfCharSet = charset;
    EnumFontFamiliesExW(dc, &query, CollectFace, reinterpret_cast<LPARAM>(&faces), 0);
    for (const std::wstring& face : faces) {
      if (FaceDraws(dc, face, charset, sample)) {
        result = face;
        break;
      }
    }
  }
  return result;
}

uint32_t RegistryNumber(const wchar_t* keyPath, const wchar_t* valueName) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return 0;
  UniqueRegistryKey key(opened);
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  LONG result = RegQueryValueExW(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  return (result == ERROR_SUCCESS && type == REG_DWORD) ? value : 0;
}

}  // namespace zarvik
