// The drawing rules over a surface of our own, as a second surface (a PDF page)
// would take them: no device context and no application object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DrawingTestSupport.h"
#include "drawing/DrawingRenderer.h"
#include "drawing/PageDrawing.h"

namespace {

using namespace drawing;
using drawing_test::Figure;

// Writes down every call as one word, with what matters to these tests.
class RecordingSurface : public PaintSurface {
 public:
  // Every call in the order made: save and restore, each pen and fill setting, and each shape with
  // its details, so a test can compare the whole painting sequence at once.
  std::vector<std::string> calls;
  // Count of Save calls not yet restored; a test expects 0 at the end, meaning every Save was
  // matched.
  int depth = 0;
  // Most saves open at once; 1 means the renderer never nests one save inside another.
  int deepest = 0;
  // Set when Restore comes with nothing saved; such a Restore changes neither mix nor depth.
  bool unbalanced = false;
  // Mix in force, as SetMix last left it; Save stacks it and Restore brings it back, so a mix set
  // between them does not outlive the Restore.
  Mix mix = Mix::kCopy;
  std::vector<Mix> mixes;  // the mix of every shape, line and text

  void Save() override {
    calls.push_back("save");
    saved_.push_back(mix);
    deepest = std::max(deepest, ++depth);
  }
  // An unmatched Restore is still written into calls, so the sequence shows it even though state
  // is left alone.
  void Restore() override {
    calls.push_back("restore");
    if (saved_.empty()) {
      unbalanced = true;
      return;
    }
    mix = saved_.back();
    saved_.pop_back();
    --depth;
  }
  // Recorded as style, width and colour in decimal; for example pen 0x0000FFFF at width 8 reads
  // "solid pen 8 65535", as in the highlighter case.
  void SetPen(LineStyle style, int width, uint32_t colour) override {
    calls.push_back(std::string(style == LineStyle::kDotted ? "dotted" : "solid") + " pen " +
                    std::to_string(width) + " " + std::to_string(colour));
  }
  // kNoFill reads "no fill"; any other colour is written in decimal, so 0x00FF0000 reads "fill
  // 16711680".
  void SetFill(uint32_t colour) override {
    calls.push_back(colour == kNoFill ? "no fill" : "fill " + std::to_string(colour));
  }
  // Adds nothing to calls; a mix shows only through the entries that later shapes add to mixes.
  void SetMix(Mix m) override { mix = m; }
  void Line(QPoint, QPoint) override { Shape("line"); }
  void Rectangle(const PageRect&) override { Shape("rectangle"); }
  void RoundRect(const PageRect&, int corner) override { Shape("round rect " + std::to_string(corner)); }
  void Ellipse(const PageRect&) override { Shape("ellipse"); }
  void Polygon(const QPoint*, int count) override { Shape("polygon " + std::to_string(count)); }
  void Polyline(const QPoint*, int count) override { Shape("polyline " + std::to_string(count)); }
  // Keeps the area's left and top, the font face, the size in tenths of a point and the colour,
  // e.g. "text hi 2,1 宋体 320 255".
  void Text(const std::string& text, const PageRect& area, const TextFont& font, uint32_t colour) override {
    Shape("text " + text + " " + std::to_string(area.left) + "," + std::to_string(area.top) + " " + font.face +
          " " + std::to_string(font.tenthsOfPoint) + " " + std::to_string(colour));
  }
  void PointerMark(int x, int y) override { Shape("mark " + std::to_string(x) + "," + std::to_string(y)); }

