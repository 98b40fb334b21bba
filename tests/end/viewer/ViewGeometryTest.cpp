// Zoom totals, fit-mode corrections, the page mapping, scroll targets and labels.
#include <gtest/gtest.h>

#include "viewer/ViewGeometry.h"

namespace viewer {
namespace {

TEST(ViewGeometry, FixedAndPercentModes) {
  struct Case {
    int mode;
    std::optional<QSize> total;
  };
  const QSize page(1000, 800);
  const Case cases[] = {
      {kZoom400, QSize(4008, 3208)}, {kZoomOriginal, QSize(1008, 808)},
      {kZoom90, QSize(908, 728)},    {kZoom75, QSize(758, 608)},
      {kZoom40, QSize(408, 328)},    {20, std::nullopt},
      {21, QSize(218, 176)},         {799, QSize(7998, 6400)},
      {800, std::nullopt},           {11, std::nullopt},
      {-1, std::nullopt},
  };
  for (const Case& c : cases) {
    ZoomInput in{c.mode, page, QSize(500, 400), QSize(100, 100), {}};
    EXPECT_EQ(ZoomTotal(in), c.total) << "mode " << c.mode;
  }
  EXPECT_FALSE(ZoomTotal({kZoomOriginal, QSize(0, 0), QSize(500, 400), QSize(), {}}));
}

TEST(ViewGeometry, FitModesCorrectForTheScrollBars) {
  const ScrollBarExtents bars{16, 16};
  struct Case {
    const char* what;
    ZoomInput in;
    QSize zoom;    // SetZoom
    QSize resize;  // window resize
  };
  const Case cases[] = {
      // A landscape page fits: no bar before or after.
      {"wide page", {kZoomFitWidth, QSize(1000, 500), QSize(602, 400), QSize(100, 100), bars},
       QSize(600, 300), QSize(600, 300)},
      // A tall page: the bar will show, so the width gives it room.
      {"tall page", {kZoomFitWidth, QSize(1000, 2000), QSize(602, 400), QSize(100, 100), bars},
       QSize(584, 1168), QSize(582, 1164)},
      // A bar showed already (client width is without it): take its width back,
      // then lose it again as the page is still too tall.
      {"bar showing", {kZoomFitWidth, QSize(1000, 2000), QSize(586, 400), QSize(600, 1200), bars},
       QSize(584, 1168), QSize(582, 1164)},
      {"fit height", {kZoomFitHeight, QSize(1000, 500), QSize(400, 302), QSize(100, 100), bars},
       QSize(568, 284), QSize(568, 284)},
      {"fit height, zero-height page", {kZoomFitHeight, QSize(10, 0), QSize(400, 302), QSize(100, 100), bars},
       QSize(2840, 284), QSize(2840, 284)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZoomTotal(c.in), c.zoom) << c.what;
    EXPECT_EQ(ResizeTotal(c.in), c.resize) << c.what;
  }
}

TEST(ViewGeometry, MappingIsTheSameForPaintingAndInput) {
  // 100 %: page pixels land 1:1, moved by the scroll position.
  const PageMapping flat = MappingFor(QSize(1000, 800), QSize(1008, 808), QPoint(30, 40));
  EXPECT_EQ(flat.ToClient(QPoint(100, 100)), QPoint(70, 60));
  EXPECT_EQ(flat.ToPage(QPoint(70, 60)), QPoint(100, 100));
  EXPECT_FLOAT_EQ(flat.DrawingZoom(), 1.0f);
  // A landscape page under fit width: the height ratio is the smaller one, and the
  // layer is given that same scale.
  const PageMapping wide = MappingFor(QSize(1000, 500), QSize(600, 300), QPoint(0, 0));
  EXPECT_NEAR(wide.Scale(), 292.0 / 500.0, 1e-9);
  EXPECT_FLOAT_EQ(wide.DrawingZoom(), static_cast<float>(wide.Scale()));
  const QPoint client = wide.ToClient(QPoint(500, 250));
  EXPECT_EQ(wide.ToPage(client), QPoint(500, 250));
}

TEST(ViewGeometry, ScrollTargetsClampAndTruncate) {
  const QSize total(1008, 808);
  EXPECT_EQ(ScrollTargetFor(1.5f, -0.2f, total), QPoint(1008, 0));
  EXPECT_EQ(ScrollTargetFor(0.5f, 0.25f, total), QPoint(504, 202));
  EXPECT_EQ(ScrollTargetFor(std::nanf(""), 0.999f, total), QPoint(0, 807));
  EXPECT_EQ(ClampScroll(QPoint(2000, -5), total, QSize(500, 400)), QPoint(508, 0));
  EXPECT_EQ(MaxScroll(QSize(100, 100), QSize(500, 400)), QPoint(0, 0));
}

TEST(ViewGeometry, LabelsAndKinds) {
  EXPECT_EQ(PageLabel(0, 0), "0/0");
  EXPECT_EQ(PageLabel(0, 12), "1/12");
  EXPECT_EQ(PageLabel(11, 12), "12/12");
  EXPECT_EQ(ViewKind(true, 33), 1);
  EXPECT_EQ(ViewKind(false, 33), 2);
  EXPECT_EQ(ViewKind(false, 30), 3);
  EXPECT_EQ(ViewKind(false, 1), 0);
}

}  // namespace
}  // namespace viewer
