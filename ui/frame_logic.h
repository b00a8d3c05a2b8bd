// The borderless frame's decisions, apart from the window calls that carry
// them out: stored margins, styles, DPI scale, placement and hit testing.
#pragma once

#include <cstdint>

namespace zarvik {

struct FrameOptions {
  bool visibleNow = false;
  int32_t marginLeft = 0;
  int32_t marginTop = 0;
  int32_t marginRight = 0;
  int32_t marginBottom = 0;
  bool resizable = false;
  bool restoreRect = false;
};

// Invisible resize borders of a resizable window: left, right and bottom.
inline constexpr int32_t kResizeBorder = 8;

inline constexpr uint32_t kStyleResizableVisible = 0x16CF0000;
inline constexpr uint32_t kStyleResizable = 0x00CF0000;  // WS_OVERLAPPEDWINDOW
inline constexpr uint32_t kStyleFixedVisible = 0x16C80000;
inline constexpr uint32_t kStyleMaximizeBox = 0x00010000;
inline constexpr uint32_t kExStyle = 0x00000108;  // WS_EX_WINDOWEDGE | WS_EX_TOPMOST

// A margin as stored: kept when at least 1, else 0 for a resizable window
// (the resize borders stay clear) and 1 for a fixed one (the shadow needs a
// frame to extend).
int32_t StoredMargin(int32_t given, bool resizable);

// Scale of the desktop from its applied DPI (96 = 1.0), in whole percent.
// No DPI value (0) counts as 96: with scale 0 the placement formulas would
// put the window's top-left corner at the middle of the screen, so that it
// reaches past the right and bottom edges (off a small screen).
double ScaleFromDpi(uint32_t appliedDpi);

// A length of the 96-DPI layout at the given DPI, to the nearest pixel
// (343 at 144 is 515); no DPI (0) counts as 96.
int32_t ScaleForDpi(int32_t at96, uint32_t dpi);

struct Placement {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// The window's outer size from its client size.
void FrameSize(int32_t clientWidth, int32_t clientHeight, bool resizable, int32_t& width,
               int32_t& height);

// The window's size is in the pixels of its DPI already: it is centred as
// it is, never scaled again.
// The first, one pixel shorter move of a window shown at once.
Placement FirstPlacement(int32_t screenWidth, int32_t screenHeight, int32_t width, int32_t height);
// The final move: centred, at full size.
Placement FinalPlacement(int32_t screenWidth, int32_t screenHeight, int32_t width, int32_t height);

struct FrameRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// The placement moved as little as it takes to lie whole inside the work
// area (screen coordinates, any origin). Along an axis where the window is
// larger than the area it keeps its size and starts at the area's left or
// top edge, so that its title and the rest of its top-left part show.
// An empty area leaves it as it is.
Placement KeepInside(const Placement& placement, const FrameRect& workArea);

// The moves that place a window: the first (when shown at once) and the
// final one, or none when the screen's size is unknown (its query failed or
// gave no size), since the formulas would then put the window left of and
// above the screen; it keeps its place and only takes its size. Each move
// is kept inside workArea, the work area of the monitor the window opens
// on: at a high DPI value on a small screen the formulas put the window's
// top above the screen.
struct PlacementPlan {
  bool move = false;
  bool moveFirst = false;
  Placement first;
  Placement last;
};
PlacementPlan PlanPlacement(int32_t screenWidth, int32_t screenHeight, int32_t width, int32_t height,
                            bool visibleNow, const FrameRect& workArea);

// Hit-test codes (winuser.h values) the frame deals in.
inline constexpr int32_t kHtNowhere = 0;
inline constexpr int32_t kHtCaption = 2;
inline constexpr int32_t kHtLeft = 10;
inline constexpr int32_t kHtTop = 12;
inline constexpr int32_t kHtBottomRight = 17;

// The frame's answer to a hit test, from the previous procedure's answer and
// the cursor's client row (used only by a resizable window): edge codes pass
// through, the rest of the surface is caption, and a resizable window's
// client rows 1 to 7 are its top edge.
int32_t MapHitTest(int32_t previous, bool resizable, int32_t clientY);

// A resizable window's client rectangle inside its proposed window
// rectangle: 8 pixels in from the left, right and bottom, top unchanged.
FrameRect ResizableClientRect(const FrameRect& window);

}  // namespace zarvik
