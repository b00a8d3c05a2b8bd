// The main window's own title bar: the owner-drawn title label and the flat
// minimise and close buttons with their hot tracking.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string_view>

namespace zarvik {

// The title label: white text on blue, whatever its disabled state.
void DrawTitleLabel(const DRAWITEMSTRUCT& item, std::string_view text, HFONT font);

// A title-bar button: red while hot or pressed, with a thin raised (hot) or
// sunken (pressed) edge; no focus rectangle.
void DrawTitleButton(const DRAWITEMSTRUCT& item, HFONT font);

// The pause button, drawn as the others: two bars while running, a
// triangle (resume) while paused.
void DrawPauseButton(const DRAWITEMSTRUCT& item, bool paused);

// Redraws the button as the mouse enters and leaves it.
void TrackTitleButtonHover(HWND button);

}  // namespace zarvik
#endif  // _WIN32
