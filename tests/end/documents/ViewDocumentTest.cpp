/*
 * Exercises ViewDocument, which shows one document at a time: a page container, a JPEG, a BMP kept
 * as a JPEG copy, a GIF, an enhanced metafile or a blank page. Each document has a default output
 * path in a per-process folder under the temporary folder, and files it created there are removed
 * when replaced or destroyed. Open calls return a result with a message, and a failed open leaves
 * the previous document, its path and its page in place. Save naming, session records, conversion
 * from spool pages, metafile sizes and the tiling of wide images are covered as well. The fixture
 * points TMPDIR at each test's own folder so all these files land there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdlib.h>

#include <filesystem>

#include "documents/Metafile.h"
#include "documents/PageContainer.h"
#include "documents/ViewDocument.h"
#include "end/imaging/ImagingTestSupport.h"
#include "imaging/GifDecoder.h"
#include "imaging/JpegFile.h"
#include "platform/Dialogs.h"
#include "platform/System.h"
#include "protocol/Action.h"
#include "protocol/Announcement.h"
#include "spool/SpoolPage.h"

namespace {

using documents::ContainerStatus;
using documents::ViewDocument;
using imaging::Bitmap;
using namespace imaging_test;

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

Bitmap MonoPage(uint32_t width, uint32_t height, uint32_t seed = 0) {
  return MakeBitmap1(width, height, [seed](uint32_t x, uint32_t y) { return (x * 7 + y * 3 + seed) % 5 < 2; });
}

Bytes Ml10(const Bitmap& page) {
  Bytes body;
  EXPECT_TRUE(documents::EncodeMl10Body(page, &body));
  return body;
}

Bytes Container(int32_t count, const std::vector<Bytes>& bodies) {
  Bytes out = {'P', 'G', 'X', 'C'};
  PutU32(out, static_cast<uint32_t>(count));
  for (const Bytes& body : bodies) {
    PutU32(out, static_cast<uint32_t>(body.size()));
    Append(out, body);
  }
  out.push_back(0x15);
  return out;
}

Bytes BitsOf(const Bitmap& bitmap) { return Bytes(bitmap.bits.data(), bitmap.bits.data() + bitmap.bits.size()); }

// The header record of an enhanced metafile, followed by `extra` bytes of records.
Bytes MetafileBytes(int32_t left, int32_t top, int32_t right, int32_t bottom, size_t extra = 20) {
  Bytes out;
  PutU32(out, 1);   // header record
  PutU32(out, 88);  // its size
  for (int i = 0; i < 4; ++i) PutU32(out, 0);  // bounds
  for (int32_t v : {left, top, right, bottom}) PutU32(out, static_cast<uint32_t>(v));
  PutU32(out, documents::kMetafileSignature);
  PutU32(out, 0x10000);                           // version
  PutU32(out, static_cast<uint32_t>(88 + extra));  // whole metafile
  out.resize(88, 0);
  out.resize(88 + extra, 0xAB);
  return out;
}

// Every pixel uses palette index 1, blue, and 0x3B ends the stream.
Bytes TinyGif(uint16_t width, uint16_t height) {
  Bytes gif = GifHeader("GIF89a", width, height, {{255, 0, 0}, {0, 0, 255}});
  GifFrameLayout frame;
  frame.width = width;
  frame.height = height;
  frame.indices.assign(size_t{width} * height, 1);
  Append(gif, GifImageBlock(frame));
  gif.push_back(0x3B);
  return gif;
}

// Every document of a test keeps its temporary files in the test's own folder.
class ViewDocumentTest : public testing::Test {
 protected:
  // The previous TMPDIR is kept for TearDown, and the assertion shows that the temporary path now
  // follows the variable.
  void SetUp() override {
    const char* previous = getenv("TMPDIR");
    if (previous) previousTmp_ = previous;
    setenv("TMPDIR", dir_.Path().c_str(), 1);
    ASSERT_EQ(platform::TempPath(), dir_.Path() + "/");
  }
  void TearDown() override {
    if (previousTmp_) setenv("TMPDIR", previousTmp_->c_str(), 1);
    else unsetenv("TMPDIR");
  }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_.File(name);
    WriteBytes(path, bytes);
    return path;
  }
  std::string WriteJpeg(const std::string& name, const Bitmap& image) {
    const std::string path = dir_.File(name);
    EXPECT_TRUE(imaging::WriteJpegFile(path, image, 90));
    return path;
  }
  std::string Colour(const std::string& name, uint32_t width, uint32_t height) {
    return WriteJpeg(name, MakeBitmap24(width, height, [](uint32_t, uint32_t) { return Rgb{200, 40, 40}; }));
  }
  std::string Bmp(const std::string& name) {
    BmpLayout layout;
    layout.width = 2;
    layout.height = 2;
    // Two rows of two 24-bit pixels, each row padded from 6 to 8 bytes.
    layout.rows = {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0};
    return Write(name, MakeBmp(layout));
  }

  TempDir dir_;
  std::optional<std::string> previousTmp_;
};

TEST_F(ViewDocumentTest, FreshDocumentHasItsOwnTemporaryPath) {
  ViewDocument a, b;
  // The process's own folder in the temporary folder, for its user alone.
  const std::string own = a.TempDirectory();
  EXPECT_EQ(own.rfind(dir_.Path() + "/folio-", 0), 0u) << own;
  EXPECT_EQ(b.TempDirectory(), own);
  struct stat info {};
  // lstat does not follow a symbolic link, so the folder itself must be a directory, with mode
  // 0700.
  ASSERT_EQ(::lstat(own.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(a.OutputPath(), a.DefaultOutputPath());
  for (const ViewDocument* doc : {&a, &b}) {
    const std::string name = platform::FileNameOf(doc->DefaultOutputPath());
    EXPECT_EQ(platform::DirectoryOf(doc->DefaultOutputPath()), doc->TempDirectory());
    ASSERT_EQ(name.substr(0, 4), "docs");
    ASSERT_EQ(name.substr(name.size() - 4), ".pgx");
  }
  // The number between "docs" and ".pgx" rises by one with each new document, wrapping at 65536.
  auto number = [](const ViewDocument& doc) {
    const std::string name = platform::FileNameOf(doc.DefaultOutputPath());
    return std::stoi(name.substr(4, name.size() - 8));
  };
  EXPECT_EQ(number(b), (number(a) + 1) % 65536);
  EXPECT_EQ(a.PageLabel(), "0/0");
  EXPECT_EQ(a.GetKind(), ViewDocument::Kind::kNone);
}

TEST_F(ViewDocumentTest, SaveNamingFollowsTheDocumentName) {
  struct Case {
    const char* name;
    const char* proposed;
    const char* extension;
    const char* filter;
  };
  // Names ending in a JPEG, BMP, metafile or container extension are kept, with the extension
  // lower-cased for the filter. Any other name loses its last four characters and gains ".pgx", so
  // "report.doc" proposes "report.pgx", and the five characters of "第一课讲义" leave one.
  const Case cases[] = {
      {"report.doc", "report.pgx", ".pgx", "*.pgx|*.pgx||"},
      {"photo.JPG", "photo.JPG", ".jpg", "*.jpg|*.jpg||"},
      {"lesson.pgx", "lesson.pgx", ".pgx", "*.pgx|*.pgx||"},
      {"scan.Bmp", "scan.Bmp", ".bmp", "*.bmp|*.bmp||"},
      {"chart.emf", "chart.emf", ".emf", "*.emf|*.emf||"},
      {"notes", "n.pgx", ".pgx", "*.pgx|*.pgx||"},               // the last four go, blindly
      {"第一课讲义", "第.pgx", ".pgx", "*.pgx|*.pgx||"},         // characters, not bytes
  };
  ViewDocument doc;
  for (const Case& c : cases) {
    doc.SetDocumentNameFromPath(std::string("/home/t/") + c.name);
    const documents::SaveNaming naming = doc.GetSaveNaming();
    EXPECT_EQ(naming.proposedName, c.proposed) << c.name;
    EXPECT_EQ(naming.extension, c.extension) << c.name;
    EXPECT_EQ(naming.filter, c.filter) << c.name;
  }
  // The dialog filter is checked after the last case, which is a container name.
  EXPECT_EQ(doc.GetSaveNaming().dialogFilter, "*.pgx (*.pgx)");

  // The name is lower-cased to "empty doc", which marks a blank page. Dropping its last four
  // characters, " doc", proposes "empty.pgx".
  doc.SetDocumentName("Empty Doc");  // how the frame names a new blank tab
  EXPECT_EQ(doc.DocumentName(), "empty doc");
  EXPECT_TRUE(doc.IsBlankPage());
  EXPECT_EQ(doc.GetSaveNaming().proposedName, "empty.pgx");
  EXPECT_EQ(doc.GetSaveNaming().filter, "*.pgx|*.pgx||");
}

TEST_F(ViewDocumentTest, PageLabelAndNavigation) {
  std::vector<Bytes> bodies;
  for (uint32_t i = 0; i < 12; ++i) bodies.push_back(Ml10(MonoPage(16, 8, i)));
  ViewDocument doc;
  EXPECT_EQ(doc.PageLabel(), "0/0");
  ASSERT_TRUE(doc.OpenContainer(Write("twelve.pgx", Container(12, bodies))).ok);
  EXPECT_EQ(doc.PageCount(), 12);
  EXPECT_EQ(doc.PagesAvailable(), 12);
  // The label is the one-based current page over the page count.
  EXPECT_EQ(doc.PageLabel(), "1/12");
  // CanGoToPage refuses the page already shown as well as indices outside 0..11.
  EXPECT_FALSE(doc.CanGoToPage(0));  // already there
  EXPECT_FALSE(doc.CanGoToPage(12));
  EXPECT_FALSE(doc.CanGoToPage(-1));
  ASSERT_TRUE(doc.CanGoToPage(11));
  ASSERT_TRUE(doc.LoadPage(11));
  EXPECT_EQ(doc.PageLabel(), "12/12");
  EXPECT_EQ(BitsOf(doc.PageBitmap()), BitsOf(MonoPage(16, 8, 11)));
  EXPECT_EQ(doc.BitsPerPixel(), 1u);
  // A failed load past the end keeps page 11 current.
  EXPECT_FALSE(doc.LoadPage(12));
  EXPECT_EQ(doc.CurrentPage(), 11);

  // A container with no page opens empty.
  ASSERT_TRUE(doc.OpenContainer(Write("none.pgx", Container(0, {}))).ok);
  EXPECT_EQ(doc.PageCount(), 0);
  EXPECT_EQ(doc.PageLabel(), "0/0");
  EXPECT_TRUE(doc.PageBitmap().empty());
  // With no page, the aspect is 0 and the label is "0/0".
  EXPECT_EQ(doc.Aspect(), 0.0);
}

TEST_F(ViewDocumentTest, ABadContainerLeavesThePreviousDocument) {
  const Bitmap first = MonoPage(24, 6, 1), second = MonoPage(24, 6, 2);
  const std::string good = Write("good.pgx", Container(2, {Ml10(first), Ml10(second)}));
  ViewDocument doc;
  ASSERT_TRUE(doc.OpenContainer(good).ok);
  ASSERT_TRUE(doc.LoadPage(1));

  Bytes wrongMagic = Container(1, {Ml10(first)});
  wrongMagic[0] = 'X';
  struct Case {
    std::string path;
    std::string text;
  };
  const std::string missing = dir_.File("missing.pgx");
  // A wrong magic, a header cut after five bytes and a count above 1023 give the bad-file text
  // with the path; a missing file gives its own text.
  const std::vector<Case> cases = {
      {Write("magic.pgx", wrongMagic), "The file is bad!\r\n" + dir_.File("magic.pgx")},
      {Write("short.pgx", {'P', 'G', 'X', 'C', 1}), "The file is bad!\r\n" + dir_.File("short.pgx")},
      {Write("count.pgx", Container(1024, {})), "The file is bad!\r\n" + dir_.File("count.pgx")},
      {missing, "Failed open the file"},
  };
  for (const Case& c : cases) {
    const documents::DocumentResult result = doc.OpenContainer(c.path);
    EXPECT_FALSE(result.ok) << c.path;
    EXPECT_EQ(result.message.text, c.text);
    EXPECT_EQ(result.message.caption, "Open file");
    // After each failure the document still shows the good container at page 1.
    EXPECT_EQ(doc.OutputPath(), good);
    EXPECT_EQ(doc.PageCount(), 2);
    EXPECT_EQ(doc.CurrentPage(), 1);
    EXPECT_EQ(BitsOf(doc.PageBitmap()), BitsOf(second));
  }
  // The previous container is still open and pages on.
  ASSERT_TRUE(doc.LoadPage(0));
  EXPECT_EQ(BitsOf(doc.PageBitmap()), BitsOf(first));
  EXPECT_TRUE(Exists(good));
}

TEST_F(ViewDocumentTest, APageThatCannotBeDecodedShowsWhite) {
  const Bitmap good = MonoPage(40, 10);
  Bytes wrongRaw = Ml10(MonoPage(64, 32));
  wrongRaw[4] += 4;  // raw size no longer matches its 64 × 32
  const Bytes notJpeg(30, 'x');
  ViewDocument doc;
  ASSERT_TRUE(doc.OpenContainer(Write("damaged.pgx", Container(3, {Ml10(good), wrongRaw, notJpeg}))).ok);
  ASSERT_FALSE(doc.PageBitmap().empty());

  // Loading a damaged page fails but still moves to it. Its bitmap stays empty (shown white), and
  // the size comes from the ML10 header.
  EXPECT_FALSE(doc.LoadPage(1));
  EXPECT_EQ(doc.CurrentPage(), 1);
  EXPECT_TRUE(doc.PageBitmap().empty());
  EXPECT_EQ(doc.Width(), 64u);  // from the record's header
  EXPECT_EQ(doc.Height(), 32u);

  EXPECT_FALSE(doc.LoadPage(2));
  EXPECT_TRUE(doc.PageBitmap().empty());
  EXPECT_EQ(doc.Width(), 64u);  // no size in the record: the previous page's
  EXPECT_EQ(doc.PageLabel(), "3/3");

  ASSERT_TRUE(doc.LoadPage(0));
  EXPECT_EQ(BitsOf(doc.PageBitmap()), BitsOf(good));

  // A damaged first page with no readable size is a blank-sized white page.
  ViewDocument other;
  // When the first page has no readable size, the blank-page size constants are used.
  ASSERT_TRUE(other.OpenContainer(Write("first.pgx", Container(1, {notJpeg}))).ok);
  EXPECT_TRUE(other.PageBitmap().empty());
  EXPECT_EQ(other.Width(), documents::kBlankPageWidth);
  EXPECT_EQ(other.Height(), documents::kBlankPageHeight);
}

TEST_F(ViewDocumentTest, SavingACopiesTheContainerAndRefusesTheOpenFile) {
  const std::string source = Write("a.pgx", Container(2, {Ml10(MonoPage(8, 8, 1)), Ml10(MonoPage(8, 8, 2))}));
  ViewDocument doc;
  ASSERT_TRUE(doc.OpenContainer(source).ok);

  // The open file is recognised even when its path contains "/./".
  for (const std::string& target : {source, dir_.Path() + "/./a.pgx"}) {
    const documents::SaveResult refused = doc.SaveContainerAs(target);
    EXPECT_FALSE(refused.ok) << target;
    EXPECT_FALSE(refused.writeDrawingDocument);
    EXPECT_EQ(refused.message.text, "The File you selected is in using,please select aother!");
    EXPECT_EQ(refused.message.caption, "");
    EXPECT_EQ(refused.message.style, platform::MB_ICONINFORMATION);
  }

  const std::string target = dir_.File("b.pgx");
  // A successful save copies the bytes and makes the copy the output path. It leaves the source
  // file in place and asks for the drawing document to be written.
  const documents::SaveResult saved = doc.SaveContainerAs(target);
  ASSERT_TRUE(saved.ok);
  EXPECT_TRUE(saved.writeDrawingDocument);
  EXPECT_EQ(ReadBytes(target), ReadBytes(source));
  EXPECT_EQ(doc.OutputPath(), target);
  EXPECT_TRUE(Exists(source));  // a file the user opened stays
  ASSERT_TRUE(doc.LoadPage(1));
  EXPECT_EQ(BitsOf(doc.PageBitmap()), BitsOf(MonoPage(8, 8, 2)));

  // A failed save keeps the output path.
  const documents::SaveResult cannot = doc.SaveContainerAs(dir_.File("no/such/folder.pgx"));
  EXPECT_FALSE(cannot.ok);
  EXPECT_EQ(cannot.message.text, "Failed to open file to write");
  EXPECT_EQ(doc.OutputPath(), target);
}

TEST_F(ViewDocumentTest, SavingABlankPageWritesOnlyItsDrawingDocument) {
  ViewDocument doc;
  ASSERT_TRUE(doc.OpenJpegImage(Colour("photo.jpg", 8, 6)).ok);
  // On a blank page the save writes no container at the target. It still succeeds with no message
  // and asks for the drawing document, and the output path stays the same.
  doc.NewBlankPage();
  const std::string output = doc.OutputPath();
  const std::string target = dir_.File("board.pgx");
  const documents::SaveResult saved = doc.SaveContainerAs(target);
  EXPECT_TRUE(saved.ok);
  EXPECT_TRUE(saved.writeDrawingDocument);
  EXPECT_TRUE(saved.message.empty());
  EXPECT_FALSE(Exists(target));
  EXPECT_EQ(doc.OutputPath(), output);
}

// NewBlankPage discards the three-page container and puts one empty 800 × 600 page in its place.
TEST_F(ViewDocumentTest, BlankPageReplacesWhatWasShown) {
  ViewDocument doc;
  std::vector<Bytes> bodies(3, Ml10(MonoPage(8, 8)));
  ASSERT_TRUE(doc.OpenContainer(Write("three.pgx", Container(3, bodies))).ok);
  ASSERT_TRUE(doc.LoadPage(2));
  doc.NewBlankPage();
  EXPECT_EQ(doc.DocumentName(), "empty doc");
  EXPECT_EQ(doc.GetKind(), ViewDocument::Kind::kBlank);
  EXPECT_EQ(doc.Width(), 800u);
  EXPECT_EQ(doc.Height(), 600u);
  EXPECT_EQ(doc.PageCount(), 1);
  EXPECT_EQ(doc.CurrentPage(), 0);
  EXPECT_EQ(doc.PagesAvailable(), 1);
  EXPECT_TRUE(doc.PageBitmap().empty());
  EXPECT_EQ(doc.PageLabel(), "1/1");

  doc.SetIdentity(0x12345, 7);
  const documents::SessionRecord record = doc.NewBlankPageRecord();
  // The eight bytes are 10, 0, the view number 7, 0, then 0x45 and 0x23 from the owner 0x12345,
  // then 0, 0; the record is addressed to all.
  EXPECT_EQ(record.bytes, (Bytes{10, 0, 7, 0, 0x45, 0x23, 0, 0}));
  EXPECT_EQ(record.kind, protocol::kKindAction);
  EXPECT_EQ(record.target, protocol::kTargetAll);
}

TEST_F(ViewDocumentTest, BitmapIsKeptAsItsJpegCopyUntilSaved) {
  const std::string bmp = Bmp("scan.bmp");
  std::string copy;
  {
    ViewDocument doc;
    doc.SetIdentity(3, 2);
    // With nothing open, closing needs no confirmation.
    EXPECT_FALSE(doc.CloseRecord().confirm);
    ASSERT_TRUE(doc.OpenBitmapImage(bmp).ok);
    copy = doc.OutputPath();
    // The copy is the default output path with ".pgx" replaced by ".jpg", so it sits in the
    // document's temporary folder.
    const std::string stem = doc.DefaultOutputPath().substr(0, doc.DefaultOutputPath().size() - 4);
    EXPECT_EQ(copy, stem + ".jpg");
    EXPECT_TRUE(doc.Unsaved());
    EXPECT_EQ(doc.Width(), 2u);
    EXPECT_EQ(doc.BitsPerPixel(), 24u);
    Bitmap reread;
    ASSERT_TRUE(imaging::ReadJpegFile(copy, &reread));
    EXPECT_EQ(reread.width, 2u);

    // What is saved is the JPEG copy, and the name says so.
    doc.SetDocumentNameFromPath(bmp);
    // The document carries the BMP's name, but the proposed name and the filter are those of the
    // JPEG copy.
    EXPECT_EQ(doc.GetSaveNaming().proposedName, "scan.jpg");
    EXPECT_EQ(doc.GetSaveNaming().filter, "*.jpg|*.jpg||");

    const documents::CloseRequest close = doc.CloseRecord();
    EXPECT_TRUE(close.confirm);
    EXPECT_EQ(close.question.text, "Close the Document？");
    EXPECT_EQ(close.question.caption, "Doc information");
    EXPECT_EQ(close.question.style, platform::MB_YESNO | platform::MB_ICONQUESTION);
    // The bytes are 8, 0, the view number 2, 0, the owner 3, 0, 0, 0, addressed to all.
    EXPECT_EQ(close.record.bytes, (Bytes{8, 0, 2, 0, 3, 0, 0, 0}));
    EXPECT_EQ(close.record.kind, protocol::kKindClose);
    EXPECT_EQ(close.record.target, protocol::kTargetAll);

    // The saved picture is the JPEG copy; the temporary copy goes once saved.
    const std::string target = dir_.File("kept.jpg");
    // Saving moves the document to the target, removes the temporary copy and clears the unsaved
    // flag, so closing needs no confirmation again.
    const documents::SaveResult saved = doc.SaveContainerAs(target);
    ASSERT_TRUE(saved.ok);
    EXPECT_TRUE(saved.writeDrawingDocument);
    EXPECT_FALSE(doc.Unsaved());
    EXPECT_FALSE(doc.CloseRecord().confirm);
    EXPECT_EQ(doc.OutputPath(), target);
    EXPECT_FALSE(Exists(copy));
    ASSERT_TRUE(imaging::ReadJpegFile(target, &reread));

    // Opened again, the copy lasts as long as the document.
    ASSERT_TRUE(doc.OpenBitmapImage(bmp).ok);
    EXPECT_TRUE(Exists(copy));
  }
  // Destroying the document removes the new copy but neither the BMP nor the saved JPEG.
  EXPECT_FALSE(Exists(copy));
  EXPECT_TRUE(Exists(bmp));
  EXPECT_TRUE(Exists(dir_.File("kept.jpg")));
}

TEST_F(ViewDocumentTest, FailedPictureOpensChangeNothing) {
  ViewDocument doc;
  const std::string photo = Colour("photo.jpg", 8, 6);
  ASSERT_TRUE(doc.OpenJpegImage(photo).ok);
  const Bytes shown = BitsOf(doc.PageBitmap());

  BmpLayout compressed;
  compressed.compression = 1;
  compressed.bitCount = 8;
  compressed.rows = Bytes(4, 0);
  struct Case {
    const char* what;
    documents::DocumentResult result;
    std::string text;
  };
  // All six opens run on the same document, in order, while the vector is built.
  const std::vector<Case> cases = {
      {"jpeg", doc.OpenJpegImage(Write("bad.jpg", Bytes(50, 1))), ""},
      {"missing jpeg", doc.OpenJpegImage(dir_.File("none.jpg")), "JPEG :\nCan't open " + dir_.File("none.jpg") + "\n"},
      {"bmp", doc.OpenBitmapImage(Write("bad.bmp", Bytes(60, 1))), "Not a valid BMP File"},
      {"compressed bmp", doc.OpenBitmapImage(Write("rle.bmp", MakeBmp(compressed))), "This is a compressed file."},
      {"gif", doc.OpenGifImage(Write("bad.gif", Bytes{'G', 'I', 'F'})), ""},
      {"emf", doc.OpenMetafile(Write("bad.emf", Bytes(100, 0))), "Failed to open file!"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.result.ok) << c.what;
    if (!c.text.empty()) {
      EXPECT_EQ(c.result.message.text, c.text) << c.what;
    }
    EXPECT_EQ(c.result.message.caption, "") << c.what;
  }
  EXPECT_FALSE(cases[0].result.message.empty());  // the decoder's own words
  EXPECT_TRUE(cases[4].result.message.empty());   // a GIF fails silently
  EXPECT_EQ(doc.GetKind(), ViewDocument::Kind::kJpeg);
  EXPECT_EQ(doc.OutputPath(), photo);
  EXPECT_EQ(BitsOf(doc.PageBitmap()), shown);
  // No failed open leaves a JPEG copy behind, and the JPEG opened first is still shown.
  EXPECT_FALSE(Exists(doc.DefaultOutputPath().substr(0, doc.DefaultOutputPath().size() - 4) + ".jpg"));
}

TEST_F(ViewDocumentTest, GifPageIsItsLogicalScreen) {
  ViewDocument doc;
  ASSERT_TRUE(doc.OpenJpegImage(Colour("photo.jpg", 8, 6)).ok);
  const std::string gif = Write("anim.gif", TinyGif(5, 3));
  ASSERT_TRUE(doc.OpenGifImage(gif).ok);
  EXPECT_EQ(doc.GetKind(), ViewDocument::Kind::kGif);
  EXPECT_EQ(doc.Width(), 5u);
  EXPECT_EQ(doc.Height(), 3u);
  // A GIF page keeps no bitmap; its frames come from the decoder, and its size is the logical
  // screen's.
  EXPECT_TRUE(doc.PageBitmap().empty());
  EXPECT_EQ(doc.PagesAvailable(), 1);
  EXPECT_EQ(doc.OutputPath(), gif);
  ASSERT_NE(doc.Gif(), nullptr);
  const auto image = doc.Gif()->NextImage();
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 5);

  // Another document lets go of the decoder.
  ASSERT_TRUE(doc.OpenJpegImage(Colour("photo2.jpg", 4, 4)).ok);
  // Opening another document releases the decoder.
  EXPECT_EQ(doc.Gif(), nullptr);
}

TEST_F(ViewDocumentTest, MetafilePageSizeComesFromItsFrame) {
  // 0.01 mm to 96-dpi pixels, rounded to nearest.
  EXPECT_EQ(documents::FrameToPixels(50800), 1920);
  // 50800 hundredths of a millimetre are 20 inches, or 1920 pixels. 13 gives 0.49 pixel and rounds
  // to 0, while 14 gives 0.53 and rounds to 1.
  EXPECT_EQ(documents::FrameToPixels(13), 0);
  EXPECT_EQ(documents::FrameToPixels(14), 1);

  struct Case {
    int32_t left, top, right, bottom;
    uint32_t width, height;
  };
  // For A4, 21000 gives 793.7, rounded to 794, and 29700 gives 1122.5, rounded to 1123. In the
  // second case only the differences count, 2540 each way: one inch, or 96 pixels.
  const Case cases[] = {
      {0, 0, 21000, 29700, 794, 1123},  // A4
      {-100, 500, 2440, 3040, 96, 96},  // one inch square, anywhere
  };
  ViewDocument doc;
  for (const Case& c : cases) {
    const Bytes bytes = MetafileBytes(c.left, c.top, c.right, c.bottom);
    const std::string path = Write("page.emf", bytes);
    ASSERT_TRUE(doc.OpenMetafile(path).ok);
    EXPECT_EQ(doc.Width(), c.width);
    EXPECT_EQ(doc.Height(), c.height);
    EXPECT_EQ(doc.MetafileData(), bytes);
    EXPECT_EQ(doc.GetKind(), ViewDocument::Kind::kMetafile);
    EXPECT_EQ(doc.PageCount(), 1);
    EXPECT_EQ(doc.PagesAvailable(), 1);
    EXPECT_EQ(doc.OutputPath(), path);
  }

  // The metafile's own size counts; trailing bytes are not its bits.
  Bytes trailing = MetafileBytes(0, 0, 2540, 2540, 8);
  // The size field says 96 bytes (88 + 8), so the five extra bytes are not kept.
  trailing.resize(trailing.size() + 5, 0xEE);
  ASSERT_TRUE(doc.OpenMetafile(Write("trail.emf", trailing)).ok);
  EXPECT_EQ(doc.MetafileData().size(), 96u);

  Bytes wrongType = MetafileBytes(0, 0, 100, 100);
  wrongType[0] = 2;
  Bytes wrongSignature = MetafileBytes(0, 0, 100, 100);
  wrongSignature[40] = 'X';
  Bytes claimsMore = MetafileBytes(0, 0, 100, 100);
  claimsMore[48] = 200;
  Bytes cutShort = MetafileBytes(0, 0, 100, 100);
  cutShort.resize(87);
  // The first four alter the record type, the signature and the claimed total (200 bytes, more
  // than the file holds), or cut the header short. A 10-unit frame rounds to 0 pixels.
  const std::vector<Bytes> refused = {
      wrongType, wrongSignature, claimsMore, cutShort,
      MetafileBytes(100, 0, 100, 100),    // no width
      MetafileBytes(0, 100, 100, 0),      // inside out
      MetafileBytes(0, 0, 10, 10),        // less than a pixel
      MetafileBytes(0, 0, 1000000000, 1000000000),  // far too many pixels
  };
  for (size_t i = 0; i < refused.size(); ++i) {
    const documents::DocumentResult result = doc.OpenMetafile(Write("bad.emf", refused[i]));
    EXPECT_FALSE(result.ok) << i;
    EXPECT_EQ(result.message.text, "Failed to open file!") << i;
  }
  // After the failures, the 96-byte metafile opened earlier is still held.
  EXPECT_EQ(doc.MetafileData().size(), 96u);
}

TEST_F(ViewDocumentTest, AnnouncementOfAPathWithAFolder) {
  ViewDocument doc;
  doc.SetIdentity(0x10001, 4);
  const std::string name30 = "abcdefghij0123456789klmnop.pgx";
  ASSERT_EQ(name30.size(), 30u);
  struct Case {
    std::string path;
    std::string shortName;
  };
  // The path's folder may be separated by "/" or "\"; a 30-character name is shortened to its last
  // 23 characters, while "a.pgx" stays whole.
  const Case cases[] = {
      {"/home/t/" + name30, name30.substr(7)},
      {"C:\\lessons\\" + name30, name30.substr(7)},
      {"/srv/a.pgx", "a.pgx"},
  };
  for (const Case& c : cases) {
    const auto record = doc.AnnouncementRecord(c.path);
    ASSERT_TRUE(record.has_value()) << c.path;
    // Records are 1000 bytes addressed to the host. A bare name without a folder gets none, and so
    // does a 971-character path, for lack of room.
    EXPECT_EQ(record->bytes.size(), 1000u);
    EXPECT_EQ(record->target, protocol::kTargetHost);
    EXPECT_EQ(record->kind, protocol::kKindAction);
    const protocol::DocumentAnnouncement decoded =
        protocol::DecodeAnnouncement(record->bytes.data(), record->bytes.size());
    EXPECT_EQ(decoded.shortName, c.shortName);
    EXPECT_EQ(decoded.owner, 0x10001u);
    EXPECT_EQ(decoded.viewNumber, 4u);
    EXPECT_EQ(decoded.size, 0u);
    EXPECT_EQ(decoded.path, c.path);
  }
  EXPECT_FALSE(doc.AnnouncementRecord(name30).has_value());
  EXPECT_FALSE(doc.AnnouncementRecord("/" + std::string(970, 'a')).has_value());  // no room
}

TEST_F(ViewDocumentTest, OwnTemporaryContainerGoesWhenReplacedOrDestroyed) {
  const std::string other = Write("other.pgx", Container(1, {Ml10(MonoPage(8, 8))}));
  std::string output;
  {
    ViewDocument doc;
    output = doc.DefaultOutputPath();
    // A download lands in the document's own path and is opened from there.
    WriteBytes(output, Container(1, {Ml10(MonoPage(16, 16))}));
    ASSERT_TRUE(doc.OpenContainer(output).ok);
    EXPECT_TRUE(Exists(output));  // the file just opened is never deleted
    ASSERT_TRUE(doc.OpenContainer(other).ok);
    // Replacing it deletes the document's own output file, since the document created it there.
    EXPECT_FALSE(Exists(output));
    EXPECT_EQ(doc.PageCount(), 1);
  }
  // A file of the user's lies in the temporary folder too, but stays.
  EXPECT_TRUE(Exists(other));

  {
    ViewDocument doc;
    output = doc.DefaultOutputPath();
    WriteBytes(output, Container(0, {}));
    ASSERT_TRUE(doc.OpenContainer(output).ok);
  }
  // Destroying a document also deletes a container it opened from its own output path.
  EXPECT_FALSE(Exists(output));
}

TEST_F(ViewDocumentTest, ConversionFillsTheDefaultOutputPath) {
  const std::string base = dir_.File("vl983");
  const Bitmap mono = MonoPage(32, 16, 3);
  ASSERT_TRUE(spool::WritePage(base, 1, mono));
  ASSERT_TRUE(spool::WritePage(base, 2, MakeBitmap24(8, 8, [](uint32_t, uint32_t) { return Rgb{0, 0, 255}; })));
  std::string output;
  {
    ViewDocument doc;
    ASSERT_TRUE(doc.OpenJpegImage(Colour("photo.jpg", 4, 4)).ok);
    // FinishConversion without BeginConversion is refused, and the JPEG stays shown.
    EXPECT_EQ(doc.FinishConversion(), ContainerStatus::kWrongState);  // nothing being filled
    EXPECT_EQ(doc.PageCount(), 1);

    ASSERT_EQ(doc.BeginConversion(), ContainerStatus::kOk);
    output = doc.OutputPath();
    EXPECT_EQ(output, doc.DefaultOutputPath());
    EXPECT_EQ(doc.AppendSpoolPage(base, 0), ContainerStatus::kOk);
    // Pages become available while the conversion runs, before Finish writes the count.
    EXPECT_EQ(doc.PagesAvailable(), 1);
    EXPECT_EQ(doc.AppendSpoolPage(base, 0), ContainerStatus::kOk);
    // The third spool file does not exist, so it is skipped.
    EXPECT_EQ(doc.AppendSpoolPage(base, 0), ContainerStatus::kSpoolSkipped);
    EXPECT_EQ(doc.PagesAvailable(), 2);
    ASSERT_EQ(doc.FinishConversion(), ContainerStatus::kOk);
    EXPECT_EQ(doc.PageCount(), 2);
    EXPECT_EQ(doc.PageLabel(), "1/2");
    // Finishing shows the first converted page.
    EXPECT_EQ(BitsOf(doc.PageBitmap()), BitsOf(mono));
    ASSERT_TRUE(doc.LoadPage(1));
    EXPECT_EQ(doc.BitsPerPixel(), 24u);
    EXPECT_TRUE(Exists(output));
    EXPECT_TRUE(Exists(dir_.File("photo.jpg")));
  }
  // The converted container in the output path goes with the document; the JPEG it replaced stays.
  EXPECT_FALSE(Exists(output));
}

TEST_F(ViewDocumentTest, WideImageTilesStayInsideTheBitmap) {
  struct Case {
    uint32_t width, height;
    size_t tiles;
  };
  // Only width 1855 is tiled, into columns 400 wide from x = 0 (the last 255 wide) and rows 335
  // high from the bottom, at most five of them. 1373 rows give five rows with the last 33 high (25
  // tiles), and 1340 gives four. 1000 gives three with the last 330 high, and 3000 still gives
  // five.
  const Case cases[] = {
      {1855, 1373, 25}, {1855, 3000, 25}, {1855, 1000, 15}, {1855, 1341, 25},
      {1855, 1340, 20}, {1855, 1, 5},     {1854, 1373, 0},  {1856, 1373, 0},
  };
  for (const Case& c : cases) {
    const std::vector<documents::ImageTile> tiles = documents::WideImageTiles(c.width, c.height);
    EXPECT_EQ(tiles.size(), c.tiles) << c.height;
    for (const documents::ImageTile& t : tiles) {
      EXPECT_GT(t.width, 0u);
      EXPECT_GT(t.height, 0u);
      EXPECT_LE(t.left + t.width, c.width);
      EXPECT_LE(t.bottom + t.height, c.height) << c.height << " r" << t.row;
    }
  }
  // The grid the rule was made for: last column 255 wide, last row 33 high.
  const auto full = documents::WideImageTiles(1855, 1373);
  EXPECT_EQ(full.back().left, 1600u);
  EXPECT_EQ(full.back().width, 255u);
  EXPECT_EQ(full.back().bottom, 1340u);
  EXPECT_EQ(full.back().height, 33u);
  // Tiles run row by row, five to a row, so index 6 is the second tile of the second row.
  EXPECT_EQ(full[6].left, 400u);  // row 2, column 2
  EXPECT_EQ(full[6].bottom, 335u);
  // Cut at the top edge: row 3 of a 1000-row picture keeps its 330 rows.
  EXPECT_EQ(documents::WideImageTiles(1855, 1000).back().height, 330u);
}

TEST_F(ViewDocumentTest, WideJpegIsWrittenOutAsTiles) {
  // Left of x = 400 red, right of it blue; the bottom 335 rows green.
  const uint32_t height = 700;
  const Bitmap picture = MakeBitmap24(1855, height, [](uint32_t x, uint32_t y) {
    if (y >= height - 335) return Rgb{0, 255, 0};
    return x < 400 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
  });
  // 700 rows give three rows of tiles, the last 30 high: 15 tiles written to the given folder.
  EXPECT_EQ(documents::WriteWideImageTiles(picture, dir_.Path() + "/"), 15);

  ViewDocument doc;
  const std::string folder = platform::DirectoryOf(doc.DefaultOutputPath());
  const std::string path = WriteJpeg("wide.jpg", picture);
  // Two tiles are removed from the document's folder first, so opening the wide JPEG must write
  // them again.
  for (const char* name : {"m1_1.jpg", "m3_5.jpg"}) std::filesystem::remove(folder + name);
  ASSERT_TRUE(doc.OpenJpegImage(path).ok);
  EXPECT_EQ(doc.Width(), 1855u);

  struct Expect {
    const char* name;
    uint32_t width, height;
    Rgb colour;
  };
  // Tiles are named m<row>_<column>.jpg with row 1 at the bottom of the picture, here the green
  // rows.
  const Expect expected[] = {
      {"m1_1.jpg", 400, 335, {0, 255, 0}},
      {"m2_1.jpg", 400, 335, {255, 0, 0}},
      {"m2_2.jpg", 400, 335, {0, 0, 255}},
      {"m3_5.jpg", 255, 30, {0, 0, 255}},
  };
  for (const Expect& e : expected) {
    Bitmap tile;
    ASSERT_TRUE(imaging::ReadJpegFile(folder + e.name, &tile)) << e.name;
    EXPECT_EQ(tile.width, e.width) << e.name;
    EXPECT_EQ(tile.height, e.height) << e.name;
    EXPECT_TRUE(Near(PixelAt(tile, tile.width / 2, tile.height / 2), e.colour, 40)) << e.name;
  }
  // 700 rows leave no fourth row of tiles.
  EXPECT_FALSE(Exists(folder + "m4_1.jpg"));
}

}  // namespace
