// The printer test page on a private CUPS scheduler: printed on the virtual
// printer, the job arrives under its name and the driver's page shows the page
// number at the top right and a one-inch square in two corners.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QThread>
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "PrivatePrintSystem.h"
#include "imaging_qt/BitmapImage.h"
#include "import/PrinterTestPage.h"
#include "import/SpoolPoller.h"
#include "import/VirtualPrinter.h"
#include "spool/DriverSettings.h"
#include "spool/SpoolPage.h"
#include "support/MissingTools.h"
#include "support/TestSupport.h"

namespace {

using testing_support::DialogScript;
using testing_support::PrivatePrintSystem;

constexpr int kDpi = 150;  // the driver's resolution

// The virtual printer's jobs, oldest first: id and title.
std::vector<std::pair<int, std::string>> Jobs() {
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, spool::kVirtualPrinter, 0, CUPS_WHICHJOBS_ALL);
  std::vector<std::pair<int, std::string>> list;
  for (int i = 0; i < count; ++i) list.emplace_back(jobs[i].id, jobs[i].title ? jobs[i].title : "");
  cupsFreeJobs(count, jobs);
  std::sort(list.begin(), list.end());
  return list;
}

// The bounds of the dark pixels of `image` inside `area`; empty when none.
QRect DarkBounds(const QImage& image, const QRect& area) {
  QRect bounds;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qGray(image.pixel(x, y)) < 128) bounds |= QRect(x, y, 1, 1);
  return bounds;
}

class PrinterTestPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string missing;
    if (!PrivatePrintSystem::Installed(&missing)) {
      skipReason_ = new std::string("not installed: " + missing + " (scripts/install-deps.sh)");
      return;
    }
    printSystem_ = new PrivatePrintSystem();
  }
  static void TearDownTestSuite() {
    delete printSystem_;
    printSystem_ = nullptr;
  }
  void SetUp() override {
    if (skipReason_) SKIP_OR_FAIL_FOR_MISSING_TOOLS(*skipReason_);
    ASSERT_TRUE(printSystem_->Running()) << printSystem_->Error();
    import::VirtualPrinter printer;
    ASSERT_TRUE(printer.InstallVirtualPrinter());
  }

  static inline std::string* skipReason_ = nullptr;
  static inline PrivatePrintSystem* printSystem_ = nullptr;
};

TEST_F(PrinterTestPage, CancelledPrintsNothing) {
  const size_t before = Jobs().size();
  DialogScript answers(std::vector<platform::DialogAnswer>{{platform::IDCANCEL, {}}});
  EXPECT_FALSE(import::PrintTestPage(nullptr));
  ASSERT_EQ(answers.Requests().size(), 1u);
  EXPECT_EQ(answers.Requests()[0].kind, platform::DialogRequest::Kind::kPrint);
  EXPECT_EQ(Jobs().size(), before);
}

TEST_F(PrinterTestPage, OnePageWithItsNumberAndTwoInchSquares) {
  DialogScript answers(std::vector<platform::DialogAnswer>{{platform::IDOK, spool::kVirtualPrinter}});
  ASSERT_TRUE(import::PrintTestPage(nullptr));
  const auto jobs = Jobs();
  ASSERT_FALSE(jobs.empty());
  EXPECT_EQ(jobs.back().second, import::kTestPageDocName);
  // The driver writes the page into the job's own folder.
  const std::string spoolBase = spool::JobSpoolBase(import::VirtualPrinter::UserSpoolFolder(), jobs.back().first);

  // One page, then the end marker.
  const QDeadlineTimer deadline(60'000);
  while (!spool::IsEndMarker(spool::PagePath(spoolBase, 2)) && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(50);
  }
  ASSERT_TRUE(spool::IsEndMarker(spool::PagePath(spoolBase, 2))) << "the page was not printed";
  imaging::Bitmap bitmap;
  ASSERT_EQ(spool::ReadPage(spool::PagePath(spoolBase, 1), &bitmap), spool::ReadStatus::kOk);
  const QImage page = imaging::ToQImage(bitmap);
  ASSERT_EQ(page.size(), QSize(1240, 1754));

  const int halfX = page.width() / 2, halfY = page.height() / 2;
  const QRect topLeft = DarkBounds(page, QRect(0, 0, halfX, halfY));
  const QRect bottomRight = DarkBounds(page, QRect(halfX, halfY, page.width() - halfX, page.height() - halfY));
  const QRect text = DarkBounds(page, QRect(halfX, 0, page.width() - halfX, halfY));
  for (const QRect& square : {topLeft, bottomRight}) {
    EXPECT_NEAR(square.width(), kDpi, 3);
    EXPECT_NEAR(square.height(), kDpi, 3);
  }
  // The squares sit in opposite corners of the printable area (inside the
  // printer's margins), the text is right-aligned with it at the top.
  EXPECT_LT(topLeft.left(), kDpi / 2);
  EXPECT_NEAR(topLeft.top(), topLeft.left(), 3);
  EXPECT_NEAR(bottomRight.right(), page.width() - 1 - topLeft.left(), 3);
  EXPECT_NEAR(bottomRight.bottom(), page.height() - 1 - topLeft.top(), 3);
  ASSERT_FALSE(text.isEmpty());
  EXPECT_NEAR(text.right(), bottomRight.right(), 6);
  EXPECT_NEAR(text.top(), topLeft.top(), 12);
  EXPECT_LT(text.height(), 60);
}

}  // namespace
