#include "documents/DrawingDocument.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>

#include "annotation/CoolDraw.h"
#include "platform/Dialogs.h"
#include "platform/Trace.h"
#include "platform/Coding.h"

namespace {

constexpr char kMagic[4] = {'S', 'K', 'T', ' '};

// Opens the drawing document and reads its magic and page count; false when it
// cannot be opened, is foreign or ends before the count.
bool OpenForReading(const std::string& documentPath, QFile* file, int32_t* pages) {
  file->setFileName(QString::fromStdString(DrawingDocumentPath(documentPath)));
  if (!file->open(QIODevice::ReadOnly)) return false;
  uint8_t head[8];
  if (file->read(reinterpret_cast<char*>(head), 8) != 8) return false;
  if (!std::equal(head, head + 4, reinterpret_cast<const uint8_t*>(kMagic))) return false;
  *pages = platform::DecodeI32(head + 4);
  return true;
}

}  // namespace

std::string DrawingDocumentPath(const std::string& documentPath) {
  return documentPath.substr(0, documentPath.size() - std::min<size_t>(4, documentPath.size())) + ".skt";
}

bool SaveDrawingDocument(QWidget* parent, const std::string& documentPath,
                         const std::vector<CCoolDraw*>& layers) {
  QSaveFile file(QString::fromStdString(DrawingDocumentPath(documentPath)));
  if (!file.open(QIODevice::WriteOnly)) {
    platform::MessageBox(parent, "Failed to open file to write", "", platform::MB_OK);
    return false;
  }
  uint8_t head[8];
  std::copy(kMagic, kMagic + 4, head);
  platform::EncodeU32(head + 4, static_cast<uint32_t>(layers.size()));
  bool written = file.write(reinterpret_cast<const char*>(head), 8) == 8;
  for (CCoolDraw* layer : layers) {
    if (!written) break;
    written = layer->SaveBlock(file);
  }
  // Only a completely written document replaces the one on disk.
  if (!written || !file.commit()) {
    file.cancelWriting();
    platform::Trace("skt write failed:%s\n", DrawingDocumentPath(documentPath).c_str());
    platform::MessageBox(parent, "Failed to write file", "", platform::MB_OK);
    return false;
  }
  return true;
}

int LoadDrawingDocument(const std::string& documentPath, const std::vector<CCoolDraw*>& layers, int pages) {
  QFile file;
  int32_t count = 0;
  if (!OpenForReading(documentPath, &file, &count)) return 0;
  const int64_t blocks = std::min<int64_t>({count, pages, static_cast<int64_t>(layers.size())});
  int read = 0;
  for (int64_t page = 0; page < blocks; ++page) {
    const bool complete = layers[static_cast<size_t>(page)]->LoadBlock(file);
    ++read;
    if (!complete && file.atEnd()) break;  // the file ended: the rest stay as they are
  }
  return read;
}

bool LoadDrawingOntoBlankPage(const std::string& documentPath, CCoolDraw* layer) {
  layer->RemoveAll();
  QFile file;
  int32_t ignored = 0;
  if (!OpenForReading(documentPath, &file, &ignored)) return false;
  return layer->LoadBlock(file);
}
