// pgx images: a page container made of pictures, one page each, such as the
// slides of a lesson exported as PNG files.
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "PgxCommands.h"
#include "documents/PageContainer.h"
#include "imaging_qt/BitmapImage.h"

namespace pgx {
namespace {

// Compares the first eight bytes with the PNG signature; a file shorter than that fails the read
// and counts as not PNG.
bool IsPng(const std::string& path) {
  static constexpr char kMagic[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
  char magic[sizeof kMagic] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(magic, sizeof magic) && std::memcmp(magic, kMagic, sizeof kMagic) == 0;
}

// PNG through Qt's reader, the other kinds through ours.
bool ReadPicture(const std::string& path, imaging::Bitmap* bitmap, std::string* error) {
  // Anything not PNG goes to ReadImage, which tells BMP, JPEG and GIF apart by their first bytes.
  if (!IsPng(path)) return ReadImage(path, bitmap, error);
  const QImage image(QString::fromStdString(path), "PNG");
  if (image.isNull()) {
    *error = path + ": not a readable PNG file";
    return false;
  }
  if (!imaging::FromQImage(image, bitmap)) {
    *error = path + ": too large to hold in memory";
    return false;
  }
  return true;
}

}  // namespace

int RunImages(const Args& args) {
  if (args.size() < 2) return Usage("images");
  const std::string& out = args[0];
  // The page limit is checked before the output file is created, so too many pictures leave no
  // file behind.
  if (args.size() - 1 > static_cast<size_t>(documents::kMaxPages))
    return Fail("a container holds at most " + std::to_string(documents::kMaxPages) + " pages");
  documents::PageContainer container;
  if (container.Begin(out) != documents::ContainerStatus::kOk) return Fail(out + ": cannot create the file");
  // A bad picture leaves no half-made container behind.
  const auto abandon = [&](const std::string& message) {
    container.Close();
    std::remove(out.c_str());
    return Fail(message);
  };
  for (size_t i = 1; i < args.size(); ++i) {
    imaging::Bitmap page;
    std::string error;
    if (!ReadPicture(args[i], &page, &error)) return abandon(error);
    const documents::ContainerStatus status = container.AppendPage(page);
    if (status != documents::ContainerStatus::kOk) return abandon(args[i] + ": " + documents::Describe(status));
    // Pages are numbered from 0, so the first picture, args[1], prints as page 0.
    std::printf("page %zu: %s\n", i - 1, args[i].c_str());
  }
  const documents::ContainerStatus finished = container.Finish();
  // A failed Finish also removes the file, so the output exists only when every page went in.
  if (finished != documents::ContainerStatus::kOk) return abandon(out + ": " + documents::Describe(finished));
  std::printf("pages %d\n", container.PageCount());
  return kExitOk;
}

}  // namespace pgx
