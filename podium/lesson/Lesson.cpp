/*
 * Draws the four pages of the sample lesson with QPainter in one fixed kPageSize coordinate space,
 * then renders them twice: as separate PNG images and as one PDF. PaintPage picks a page's drawing
 * by index and adds the footer after the title page. The helpers Heading, Lines and Footer share
 * one palette and one font choice. WriteLesson runs PaintPage on a QImage for each page, then on a
 * QPdfWriter whose painter window maps the same coordinates onto each A4 page.
 */
#include "Lesson.h"

#include <QDir>
#include <QFont>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <cmath>

namespace lesson {
namespace {

const QColor kInk(0x20, 0x2a, 0x44);
const QColor kAccent(0x2f, 0x6d, 0xb5);
const QColor kSoft(0xe8, 0xf0, 0xfa);

// Families are tried in order, a CJK-capable one first and a Latin one after it; sizes are in
// pixels of the kPageSize space, so they scale with the painter's window.
QFont Font(int pixels, bool bold = false) {
  QFont font;
  font.setFamilies({QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

void Heading(QPainter& painter, const QString& title, const QString& subtitle) {
  // The heading band is 110 pixels tall, with the title at y 22 to 72 and the subtitle at 70 to
  // 98, both in the text column that runs from x 48 to 572 (48 + 524).
  painter.fillRect(QRect(0, 0, kPageSize.width(), 110), kSoft);
  painter.setPen(kAccent);
  painter.setFont(Font(40, true));
  painter.drawText(QRect(48, 22, 524, 50), Qt::AlignLeft | Qt::AlignVCenter, title);
  painter.setPen(kInk);
  painter.setFont(Font(18));
  painter.drawText(QRect(48, 70, 524, 28), Qt::AlignLeft | Qt::AlignVCenter, subtitle);
}

void Footer(QPainter& painter, int page) {
  painter.setPen(QPen(kAccent, 2));
  // The rule spans the same 48 to 572 column, and page numbers print from 1, so page index 1 shows
  // "2 / 4".
  painter.drawLine(48, 830, 572, 830);
  painter.setFont(Font(14));
  painter.setPen(kInk);
  painter.drawText(QRect(48, 836, 524, 24), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("%1 / %2").arg(page + 1).arg(kPages));
  // Both texts share one rectangle, left and right aligned, which puts the title and the page
  // number at opposite ends.
  painter.drawText(QRect(48, 836, 524, 24), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromUtf8("认识图形 · Shapes"));
}

void Lines(QPainter& painter, int top, const QStringList& lines) {
  painter.setPen(kInk);
  painter.setFont(Font(22));
  for (const QString& line : lines) {
    painter.drawText(QRect(64, top, 500, 34), Qt::AlignLeft | Qt::AlignVCenter, line);
    // Each line takes a 34-pixel box plus a 6-pixel gap, so the third line starts at top + 80.
    top += 40;
  }
}

QPolygonF Triangle(QPointF a, QPointF b, QPointF c) { return QPolygonF({a, b, c}); }

void TitlePage(QPainter& painter) {
  // The title page has no Heading; instead a full-width accent band 330 pixels tall holds the
  // centred titles.
  painter.fillRect(QRect(0, 0, kPageSize.width(), 330), kAccent);
  painter.setPen(Qt::white);
  painter.setFont(Font(64, true));
  painter.drawText(QRect(0, 90, kPageSize.width(), 90), Qt::AlignCenter, QString::fromUtf8("认识图形"));
  painter.setFont(Font(28));
  painter.drawText(QRect(0, 190, kPageSize.width(), 50), Qt::AlignCenter, QStringLiteral("Shapes"));
  painter.setFont(Font(18));
  painter.drawText(QRect(0, 245, kPageSize.width(), 30), Qt::AlignCenter,
                   QString::fromUtf8("课堂示例 · a sample lesson of the Folio classroom"));
  painter.setPen(QPen(kInk, 4));
  painter.setBrush(QColor(0xf5, 0xb7, 0x31));
  // The three shapes are each 130 pixels wide on one row from y 430 to 560: the circle at x 80 to
  // 210, the triangle at 245 to 375 and the square at 410 to 540.
  painter.drawEllipse(QRectF(80, 430, 130, 130));
  painter.setBrush(QColor(0x5c, 0xb8, 0x5c));
  painter.drawPolygon(Triangle({310, 430}, {375, 560}, {245, 560}));
  painter.setBrush(QColor(0xd9, 0x53, 0x4f));
  painter.drawRect(QRectF(410, 430, 130, 130));
  Lines(painter, 620, {QString::fromUtf8("本课：三角形、圆，和一道练习。"),
                       QStringLiteral("This lesson: triangles, circles, one exercise.")});
}

void TrianglePage(QPainter& painter) {
  Heading(painter, QString::fromUtf8("三角形"), QStringLiteral("Triangles"));
  // Apex a is at x 310, the middle of the 620-wide page, and each letter's box is shifted outward
  // from its vertex so it clears the 5-pixel outline.
  const QPointF a(310, 170), b(510, 500), c(110, 500);
  painter.setPen(QPen(kInk, 5));
  painter.setBrush(QColor(0x5c, 0xb8, 0x5c, 90));
  painter.drawPolygon(Triangle(a, b, c));
  painter.setFont(Font(28, true));
  painter.setPen(kAccent);
  painter.drawText(QRectF(a.x() - 20, a.y() - 44, 40, 36), Qt::AlignCenter, QStringLiteral("A"));
  painter.drawText(QRectF(b.x() + 4, b.y() - 4, 40, 36), Qt::AlignCenter, QStringLiteral("B"));
  painter.drawText(QRectF(c.x() - 44, c.y() - 4, 40, 36), Qt::AlignCenter, QStringLiteral("C"));
  Lines(painter, 570, {QString::fromUtf8("三条边，三个角。"), QString::fromUtf8("内角和 = 180°"),
                       QStringLiteral("Three sides, three angles; they add up to 180°.")});
}

void CirclePage(QPainter& painter) {
  Heading(painter, QString::fromUtf8("圆"), QStringLiteral("Circles"));
  const QPointF centre(310, 340);
  const double radius = 150;
  painter.setPen(QPen(kInk, 5));
  painter.setBrush(QColor(0xf5, 0xb7, 0x31, 90));
  painter.drawEllipse(centre, radius, radius);
  painter.setBrush(kInk);
  painter.drawEllipse(centre, 6, 6);
  painter.setPen(QPen(kAccent, 4, Qt::DashLine));
  painter.drawLine(centre, centre + QPointF(radius, 0));
  painter.setFont(Font(28, true));
  painter.setPen(kAccent);
  // The r label is centred over the radius line's midpoint, at x 310 + 75 = 385, and 42 pixels
  // above it.
  painter.drawText(QRectF(centre.x() + radius / 2 - 20, centre.y() - 42, 40, 36), Qt::AlignCenter,
                   QStringLiteral("r"));
  Lines(painter, 570, {QString::fromUtf8("周长 = 2πr    面积 = πr²"),
                       QStringLiteral("Circumference 2πr, area πr².")});
}

void ExercisePage(QPainter& painter) {
  Heading(painter, QString::fromUtf8("练习"), QStringLiteral("Exercise"));
  Lines(painter, 140, {QString::fromUtf8("在下面的方格里画一个长方形，"), QString::fromUtf8("再画一个圆。"),
                       QStringLiteral("Draw a rectangle and a circle below.")});
  painter.setPen(QPen(QColor(0xb0, 0xc4, 0xde), 1));
  // This is a 12 by 12 grid of 41-pixel cells: 12 × 41 = 492, so the lines run from 64 to 556
  // across and from 290 to 782 down, ending on the frame drawn next.
  for (int x = 64; x <= 556; x += 41) painter.drawLine(x, 290, x, 782);
  for (int y = 290; y <= 782; y += 41) painter.drawLine(64, y, 556, y);
  painter.setPen(QPen(kAccent, 3));
  // Without NoBrush the frame would fill over the grid with the brush left from earlier drawing.
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(64, 290, 492, 492);
}

}  // namespace

void PaintPage(QPainter& painter, int page) {
  // save and restore keep the hints, pen, brush and font set here from carrying over into the
  // caller's painter between pages.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.fillRect(QRect(QPoint(0, 0), kPageSize), Qt::white);
  switch (page) {
    case 0: TitlePage(painter); break;
    case 1: TrianglePage(painter); break;
    case 2: CirclePage(painter); break;
    // Every other index, including negative and out-of-range ones, paints the exercise page.
    default: ExercisePage(painter); break;
  }
  // The title page (index 0) and any negative index get no footer.
  if (page > 0) Footer(painter, page);
  painter.restore();
}

QStringList WriteLesson(const QString& folder, QString* error) {
  QDir dir(folder);
  // mkpath on "." makes the folder and any missing parents, and succeeds when the folder already
  // exists.
  if (!dir.mkpath(QStringLiteral("."))) {
    *error = folder + QStringLiteral(": cannot make the folder");
    return {};
  }
  QStringList written;
  for (int page = 0; page < kPages; ++page) {
    // A new image per page is filled white by PaintPage, so the uninitialised pixels of
    // Format_RGB32 never show.
    QImage image(kPageSize, QImage::Format_RGB32);
    QPainter painter(&image);
    PaintPage(painter, page);
    // The painter is ended before save so that the image is no longer being painted.
    painter.end();
    const QString path = dir.filePath(QStringLiteral("lesson-%1.png").arg(page + 1));
    // The first failed write ends the run with an empty list, even though earlier PNGs stay on
    // disk.
    if (!image.save(path, "PNG")) {
      *error = path + QStringLiteral(": cannot write the file");
      return {};
    }
    written << path;
  }

  const QString pdfPath = dir.filePath(QStringLiteral("lesson.pdf"));
  QPdfWriter pdf(pdfPath);
  pdf.setPageSize(QPageSize(QPageSize::A4));
  pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
  // At 75 dpi an A4 page is about 620 by 877 units, matching kPageSize, and the window and
  // viewport below still map onto the writer's exact size.
  pdf.setResolution(75);
  pdf.setTitle(QString::fromUtf8("认识图形 · Shapes"));
  pdf.setCreator(QStringLiteral("podium-lesson"));
  QPainter painter;
  if (!painter.begin(&pdf)) {
    *error = pdfPath + QStringLiteral(": cannot write the file");
    return {};
  }
  for (int page = 0; page < kPages; ++page) {
    // A new page is started only between pages, so the PDF holds exactly kPages pages.
    if (page > 0) pdf.newPage();
    painter.setWindow(QRect(QPoint(0, 0), kPageSize));
    // The viewport is the whole device area, since the margins are zero.
    painter.setViewport(QRect(QPoint(0, 0), QSize(pdf.width(), pdf.height())));
    PaintPage(painter, page);
  }
  // Ending the painter finishes the PDF, and only then is its path added to the list.
  painter.end();
  written << pdfPath;
  return written;
}

}  // namespace lesson
