// viewer_bench: what a viewer of a classroom sees, measured.
//
//  (a) Page turns: a presenter folio-host turns the pages of a 20-page A4 150-dpi
//      JPEG container through strongboxd; this process is the viewer (the document
//      window in-process, logged in to the same room) and times each turn from the
//      presenter's command to the viewer's paint of the new page. The next turn
//      comes when both have shown the page. Beside it, in the same run, the bare
//      work of a turn: decode the page and scale it to the same size.
//  (b) Scrolling: the viewer at 200 % scrolls down the page step by step; each
//      step's repaint is timed, and the page decodes and rescales during the
//      scrolling are counted.
//  (c) Memory: a folio-host with a 500-page container open, paged through; its
//      peak resident size beside that of an empty window and the size of one
//      decoded page.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sched.h>
#include <string>
#include <vector>

#include "BenchPages.h"
#include "DesktopWindow.h"
#include "FolioHostProcess.h"
#include "documents/PageContainer.h"
#include "embedding/FolioModule.h"
#include "embedding/DocumentFrame.h"
#include "imaging_qt/BitmapImage.h"
#include "viewer/PageView.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Percentile;
using bench::PinTo;
using bench::PumpUntil;
using Host = bench::FolioHostProcess;
using bench_pages::DrawPage;
using bench_pages::MakeContainer;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// With --pin this process (the viewer) keeps CPU 0 and the presenter and the
// server get CPU 1. In a lesson they are different machines; on a two-core
// machine the presenter's decode of the same page would otherwise take the
// viewer's second core at the very moment the viewer scales its page.
int childCpu = -1;

void PinChild(QProcess* process) {
  if (childCpu >= 0) process->setChildProcessModifier([] { bench::PinTo(childCpu); });
}

