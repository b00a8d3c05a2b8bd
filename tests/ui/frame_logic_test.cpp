// The frame's placement arithmetic, stored margins, DPI scale and hit-test
// mapping.
#include "ui/frame_logic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace zarvik {
namespace {

TEST(FramePlacement, MainWindowOnAFullHdScreen) {
  struct Case {
    uint32_t dpi;
    int32_t x;
    int32_t y;
  } cases[] = {{96, 788, 302}, {120, 745, 243}, {144, 702, 183}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    const int32_t w = ScaleForDpi(343, c.dpi);
    const int32_t h = ScaleForDpi(475, c.dpi);
    Placement p = FinalPlacement(1920, 1080, w, h);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.width, w);
    EXPECT_EQ(p.height, h);
  }
}

TEST(FramePlacement, FirstMoveIsOnePixelShorter) {
  // 960 - 171.5 = 788.5, 540 - 237.5 = 302.5.
  Placement p = FirstPlacement(1920, 1080, 343, 475);
  EXPECT_EQ(p.x, 788);
  EXPECT_EQ(p.y, 302);
  EXPECT_EQ(p.width, 343);
  EXPECT_EQ(p.height, 474);
}

TEST(FramePlacement, CoordinatesTruncateTowardZero) {
  // A screen smaller than the window: negative places truncate toward 0.
  Placement p = FinalPlacement(101, 101, 343, 475);
  EXPECT_EQ(p.x, -121);  // 50.5 - 171.5 = -121.0
  EXPECT_EQ(p.y, -187);  // 50.5 - 237.5 = -187.0
  p = FinalPlacement(100, 100, 343, 475);
  EXPECT_EQ(p.x, -121);  // -121.5
  EXPECT_EQ(p.y, -187);  // -187.5
}

// Where the screen's size cannot be read the window keeps the place it was
// made at (on the screen) and only takes its size; the formulas would put it
// left of and above the screen. With a size it is centred as usual.
TEST(FramePlacement, PlanLeavesTheWindowInPlaceWithoutTheScreensSize) {
  struct Case {
    int32_t sw;
    int32_t sh;
    bool visibleNow;
    bool move;
    Placement last;
  } const cases[] = {
      {0, 0, false, false, {0, 0, 343, 475}},      {0, 0, true, false, {0, 0, 343, 475}},
      {1920, 0, false, false, {0, 0, 343, 475}},   {0, 1080, true, false, {0, 0, 343, 475}},
      {-1, 800, false, false, {0, 0, 343, 475}},   {1920, 1080, false, true, {788, 302, 343, 475}},
      // A screen smaller than the window: its top-left corner at the screen's.
      {1280, 800, true, true, {468, 162, 343, 475}}, {1, 1, false, true, {0, 0, 343, 475}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + (c.visibleNow ? " visible" : ""));
    const PlacementPlan plan = PlanPlacement(c.sw, c.sh, 343, 475, c.visibleNow, {0, 0, c.sw, c.sh});
    EXPECT_EQ(plan.move, c.move);
    EXPECT_EQ(plan.moveFirst, c.move && c.visibleNow);
    EXPECT_EQ(plan.last.width, c.last.width);
    EXPECT_EQ(plan.last.height, c.last.height);
    if (c.move) {
      EXPECT_EQ(plan.last.x, c.last.x);
      EXPECT_EQ(plan.last.y, c.last.y);
    }
    if (plan.moveFirst) {
      EXPECT_EQ(plan.first.height, 474);
    }
  }
}

