// Font face choice over gdi32.
#include "platform/fonts.h"

#include <vector>

#include "platform/handles.h"

namespace zarvik {

namespace {

// Finds a face that really draws a text by trying it out. FaceWithGlyphs tests the preferred face
// on the screen's DC and, only if that fails, has CollectFace gather the installed names, then
// tests them in turn until one passes. FaceDraws makes each test by selecting a font and asking
// GDI what it got.
bool FaceDraws(HDC dc, const std::wstring& face, BYTE charset, const std::wstring& sample) {
  UniqueFont font(CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face.c_str()));
  if (!font) return false;
  HGDIOBJ old = SelectObject(dc, font.get());
  wchar_t chosen[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, chosen);
  std::vector<WORD> glyphs(sample.size());
  DWORD done = GetGlyphIndicesW(dc, sample.c_str(), static_cast<int>(sample.size()), glyphs.data(),
                                GGI_MARK_NONEXISTING_GLYPHS);
  // The font must leave the DC before its owner deletes it, so this comes ahead of the returns
  // below.
  SelectObject(dc, old);
  // CreateFontW succeeds even for a face that is not installed, as GDI substitutes another; only
  // the name comparison shows it.
  if (done == GDI_ERROR || lstrcmpiW(chosen, face.c_str()) != 0) return false;
  for (WORD glyph : glyphs) {
    if (glyph == 0xFFFF) return false;
  }
  return true;
}

// noexcept: a failed allocation must not unwind through the enumeration's
// system frames, which may swallow it; it ends the process instead.
int CALLBACK CollectFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM list) noexcept {
  // Names starting with @ are the variants for vertical writing.
  if (font->lfFaceName[0] != L'@') {
    reinterpret_cast<std::vector<std::wstring>*>(list)->push_back(font->lfFaceName);
  }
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

}  // namespace zarvik