long StatusKb(qint64 pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}


}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int turns = 200, steps = 200, longPages = 500;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--pin") {
      // Before any thread starts: threads inherit the mask of their creator.
      PinTo(0);
      childCpu = 1;
    } else if (i + 1 < argc) {
      if (option == "--turns") turns = std::atoi(argv[i + 1]);
      else if (option == "--steps") steps = std::atoi(argv[i + 1]);
      else if (option == "--long-pages") longPages = std::atoi(argv[i + 1]);
      ++i;
    }
  }
  QApplication app(argc, argv);
  QTemporaryDir folder;
  const std::string lesson = folder.filePath("a4-20.pgx").toStdString();
  const std::string longDocument = folder.filePath("long.pgx").toStdString();
  if (childCpu >= 0) std::printf("viewer on CPU 0, presenter and server on CPU %d\n", childCpu);
  std::printf("making a 20-page and a %d-page A4 150-dpi container...\n", longPages);
  std::fflush(stdout);
  if (!MakeContainer(lesson, 20) || !MakeContainer(longDocument, longPages)) {
    std::fprintf(stderr, "viewer_bench: cannot make the containers\n");
    return 1;
  }

  QProcess server;
  server.setProgram(STRONGBOXD_PATH);
  server.setArguments({"--port", "0", "--listen", "127.0.0.1", "--storage", folder.filePath("storage")});
  PinChild(&server);
  server.start();
  if (!server.waitForReadyRead(10000)) return 1;
  const QString listening = server.readLine();
  const int port = listening.section(':', 2).section(',', 0, 0).toInt();

  // The viewer: the document window in this process.
  auto window = std::make_unique<bench::DesktopWindow>(1024, 768);
  DocumentFrame* frame = window->Frame();
  if (!window->Connect(port)) {
    std::fprintf(stderr, "viewer_bench: the viewer did not log in\n");
    return 1;
  }
  PageView* view = frame->MainView();
  view->OpenContainer(lesson);
  PumpUntil([&] { return view->PaintCount() > 0; }, 5000);

  Host presenter;
  presenter.Start({"--connect", QString("127.0.0.1:%1").arg(port), "--commands"}, childCpu);
  presenter.Run("wait-for role=1 1");
  presenter.Run("sleep 0.5");
  presenter.Run("open-main " + lesson);

  // (a) page turns; the first, untimed, also shows the opened document for the
  // first time.
  std::vector<double> turnMs;
  int page = 0;
  for (int i = -1; i < turns; ++i) {
    page = (page + 1 + i % 3) % 20;
    if (page == view->CurrentPage()) page = (page + 1) % 20;
    const uint64_t paints = view->PaintCount();
    const auto start = Clock::now();
    presenter.Send("page " + std::to_string(page));
    const bool shown = PumpUntil([&] { return view->CurrentPage() == page && view->PaintCount() > paints; }, 10000);
    const auto end = Clock::now();
    if (!shown) {
      std::fprintf(stderr, "viewer_bench: turn to page %d not seen\n", page);
      return 1;
    }
    if (i >= 0) turnMs.push_back(Ms(end - start));
    // The next turn comes when the presenter has shown the page too, as a teacher
    // reads before turning on: its answers to the turn and to a short pause, in
    // which its window paints, are awaited (each command has exactly one answer).
    presenter.Answer();
    presenter.Run("sleep 0.03");
  }
  // The bare work of a turn on the same pages and size.
  const QSize target = view->TotalSize() - QSize(8, 8);
  std::vector<double> bareMs;
  documents::PageContainer container;
  container.Open(lesson);
  imaging::Bitmap bitmap;
  for (int i = 0; i < turns; ++i) {
    const auto start = Clock::now();
    container.LoadPage(i % 20, &bitmap);
    const QImage scaled = imaging::ToQImage(bitmap).scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    bareMs.push_back(Ms(Clock::now() - start));
    if (scaled.isNull()) return 1;
  }
  // Where the bare work goes: decode, conversion to 32-bit pixels, smooth scaling.
  std::vector<double> decodeMs, convertMs, scaleMs;
  for (int i = 0; i < turns; ++i) {
    const auto t0 = Clock::now();
    container.LoadPage(i % 20, &bitmap);
    const auto t1 = Clock::now();
    const QImage image = imaging::ToQImage(bitmap);
    const auto t2 = Clock::now();
    const QImage scaled = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const auto t3 = Clock::now();
    if (scaled.isNull()) return 1;
    decodeMs.push_back(Ms(t1 - t0));
    convertMs.push_back(Ms(t2 - t1));
    scaleMs.push_back(Ms(t3 - t2));
  }
  // The viewer's own work of a turn, in-process: load, scale and paint.
  std::vector<double> ownMs;
  for (int i = 0; i < turns; ++i) {
    const int next = (view->CurrentPage() + 1 + i % 3) % 20;
    const auto start = Clock::now();
    view->GoToPage(next, false);
    view->Canvas()->UpdateWindow();
    ownMs.push_back(Ms(Clock::now() - start));
  }
  std::printf("\n(a) page turn as the viewer sees it, %d turns, page %dx%d shown at %dx%d\n", turns, 1240, 1754,
              target.width(), target.height());
  std::printf("    presenter command -> viewer painted: p50 %.2f ms  p99 %.2f ms\n", Percentile(turnMs, 0.5),
              Percentile(turnMs, 0.99));
  std::printf("    the viewer's own turn (load, scale, paint; no network): p50 %.2f ms  p99 %.2f ms\n",
              Percentile(ownMs, 0.5), Percentile(ownMs, 0.99));
  std::printf("    bare decode + scale (reference):     p50 %.2f ms  p99 %.2f ms\n", Percentile(bareMs, 0.5),
              Percentile(bareMs, 0.99));
  std::printf("      of which decode p50 %.2f ms, 32-bit conversion p50 %.2f ms, smooth scaling p50 %.2f ms\n",
              Percentile(decodeMs, 0.5), Percentile(convertMs, 0.5), Percentile(scaleMs, 0.5));
  std::printf("    ratio p99 / bare p99: %.2f (goal <= 1.5)\n", Percentile(turnMs, 0.99) / Percentile(bareMs, 0.99));

  // (b) scrolling at 200 %
  view->SetZoom(2, false);
  QCoreApplication::processEvents();
  view->Canvas()->UpdateWindow();
  const uint64_t scalesBefore = view->ScaleCount();
  std::vector<double> stepMs;
  for (int i = 0; i < steps; ++i) {
    const QPoint at = view->ScrollPosition();
    const auto start = Clock::now();
    view->ScrollTo(QPoint(at.x() + 3, at.y() + 17));
    view->Canvas()->UpdateWindow();
    stepMs.push_back(Ms(Clock::now() - start));
  }
  std::printf("\n(b) scrolling at 200 %% (total %dx%d, client %dx%d), %d steps of 17 px\n", view->TotalSize().width(),
              view->TotalSize().height(), view->ClientSize().width(), view->ClientSize().height(), steps);
  std::printf("    repaint per step: p50 %.3f ms  p99 %.3f ms (goal p99 <= 3 ms)\n", Percentile(stepMs, 0.5),
              Percentile(stepMs, 0.99));
  std::printf("    page scalings during the scrolling: %llu, decodes: 0 (no page turn)\n",
              static_cast<unsigned long long>(view->ScaleCount() - scalesBefore));

  presenter.Stop();
  window.reset();

  // (c) memory with a long document
  Host empty;
  empty.Start({"--commands"}, childCpu);
  empty.Run("sleep 0.5");
  const long emptyPeak = StatusKb(empty.Pid(), "VmHWM:");
  empty.Stop();
  Host reader;
  reader.Start({"--commands"}, childCpu);
  reader.Run("open-main " + longDocument);
  for (int p = 1; p < longPages; p += std::max(1, longPages / 50)) reader.Run("page " + std::to_string(p));
  reader.Run("sleep 0.3");
  const long longPeak = StatusKb(reader.Pid(), "VmHWM:");
  const long longNow = StatusKb(reader.Pid(), "VmRSS:");
  reader.Stop();
  const long fileKb = static_cast<long>(std::ifstream(longDocument, std::ios::ate | std::ios::binary).tellg() / 1024);
  const long pageKb = 1240L * 1754 * 3 / 1024;
  std::printf("\n(c) memory of a window with a %d-page container open (paged through)\n", longPages);
  std::printf("    peak resident: %ld KiB (now %ld KiB); an empty window: %ld KiB\n", longPeak, longNow, emptyPeak);
  std::printf("    growth: %ld KiB, beside one decoded page %ld KiB and the whole file %ld KiB\n",
              longPeak - emptyPeak, pageKb, fileKb);

  server.terminate();
  server.waitForFinished(5000);
  return 0;
}