// The formula's place where the window fits in the work area of the
// monitor it opens on; moved just inside that area where it does not, and
// to the area's top-left corner along an axis the area is too small for.
// Both moves of a window shown at once are kept inside.
TEST(FramePlacement, WindowStaysInsideTheWorkArea) {
  struct Case {
    const char* what;
    int32_t sw;
    int32_t sh;
    FrameRect work;
    uint32_t dpi;
    int32_t x;
    int32_t y;
    int32_t firstX;
    int32_t firstY;
  } const cases[] = {
      {"full HD, 96", 1920, 1080, {0, 0, 1920, 1040}, 96, 788, 302, 788, 302},
      {"full HD, 144", 1920, 1080, {0, 0, 1920, 1040}, 144, 702, 183, 702, 183},
      {"full HD, 192", 1920, 1080, {0, 0, 1920, 1040}, 192, 617, 65, 617, 65},
      {"768 high, 96", 1366, 768, {0, 0, 1366, 728}, 96, 511, 146, 511, 146},
      {"768 high, 120", 1366, 768, {0, 0, 1366, 728}, 120, 468, 87, 468, 87},
      {"768 high, 144: bottom past the task bar", 1366, 768, {0, 0, 1366, 728}, 144, 425, 15, 425, 16},
      {"768 high, 192: taller than the area", 1366, 768, {0, 0, 1366, 728}, 192, 340, 0, 340, 0},
      {"task bar at the top", 1366, 768, {0, 40, 1366, 768}, 144, 425, 40, 425, 40},
      {"bottom edge past a task bar", 1024, 520, {0, 0, 1024, 480}, 96, 340, 5, 340, 6},
      {"right edge past a task bar", 400, 800, {0, 0, 360, 800}, 96, 17, 162, 17, 162},
      {"work area smaller than the window", 320, 240, {0, 0, 320, 240}, 96, 0, 0, 0, 0},
      {"smaller, at negative coordinates", 1920, 1080, {-300, -200, 0, 0}, 120, -300, -200, -300, -200},
      {"monitor left of a small primary", 800, 600, {-1280, 0, 0, 984}, 192, -686, 0, -686, 0},
      {"monitor above the primary", 1366, 768, {0, -1080, 1920, -40}, 192, 340, -990, 340, -989},
      {"monitor right of the primary", 1280, 800, {1280, 0, 2560, 1024}, 96, 1280, 162, 1280, 162},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The window at the DPI's size.
    const int32_t w = ScaleForDpi(343, c.dpi);
    const int32_t h = ScaleForDpi(475, c.dpi);
    const PlacementPlan plan = PlanPlacement(c.sw, c.sh, w, h, true, c.work);
    ASSERT_TRUE(plan.move);
    EXPECT_EQ(plan.last.x, c.x);
    EXPECT_EQ(plan.last.y, c.y);
    EXPECT_EQ(plan.last.width, w);
    EXPECT_EQ(plan.last.height, h);
    EXPECT_EQ(plan.first.x, c.firstX);
    EXPECT_EQ(plan.first.y, c.firstY);
    EXPECT_EQ(plan.first.height, h - 1);
    // Whole inside wherever the area can hold it; where the formula's place
    // is inside, it is kept.
    const std::pair<Placement, Placement> moves[] = {
        {plan.first, FirstPlacement(c.sw, c.sh, w, h)},
        {plan.last, FinalPlacement(c.sw, c.sh, w, h)},
    };
    for (const auto& [p, formula] : moves) {
      EXPECT_GE(p.x, c.work.left);
      EXPECT_GE(p.y, c.work.top);
      if (p.width <= c.work.right - c.work.left) {
        EXPECT_LE(p.x + p.width, c.work.right);
      }
      if (p.height <= c.work.bottom - c.work.top) {
        EXPECT_LE(p.y + p.height, c.work.bottom);
      }
      const bool fits = formula.x >= c.work.left && formula.y >= c.work.top &&
                        formula.x + formula.width <= c.work.right && formula.y + formula.height <= c.work.bottom;
      if (fits) {
        EXPECT_EQ(p.x, formula.x);
        EXPECT_EQ(p.y, formula.y);
      }
    }
    // A hidden window makes only the final move, kept the same way.
    const PlacementPlan hidden = PlanPlacement(c.sw, c.sh, w, h, false, c.work);
    EXPECT_FALSE(hidden.moveFirst);
    EXPECT_EQ(hidden.last.x, c.x);
    EXPECT_EQ(hidden.last.y, c.y);
  }
}

TEST(FramePlacement, KeepInsideLeavesAnEmptyAreaAlone) {
  const Placement above{297, -150, 343, 475};
  for (const FrameRect& empty : {FrameRect{}, FrameRect{0, 0, 0, 768}, FrameRect{0, 0, 1366, -5}}) {
    const Placement kept = KeepInside(above, empty);
    EXPECT_EQ(kept.x, 297);
    EXPECT_EQ(kept.y, -150);
  }
  // Coordinates near the ends of the range do not overflow.
  const Placement far = KeepInside({INT32_MAX - 10, INT32_MIN + 10, 343, 475}, {0, 0, 1920, 1040});
  EXPECT_EQ(far.x, 1920 - 343);
  EXPECT_EQ(far.y, 0);
}

// A missing DPI value sizes and places the window as 96 DPI does, whole on
// the screen; scale 0 would make it no size at all.
TEST(FramePlacement, MissingDpiCentresAsNinetySix) {
  const PlacementPlan missing =
      PlanPlacement(1280, 800, ScaleForDpi(343, 0), ScaleForDpi(475, 0), false, {0, 0, 1280, 800});
  const PlacementPlan at96 = PlanPlacement(1280, 800, 343, 475, false, {0, 0, 1280, 800});
  EXPECT_EQ(missing.last.x, at96.last.x);
  EXPECT_EQ(missing.last.y, at96.last.y);
  EXPECT_EQ(missing.last.width, 343);
  EXPECT_GE(missing.last.x, 0);
  EXPECT_LE(missing.last.x + missing.last.width, 1280);
  EXPECT_LE(missing.last.y + missing.last.height, 800);
}