 private:
  // Every line, shape, text and mark passes through here, so mixes gains exactly one entry per
  // drawing call, paired with the mix in force at that moment.
  void Shape(const std::string& call) {
    calls.push_back(call);
    mixes.push_back(mix);
  }
  // Mixes pushed by Save and popped by Restore, last in first out.
  std::vector<Mix> saved_;
};

TEST(DrawingRendererTest, EachKindOfRecord) {
  // Its three stroke points, not its box, are what get drawn: the case expects "polyline 3", a pen
  // width of 8 and the mask mix.
  DrawRecord highlighter = Figure(kDrawHighlighter, 0, 0, 10, 10, 0x0000FFFF, kNoFill);
  highlighter.SetStrokePoints({{0, 0}, {10, 10}, {0, 10}});
  // Corners given right to left, from (40,20) to (0,0); the case expects the text at 2,1, in the
  // pen colour 255 after the rectangle.
  DrawRecord boxed = Figure(kDrawRectangle, 40, 20, 0, 0, 0x000000FF, 0x00FF0000);
  boxed.SetText("hi");
  struct Case {
    const char* name;
    DrawRecord record;
    std::vector<std::string> calls;
    std::vector<Mix> mixes;
  };
  // The line shows the default pen width of 2; a 400 by 100 round rectangle gets corner 40; a note
  // is an 8-point polygon; a pointer mark is drawn at x1,y1.
  const Case cases[] = {
      {"line", Figure(kDrawLine, 0, 0, 10, 10, 255, kNoFill), {"save", "solid pen 2 255", "no fill", "line", "restore"},
       {Mix::kCopy}},
      {"round rectangle", Figure(kDrawRoundRect, 0, 0, 400, 100, 255, 0),
       {"save", "solid pen 2 255", "fill 0", "round rect 40", "restore"}, {Mix::kCopy}},
      {"note", Figure(kDrawNote, 0, 0, 90, 90, 255, kNoFill),
       {"save", "solid pen 2 255", "no fill", "polygon 8", "restore"}, {Mix::kCopy}},
      {"highlighter: wide, and masked", highlighter,
       {"save", "solid pen 8 65535", "no fill", "polyline 3", "restore"}, {Mix::kMask}},
      {"a figure with text: the text in the pen colour, inside the outline", boxed,
       {"save", "solid pen 2 255", "fill 16711680", "rectangle", "text hi 2,1 宋体 320 255", "restore"},
       {Mix::kCopy, Mix::kCopy}},
      {"another's pointer mark", Figure(kDrawPointer, 7, 8, 39, 40, 0, 1),
       {"save", "solid pen 2 0", "fill 1", "mark 7,8", "restore"}, {Mix::kCopy}},
  };
  for (const Case& c : cases) {
    RecordingSurface surface;
    // A fresh surface per case, so calls and mixes hold only this record's painting.
    DrawingRenderer(surface).PaintRecord(c.record);
    EXPECT_EQ(surface.calls, c.calls) << c.name;
    EXPECT_EQ(surface.mixes, c.mixes) << c.name;
    EXPECT_EQ(surface.depth, 0) << c.name;
  }
}

TEST(DrawingRendererTest, APageIsItsRecordsThenTheMarkThenTheFramesEachStepLeavingTheSurfaceAsItWas) {
  PageDrawing page;
  page.SetOwner(3, 1);
  page.AddOwnRecord(Figure(kDrawEllipse, 0, 0, 50, 50, 255, kNoFill));
  DrawRecord* selected = page.AddOwnRecord(Figure(kDrawRectangle, 60, 60, 90, 90, 255, kNoFill));
  page.AddToSelection(selected);
  // The own pointer at (100,120) is expected after both records, as "mark 100,120".
  page.ShowPointer(100, 120);
  RecordingSurface surface;
  DrawingRenderer(surface).PaintPage(page);
  // Keeps the shapes only, dropping save and restore and any call that contains "pen" or "fill",
  // so pen and fill settings do not tie the test to their exact values.
  std::vector<std::string> shapes;
  for (const std::string& call : surface.calls)
    if (call != "save" && call != "restore" && call.find("pen") == std::string::npos && call.find("fill") == std::string::npos)
      shapes.push_back(call);
  // The frame: its rectangle and four corner marks, twice (the second at kNoFrame).
  std::vector<std::string> expected = {"ellipse", "rectangle", "mark 100,120"};
  for (int frame = 0; frame < 2; ++frame) {
    expected.push_back("rectangle");
    for (int mark = 0; mark < 4; ++mark) expected.push_back("polyline 3");
  }
  EXPECT_EQ(shapes, expected);
  // The frame, drawn last, is drawn with the xor mix.
  EXPECT_EQ(surface.mixes.back(), Mix::kXor);
  EXPECT_FALSE(surface.unbalanced);
  EXPECT_EQ(surface.depth, 0);
  // Saves never nest: each record, the mark and each frame restores before the next step saves.
  EXPECT_EQ(surface.deepest, 1);
}

TEST(DrawingRendererTest, BandsAreXorAndDottedButForTheLine) {
  struct Case {
    int tool;
    std::string pen;
    std::string shape;
  };
  // Select and erase bands are dotted in colour 65535; the line band is solid and every other band
  // dotted, in 16776960; all have width 1, and the note band is an 8-point polyline and the round
  // rectangle has corner 5.
  const Case cases[] = {
      {kDrawSelect, "dotted pen 1 65535", "rectangle"},  {kDrawErase, "dotted pen 1 65535", "rectangle"},
      {kDrawLine, "solid pen 1 16776960", "line"},       {kDrawEllipse, "dotted pen 1 16776960", "ellipse"},
      {kDrawNote, "dotted pen 1 16776960", "polyline 8"}, {kDrawRoundRect, "dotted pen 1 16776960", "round rect 5"},
  };
  for (const Case& c : cases) {
    RecordingSurface surface;
    DrawingRenderer(surface).PaintBand(c.tool, QPoint(0, 0), QPoint(40, 30));
    EXPECT_EQ(surface.calls, (std::vector<std::string>{"save", c.pen, "no fill", c.shape, "restore"})) << c.tool;
    // A band is exactly one shape, drawn with the xor mix.
    EXPECT_EQ(surface.mixes, std::vector<Mix>{Mix::kXor}) << c.tool;
  }
}

}  // namespace
