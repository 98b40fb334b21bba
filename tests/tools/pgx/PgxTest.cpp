// pgx end to end: the real program on real files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>

#include "documents/PageContainer.h"
#include "end/imaging/HostileImages.h"
#include "end/imaging/ImagingTestSupport.h"
#include "imaging/JpegFile.h"
#include "spool/SpoolPage.h"

namespace {

using namespace imaging_test;

// The sanitizers reserve terabytes of address space, so a limit on it cannot
// apply to a sanitized pgx.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceLimits = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in its own nested #if so that compilers lacking __has_feature never
// evaluate the call.
constexpr bool kAddressSpaceLimits = false;
#else
constexpr bool kAddressSpaceLimits = true;
#endif
#else
constexpr bool kAddressSpaceLimits = true;
#endif

// Holds one pgx run: how it ended, and the whole stdout and stderr text read back from the capture
// files.
struct Outcome {
  int status = -1;  // -1: ended by a signal (then `signal` says which)
  int signal = 0;
  std::string out;
  std::string err;
};

// Reads a whole file through ReadBytes into a string; it is used for the captured output of each
// run.
std::string Slurp(const std::string& path) {
  const Bytes bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

class PgxTest : public testing::Test {
 protected:
  // `memoryMiB` > 0 limits pgx's address space.
  Outcome Pgx(const std::vector<std::string>& args, rlim_t memoryMiB = 0) {
    // Runs the real pgx in a forked child whose stdout and stderr go to files in the temp dir. The
    // parent waits for the child to end and then reads both files.
    const std::string out = dir_.File("stdout"), err = dir_.File("stderr");
    const pid_t child = fork();
    if (child == 0) {
      if (memoryMiB > 0) {
        // The limit is in bytes, so 128 MiB becomes 128 << 20 = 134217728. Setting the soft and
        // hard limits equal keeps the child from raising it back.
        const rlimit limit{memoryMiB << 20, memoryMiB << 20};
        setrlimit(RLIMIT_AS, &limit);
      }
      // Both files are truncated on every run, so each Outcome holds only that run's output.
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      // argv[0] is the program path itself, followed by the test's arguments and the null
      // terminator that execv requires.
      std::vector<char*> argv = {const_cast<char*>(PGX_PROGRAM)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(PGX_PROGRAM, argv.data());
      // _exit rather than exit, so that a failed execv does not run the test process's atexit
      // handlers or flush its stdio buffers in the child. The value 127 marks that failure.
      _exit(127);
    }
    Outcome run;
    int status = 0;
    // If fork or waitpid fails, status stays -1 and signal stays 0. A normal exit fills in status;
    // a signal fills in signal and leaves status at -1.
    if (child > 0 && waitpid(child, &status, 0) == child) {
      if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    }
    run.out = Slurp(out);
    run.err = Slurp(err);
    return run;
  }
  // This is the spool series prefix. WritePage(Base(), n, …) produces files named prefix "." n, as
  // the check for Base() + ".1" shows.
  std::string Base() const { return dir_.File("vl983"); }

  TempDir dir_;
};

// kMono draws checker cells 4 pixels wide and 3 high. kColour is red for x < 40 and blue beyond,
// so an 80-wide page is half red, half blue.
const auto kMono = [](uint32_t x, uint32_t y) { return (x / 4 + y / 3) % 2 == 0; };
const auto kColour = [](uint32_t x, uint32_t) { return x < 40 ? Rgb{255, 0, 0} : Rgb{0, 0, 255}; };

// Spool page 1 is a 1-bit bitmap and page 2 is 24-bit, and the end marker at 3 closes the series.
// info must call them ml10 and jpeg, with body lengths taken from the container read back
// directly.
TEST_F(PgxTest, PackInfoAndExtractRoundTrip) {
  ASSERT_TRUE(spool::WritePage(Base(), 1, MakeBitmap1(60, 30, kMono)));
  ASSERT_TRUE(spool::WritePage(Base(), 2, MakeBitmap24(80, 40, kColour)));
  ASSERT_TRUE(spool::WriteEndMarker(Base(), 3));
  const std::string pgx = dir_.File("doc.pgx");

  Outcome run = Pgx({"pack", pgx, Base()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("pages 2\n"), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::exists(Base() + ".1")) << "the tool leaves its inputs";

  run = Pgx({"info", pgx});
  ASSERT_EQ(run.status, 0) << run.err;
  documents::PageContainer container;
  ASSERT_EQ(container.Open(pgx), documents::ContainerStatus::kOk);
  documents::PageInfo first, second;
  container.GetPageInfo(0, &first);
  container.GetPageInfo(1, &second);
  EXPECT_EQ(run.out, "pages 2\n0 ml10 60 30 " + std::to_string(first.bodyLength) + "\n1 jpeg 80 40 " +
                         std::to_string(second.bodyLength) + "\n");

  // The mono page must match the pattern pixel for pixel. The colour page, stored as JPEG, only
  // needs to be near pure red and blue.
  ASSERT_EQ(Pgx({"extract", pgx, "0", dir_.File("p0.png")}).status, 0);
  QImage mono(QString::fromStdString(dir_.File("p0.png")));
  ASSERT_EQ(mono.size(), QSize(60, 30));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 60; ++x) ASSERT_EQ(qGray(mono.pixel(x, y)) > 128, kMono(x, y)) << x << "," << y;

  ASSERT_EQ(Pgx({"extract", pgx, "1", dir_.File("p1.png")}).status, 0);
  QImage colour(QString::fromStdString(dir_.File("p1.png")));
  ASSERT_EQ(colour.size(), QSize(80, 40));
  EXPECT_GT(qRed(colour.pixel(10, 20)), 220);
  EXPECT_GT(qBlue(colour.pixel(70, 20)), 220);
}

// --rotate 2 swaps the dimensions, so 60x30 is listed as 30 60. A series holding only an end
// marker still packs, and its container is compared byte for byte.
TEST_F(PgxTest, PackRotatesAndPacksEmptySeries) {
  ASSERT_TRUE(spool::WritePage(Base(), 1, MakeBitmap1(60, 30, kMono)));
  ASSERT_TRUE(spool::WriteEndMarker(Base(), 2));
  const std::string pgx = dir_.File("r.pgx");
  ASSERT_EQ(Pgx({"pack", pgx, Base(), "--rotate", "2"}).status, 0);
  Outcome run = Pgx({"info", pgx});
  EXPECT_EQ(run.out.rfind("pages 1\n0 ml10 30 60 ", 0), 0u) << run.out;

  const std::string emptyBase = dir_.File("empty");
  ASSERT_TRUE(spool::WriteEndMarker(emptyBase, 1));
  ASSERT_EQ(Pgx({"pack", dir_.File("e.pgx"), emptyBase}).status, 0);
  EXPECT_EQ(ReadBytes(dir_.File("e.pgx")), (Bytes{'P', 'G', 'X', 'C', 0, 0, 0, 0, 0x15}));
}

// Page 2 is missing with no end marker before it, so the run fails with status 1 and writes no
// container.
TEST_F(PgxTest, PackReportsBadSeries) {
  ASSERT_TRUE(spool::WritePage(Base(), 1, MakeBitmap1(8, 8, kMono)));
  Outcome run = Pgx({"pack", dir_.File("x.pgx"), Base()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("vl983.2: missing, and no end marker came before it"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("x.pgx"))) << "no half-built container is left";

  // A junk page 2 is skipped with a message. The run still ends with status 1, yet pages 1 and 3
  // are packed. --rotate 3 is refused as a usage error with status 2.
  WriteBytes(Base() + ".2", {'J', 'U', 'N', 'K', 0, 0});
  ASSERT_TRUE(spool::WritePage(Base(), 3, MakeBitmap1(8, 8, kMono)));
  ASSERT_TRUE(spool::WriteEndMarker(Base(), 4));
  run = Pgx({"pack", dir_.File("y.pgx"), Base()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("vl983.2: skipped (not a spool page)"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("pages 2\n"), std::string::npos) << "the good pages are packed";

  EXPECT_EQ(Pgx({"pack", dir_.File("z.pgx"), Base(), "--rotate", "3"}).status, 2);
}

TEST_F(PgxTest, InfoAndExtractRefuseBadInput) {
  // A wrong magic gives the "bad file" message, and a missing file also ends with status 1.
  WriteBytes(dir_.File("bad.pgx"), {'N', 'O', 'P', 'E', 0, 0, 0, 0});
  Outcome run = Pgx({"info", dir_.File("bad.pgx")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("The file is bad!"), std::string::npos);
  EXPECT_EQ(Pgx({"info", dir_.File("none.pgx")}).status, 1);

  // Header counts 3, one whole record, one cut short.
  Bytes body;
  // The hand-built header claims 3 pages. Record 0 carries its real length and body, while record
  // 1 claims 1000 bytes with nothing after them, so info lists page 0 and then fails.
  ASSERT_TRUE(documents::EncodeMl10Body(MakeBitmap1(8, 8, kMono), &body));
  Bytes file = {'P', 'G', 'X', 'C', 3, 0, 0, 0};
  PutU32(file, uint32_t(body.size()));
  Append(file, body);
  PutU32(file, 1000);
  WriteBytes(dir_.File("cut.pgx"), file);
  run = Pgx({"info", dir_.File("cut.pgx")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.rfind("pages 1\n0 ml10 8 8 ", 0), 0u) << run.out;
  EXPECT_NE(run.err.find("more pages than the file holds"), std::string::npos);

  // Page 1 is the cut record, and "x" and "-1" are not page numbers. None of the three may leave
  // an output file.
  EXPECT_EQ(Pgx({"extract", dir_.File("cut.pgx"), "1", dir_.File("o.png")}).status, 1);
  EXPECT_EQ(Pgx({"extract", dir_.File("cut.pgx"), "x", dir_.File("o.png")}).status, 1);
  EXPECT_EQ(Pgx({"extract", dir_.File("cut.pgx"), "-1", dir_.File("o.png")}).status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("o.png")));
}

TEST_F(PgxTest, DecodeReadsBmpJpegAndGif) {
  BmpLayout bmp;
  bmp.width = 2;
  bmp.height = 1;
  // BMP stores each pixel as blue, green, red, so the bytes 255,0,0 give a blue pixel. The
  // trailing padding fills each row to 4 bytes.
  bmp.rows = {255, 0, 0, 0, 0, 255, 0, 0};  // blue, then red
  WriteBytes(dir_.File("a.bmp"), MakeBmp(bmp));
  ASSERT_EQ(Pgx({"decode", dir_.File("a.bmp"), dir_.File("a.png")}).status, 0);
  QImage a(QString::fromStdString(dir_.File("a.png")));
  EXPECT_EQ(a.pixel(0, 0), qRgb(0, 0, 255));
  EXPECT_EQ(a.pixel(1, 0), qRgb(255, 0, 0));

  ASSERT_TRUE(imaging::WriteJpegFile(dir_.File("b.jpg"), MakeBitmap24(80, 40, kColour), 90));
  ASSERT_EQ(Pgx({"decode", dir_.File("b.jpg"), dir_.File("b.png")}).status, 0);
  QImage b(QString::fromStdString(dir_.File("b.png")));
  EXPECT_EQ(b.size(), QSize(80, 40));

  GifFrameLayout frame;
  frame.width = 3;
  frame.height = 1;
  frame.indices = {0, 1, 2};
  // Palette entries 1 and 2 are red and green, and the frame uses indices 0, 1 and 2 in order.
  // 0x3B is the GIF trailer byte.
  Bytes gif = GifHeader("GIF89a", 3, 1, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}});
  Append(gif, GifImageBlock(frame));
  gif.push_back(0x3B);
  WriteBytes(dir_.File("c.gif"), gif);
  ASSERT_EQ(Pgx({"decode", dir_.File("c.gif"), dir_.File("c.png")}).status, 0);
  QImage c(QString::fromStdString(dir_.File("c.png")));
  EXPECT_EQ(c.pixel(1, 0), qRgb(255, 0, 0));
  EXPECT_EQ(c.pixel(2, 0), qRgb(0, 255, 0));

  // The same layout at 16 bits per pixel is a format pgx refuses, with status 1.
  bmp.bitCount = 16;
  WriteBytes(dir_.File("d.bmp"), MakeBmp(bmp));
  Outcome run = Pgx({"decode", dir_.File("d.bmp"), dir_.File("d.png")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no surport file."), std::string::npos);
  WriteBytes(dir_.File("e.txt"), {'h', 'e', 'l', 'l', 'o'});
  run = Pgx({"decode", dir_.File("e.txt"), dir_.File("e.png")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("not a BMP, JPEG or GIF file"), std::string::npos);
}

TEST_F(PgxTest, ImagesThatCannotBeAllocatedFailWithAMessage) {
  if (!kAddressSpaceLimits) GTEST_SKIP() << "address space limits do not apply under the sanitizers";
  // 10000 x 10000 with enough codes to be believed: 100 MB of palette indexes,
  // 300 MB of bitmap, 300 MB of image for the PNG writer, on about 80 MB that
  // the program itself maps. Each limit stops it at another allocation.
  WriteBytes(dir_.File("big.gif"), ClaimingGif(10000, 10000, 16384));
  // Each of 128, 320 and 560 MiB falls short of a different one of the allocations counted above.
  // Every run must end by exit status 1 with the message and no PNG, not by a signal.
  for (rlim_t mib : {128, 320, 560}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    const Outcome run = Pgx({"decode", dir_.File("big.gif"), dir_.File("big.png")}, mib);
    EXPECT_EQ(run.signal, 0) << "pgx crashed";
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("not enough memory for a 10000 x 10000 image"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("big.png")));
  }
}

TEST_F(PgxTest, TinyFilesCannotClaimHugeImages) {
  // Without the check these take over 600 MB; the limit makes a regression fail
  // fast rather than take the machine's memory.
  const rlim_t mib = kAddressSpaceLimits ? 256 : 0;
  // Each file is only a few bytes but its header claims a 10000 x 10000 image.
  struct Case {
    const char* name;
    Bytes file;
    const char* says;
  } cases[] = {
      {"tiny.gif", ClaimingGif(10000, 10000, 4), "a 10000 x 10000 image is more than its 4 bytes of data can hold"},
      {"cut.jpg", CutProgressiveJpeg(10000, 10000), "cannot hold a 10000 x 10000 image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir_.File(c.name), c.file);
    const Outcome run = Pgx({"decode", dir_.File(c.name), dir_.File("out.png")}, mib);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

// Usage errors end with status 2: no command, an unknown command, or a command without its
// arguments. --help prints the usage on stdout with status 0.
TEST_F(PgxTest, UsageErrors) {
  EXPECT_EQ(Pgx({}).status, 2);
  EXPECT_EQ(Pgx({"frobnicate"}).status, 2);
  EXPECT_EQ(Pgx({"info"}).status, 2);
  Outcome help = Pgx({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("pgx extract FILE.pgx PAGE OUT.png"), std::string::npos);
}

}  // namespace
