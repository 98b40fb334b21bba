// index_bench: the index bar's page pictures for a 100-page container.
//
//  (a) The document window (800 x 600, in-process) opens the container with the
//      index bar shown; the time until every visible row shows its own page's
//      picture, once at the top and once after a jump to the middle.
//  (b) One picture: the reduced-size decode the bar's worker does, beside a full
//      decode scaled down (the reference).
//  (c) Page turns of the view (decode, scale, paint) while the bar's worker makes
//      pictures (each turn jumps to rows not made yet) against the same turns with
//      the bar hidden. The turns with pictures being made should not take more
//      than 10 % longer.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchPages.h"
#include "documents/PageContainer.h"
#include "embedding/FolioModule.h"
#include "embedding/FrameChrome.h"
#include "embedding/DocumentFrame.h"
#include "folio.h"
#include "imaging_qt/BitmapImage.h"
#include "viewer/PageIndexBar.h"
#include "viewer/PageView.h"
#include "viewer/PageThumbnails.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPages = 100;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs events until every visible row has its picture (or 30 s); the time taken.
double WaitForRows(viewer::PageIndexBar* bar) {
  const auto start = Clock::now();
  int visible = 0;
  while (Ms(Clock::now() - start) < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    bar->UpdateWindow();
    if (bar->VisibleRowsWithPictures(&visible) == visible && visible > 0) break;
  }
  return Ms(Clock::now() - start);
}

// Turns to each page of `pages` and paints it now; the time of each turn.
std::vector<double> Turns(DocumentFrame* frame, const std::vector<int>& pages) {
  std::vector<double> times;
  for (int page : pages) {
    PageView* view = frame->ActiveView();
    const auto start = Clock::now();
    view->GoToPage(page, false);
    view->Canvas()->Invalidate();
    view->Canvas()->UpdateWindow();
    times.push_back(Ms(Clock::now() - start));
    // The worker gets its share between turns, as between a teacher's turns.
    const auto pause = Clock::now();
    while (Ms(Clock::now() - pause) < 30) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QTemporaryDir folder;
  const std::string path = folder.filePath("hundred.pgx").toStdString();
  if (!bench_pages::MakeContainer(path, kPages)) {
    std::fprintf(stderr, "cannot make the container\n");
    return 1;
  }
  std::printf("index_bench: %d-page container of A4 150-dpi JPEG pages, window 800 x 600\n", kPages);

  QWidget host;
  host.resize(800, 600);
  auto* frame = new DocumentFrame(&host);
  frame->setGeometry(0, 0, 800, 600);
  folio::SetCurrentFrame(frame);
  frame->SendMessage(FOLIO_MSG_READY, FOLIO_READY_MAGIC, 0);
  host.show();
  FrameChrome* chrome = frame->Chrome();
  viewer::PageIndexBar* bar = chrome->IndexBar();

  // (a)
  chrome->ShowIndexBar(true);
  QCoreApplication::processEvents();
  const auto openStart = Clock::now();
  frame->OpenDocument(FOLIO_OPEN_NEW_TAB, path.c_str());
  const double opened = Ms(Clock::now() - openStart);
  const double top = WaitForRows(bar);
  int visible = 0;
  bar->VisibleRowsWithPictures(&visible);
  frame->ActiveView()->GoToPage(50, true);
  const double middle = WaitForRows(bar);
  std::printf("(a) every visible row with its own page: %.1f ms after the open (open itself %.1f ms, %d rows "
              "visible, row %d px high); after a jump to page 51: %.1f ms\n",
              top, opened, visible, bar->RowHeight(), middle);

  // (b)
  viewer::PageSource source(path);
  const int width = std::max(1, bar->ClientWidth() - 13);
  std::vector<double> reduced, full;
  for (int i = 0; i < 20; ++i) {
    auto start = Clock::now();
    viewer::MakePageThumbnail(source, i, width);
    reduced.push_back(Ms(Clock::now() - start));
    start = Clock::now();
    documents::PageContainer container;
    container.Open(path);
    imaging::Bitmap page;
    container.LoadPage(i, &page);
    const QImage scaled = imaging::ToQImage(page).scaledToWidth(width, Qt::SmoothTransformation);
    if (scaled.isNull()) std::fprintf(stderr, "page %d could not be scaled\n", i);
    full.push_back(Ms(Clock::now() - start));
  }
  std::printf("(b) one picture %d px wide: reduced-size decode %.2f ms (median of 20); reference, full decode "
              "and scale: %.2f ms\n",
              width, Median(reduced), Median(full));

  // (c) Pages far apart, so that each turn scrolls the bar to rows not made yet.
  std::vector<int> pages;
  for (int i = 0; i < 24; ++i) pages.push_back((i * 37 + 5) % kPages);
  auto fresh = [&](bool indexShown) {
    frame->ApplyAction(nullptr, 0);  // closes the tab and its pictures
    chrome->ShowIndexBar(indexShown);
    frame->OpenDocument(FOLIO_OPEN_NEW_TAB, path.c_str());
    QCoreApplication::processEvents();
  };
  std::vector<double> hidden, shown;
  for (int round = 0; round < 3; ++round) {
    fresh(false);
    const auto h = Turns(frame, pages);
    hidden.insert(hidden.end(), h.begin(), h.end());
    fresh(true);
    const int before = bar->Thumbnails().Decoded();
    const auto s = Turns(frame, pages);
    shown.insert(shown.end(), s.begin(), s.end());
    if (round == 0)
      std::printf("    pictures made during the %zu turns of a round: %d\n", pages.size(),
                  bar->Thumbnails().Decoded() - before);
  }
  const double base = Median(hidden), with = Median(shown);
  std::printf("(c) page turn (decode, scale, paint), median of %zu: index bar hidden %.2f ms; pictures being made "
              "%.2f ms (%+.1f %%, limit +10 %%)\n",
              hidden.size(), base, with, base > 0 ? (with - base) * 100 / base : 0.0);
  folio::SetCurrentFrame(nullptr);
  delete frame;
  return 0;
}
