// The borderless frame's arithmetic, in double precision and truncated
// toward zero wherever a coordinate is handed to the window system.
#include "ui/frame_logic.h"

namespace zarvik {

int32_t StoredMargin(int32_t given, bool resizable) {
  // A negative margin counts as not given: -1 is stored as 0 when resizable, as 1 when fixed.
  if (given >= 1) return given;
  return resizable ? 0 : 1;
}

double ScaleFromDpi(uint32_t appliedDpi) {
  if (appliedDpi == 0) appliedDpi = 96;
  // The cast drops the fraction of a percent: 100 DPI is 104.17 percent, so 104, and the scale is
  // 1.04.
  auto percent = static_cast<int64_t>(static_cast<double>(appliedDpi) / 96.0 * 100.0);
  return static_cast<double>(percent) / 100.0;
}

void FrameSize(int32_t clientWidth, int32_t clientHeight, bool resizable, int32_t& width,
               int32_t& height) {
  // Undoes ResizableClientRect, which takes a border off both sides but only one off the height: a
  // 400 by 300 client needs 416 by 308.
  width = clientWidth + (resizable ? 2 * kResizeBorder : 0);
  height = clientHeight + (resizable ? kResizeBorder : 0);
}

int32_t ScaleForDpi(int32_t at96, uint32_t dpi) {
  if (dpi == 0) dpi = 96;
  const int64_t scaled = static_cast<int64_t>(at96) * dpi;
  // Division truncates toward zero, so half the divisor is added away from zero first: -343 at 144
  // DPI gives -515, mirroring 515.
  return static_cast<int32_t>(scaled >= 0 ? (scaled + 48) / 96 : (scaled - 48) / 96);
}

Placement FirstPlacement(int32_t screenWidth, int32_t screenHeight, int32_t width, int32_t height) {
  double x = screenWidth / 2.0 - width / 2.0;
  double y = screenHeight / 2.0 - height / 2.0;
  // Centred by the full height, so only the size differs from FinalPlacement's; the last move is
  // then a real size change.
  return {static_cast<int32_t>(x), static_cast<int32_t>(y), width, height - 1};
}

Placement FinalPlacement(int32_t screenWidth, int32_t screenHeight, int32_t width, int32_t height) {
  double x = screenWidth / 2.0 - width / 2.0;
  double y = screenHeight / 2.0 - height / 2.0;
  return {static_cast<int32_t>(x), static_cast<int32_t>(y), width, height};
}

namespace {

// One axis of KeepInside: the start of a span of length size within
// [low, high).
int32_t KeepSpanInside(int32_t start, int32_t size, int32_t low, int32_t high) {
  // Must come first: for a span too long to fit, high - size below would fall before low. The
  // 64-bit sums keep extreme coordinates from overflowing.
  if (static_cast<int64_t>(size) >= static_cast<int64_t>(high) - low) return low;
  if (start < low) return low;
  if (static_cast<int64_t>(start) + size > high) return high - size;
  return start;
}

}  // namespace

Placement KeepInside(const Placement& placement, const FrameRect& workArea) {
  if (workArea.right <= workArea.left || workArea.bottom <= workArea.top) return placement;
  Placement kept = placement;
  kept.x = KeepSpanInside(placement.x, placement.width, workArea.left, workArea.right);
  kept.y = KeepSpanInside(placement.y, placement.height, workArea.top, workArea.bottom);
  return kept;
}

PlacementPlan PlanPlacement(int32_t screenWidth, int32_t screenHeight, int32_t width, int32_t height,
                            bool visibleNow, const FrameRect& workArea) {
  PlacementPlan plan;
  // With no screen size this is returned with move false; its zero origin is then no position to
  // move to.
  plan.last = {0, 0, width, height};
  if (screenWidth <= 0 || screenHeight <= 0) return plan;
  plan.move = true;
  plan.moveFirst = visibleNow;
  if (visibleNow) {
    plan.first = KeepInside(FirstPlacement(screenWidth, screenHeight, width, height), workArea);
  }
  plan.last = KeepInside(FinalPlacement(screenWidth, screenHeight, width, height), workArea);
  return plan;
}

int32_t MapHitTest(int32_t previous, bool resizable, int32_t clientY) {
  // The range takes in the corners as well as the edges.
  if (previous == kHtNowhere || (previous >= kHtLeft && previous <= kHtBottomRight)) {
    return previous;
  }
  // Needed because the client area reaches the window's top, leaving no border there. Row 0 stays
  // caption.
  if (resizable && clientY > 0 && clientY < kResizeBorder) return kHtTop;
  return kHtCaption;
}

FrameRect ResizableClientRect(const FrameRect& window) {
  return {window.left + kResizeBorder, window.top, window.right - kResizeBorder,
          window.bottom - kResizeBorder};
}

}  // namespace zarvik