TEST(FrameSize, ResizableGrowsByItsBorders) {
  int32_t w = 0;
  int32_t h = 0;
  FrameSize(343, 475, false, w, h);
  EXPECT_EQ(w, 343);
  EXPECT_EQ(h, 475);
  FrameSize(343, 475, true, w, h);
  EXPECT_EQ(w, 359);
  EXPECT_EQ(h, 483);
}

TEST(ScaleFromDpi, Table) {
  struct Case {
    uint32_t dpi;
    double scale;
  } cases[] = {{96, 1.0}, {120, 1.25}, {144, 1.5}, {168, 1.75}, {192, 2.0}, {100, 1.04}, {0, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_DOUBLE_EQ(ScaleFromDpi(c.dpi), c.scale);
  }
}

TEST(StoredMargin, Table) {
  struct Case {
    int32_t given;
    bool resizable;
    int32_t stored;
  } cases[] = {{0, false, 1}, {0, true, 0}, {-4, false, 1}, {-4, true, 0},
               {5, false, 5}, {5, true, 5}, {1, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given * 10 + c.resizable);
    EXPECT_EQ(StoredMargin(c.given, c.resizable), c.stored);
  }
}

TEST(MapHitTest, Table) {
  struct Case {
    int32_t previous;
    bool resizable;
    int32_t clientY;
    int32_t expected;
  } cases[] = {
      // Edge codes and "nowhere" pass through for both kinds.
      {0, false, 50, 0}, {10, false, 50, 10}, {11, true, 50, 11}, {12, false, 3, 12},
      {13, true, 3, 13}, {14, false, 50, 14}, {15, true, 50, 15}, {16, false, 50, 16},
      {17, true, 50, 17},
      // Client, system menu and caption buttons become caption.
      {1, false, 50, 2}, {1, false, 3, 2}, {3, false, 50, 2}, {8, false, 50, 2}, {9, false, 50, 2},
      {20, false, 50, 2}, {2, false, 50, 2}, {-1, false, 50, 2}, {18, false, 50, 2},
      // A resizable window's client rows 1..7 are its top edge; row 0 and
      // row 8 are caption.
      {1, true, 0, 2}, {1, true, 1, 12}, {1, true, 7, 12}, {1, true, 8, 2}, {1, true, -3, 2},
      {1, true, 200, 2}, {20, true, 4, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.previous << " " << c.resizable << " " << c.clientY);
    EXPECT_EQ(MapHitTest(c.previous, c.resizable, c.clientY), c.expected);
  }
}

TEST(ResizableClientRect, EightPixelsInExceptAtTheTop) {
  FrameRect r = ResizableClientRect({-500, -300, -100, 200});
  EXPECT_EQ(r.left, -492);
  EXPECT_EQ(r.top, -300);
  EXPECT_EQ(r.right, -108);
  EXPECT_EQ(r.bottom, 192);
}

}  // namespace
}  // namespace zarvik

namespace zarvik {
namespace {

// The window's size is already in the pixels of its DPI (343×475 at 96 is
// 515×713 at 144): centring it must not scale it again. The placement once
// multiplied by the scale twice, which on a 1280×800 screen at 144 DPI put
// the window against the top edge.
TEST(FramePlacement, CentredAtEveryDpi) {
  struct Case {
    int32_t sw, sh;
    uint32_t dpi;
  } const cases[] = {{1920, 1080, 96}, {1920, 1080, 144}, {1280, 800, 144}, {2560, 1440, 192}, {1366, 768, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " at " + std::to_string(c.dpi));
    const int32_t w = ScaleForDpi(343, c.dpi);
    const int32_t h = ScaleForDpi(475, c.dpi);
    const Placement p = FinalPlacement(c.sw, c.sh, w, h);
    EXPECT_NEAR(p.x + w / 2.0, c.sw / 2.0, 1.0);
    EXPECT_NEAR(p.y + h / 2.0, c.sh / 2.0, 1.0);
    const Placement first = FirstPlacement(c.sw, c.sh, w, h);
    EXPECT_NEAR(first.x + w / 2.0, c.sw / 2.0, 1.0);
    EXPECT_NEAR(first.y + h / 2.0, c.sh / 2.0, 1.0);
  }
}

TEST(FrameDpi, SizesScaleWithTheDpiRoundedToTheNearestPixel) {
  struct Case {
    int32_t at96;
    uint32_t dpi;
    int32_t scaled;
  } const cases[] = {{343, 96, 343}, {475, 96, 475}, {343, 144, 515}, {475, 144, 713}, {343, 192, 686},
                     {475, 120, 594}, {27, 144, 41}, {1, 144, 2}, {0, 144, 0}, {343, 0, 343}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at96) + " at " + std::to_string(c.dpi));
    EXPECT_EQ(ScaleForDpi(c.at96, c.dpi), c.scaled);
  }
}

}  // namespace
}  // namespace zarvik
