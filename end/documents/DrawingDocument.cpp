/*
 * Reads and writes the drawing document beside a document. Saving writes a header with the page
 * count, then each page's block, through a QSaveFile, so the file on disk changes only when the
 * write commits. Loading opens the file, checks its header and hands consecutive blocks to the
 * page drawings. It stops at the smallest of the file's count, the caller's page count and the
 * number of drawings.
 */
#include "documents/DrawingDocument.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>

#include "drawing/DrawingFile.h"
#include "drawing/PageDrawing.h"
#include "platform/Dialogs.h"
#include "platform/Trace.h"

namespace {

// Opens the drawing document and reads its header; false when it cannot be
// opened, is foreign or ends before the page count.
bool OpenForReading(const std::string& path, QFile* file, int32_t* pages) {
  file->setFileName(QString::fromStdString(path));
  if (!file->open(QIODevice::ReadOnly)) return false;
  return drawing::ReadDrawingFileHeader(*file, pages);
}

}  // namespace

std::string DrawingDocumentPath(const std::string& documentPath) {
  // Drops up to four characters blindly: "lesson.pdf" gives "lesson.skt", and "abc" gives ".skt".
  return documentPath.substr(0, documentPath.size() - std::min<size_t>(4, documentPath.size())) + ".skt";
}

documents::DocumentResult SaveDrawingDocument(const std::string& documentPath,
                                              const std::vector<drawing::PageDrawing*>& drawings) {
  QSaveFile file(QString::fromStdString(DrawingDocumentPath(documentPath)));
  if (!file.open(QIODevice::WriteOnly)) return {false, {kDrawingOpenFailedText, "", platform::MB_OK}};
  bool written = drawing::WriteDrawingFileHeader(file, static_cast<uint32_t>(drawings.size()));
  for (const drawing::PageDrawing* page : drawings) {
    // Writing stops at the first block that fails.
    if (!written) break;
    written = page->SaveBlock(file);
  }
  // Only a completely written document replaces the one on disk.
  if (!written || !file.commit()) {
    // Discards the temporary file, so an earlier document stays untouched.
    file.cancelWriting();
    platform::Trace("skt write failed:%s\n", DrawingDocumentPath(documentPath).c_str());
    return {false, {kDrawingWriteFailedText, "", platform::MB_OK}};
  }
  return {true, {}};
}

int LoadDrawingDocument(const std::string& documentPath, const std::vector<drawing::PageDrawing*>& drawings,
                        int pages) {
  // A file that cannot be opened or is no drawing document counts as zero blocks read.
  return std::max(0, LoadDrawingFile(DrawingDocumentPath(documentPath), drawings, pages));
}

int LoadDrawingFile(const std::string& path, const std::vector<drawing::PageDrawing*>& drawings, int pages) {
  QFile file;
  int32_t count = 0;
  if (!OpenForReading(path, &file, &count)) return -1;
  // For example, a file of 10 pages, a 1-page document and 12 drawings read one block.
  const int64_t blocks = std::min<int64_t>({count, pages, static_cast<int64_t>(drawings.size())});
  int read = 0;
  for (int64_t page = 0; page < blocks; ++page) {
    const bool complete = drawings[static_cast<size_t>(page)]->LoadBlock(file);
    // An incomplete block still counts as read.
    ++read;
    if (!complete && file.atEnd()) break;  // the file ended: the rest stay as they are
  }
  return read;
}

bool LoadDrawingOntoBlankPage(const std::string& documentPath, drawing::PageDrawing* drawing) {
  // The page is emptied first, so it stays empty when the file cannot be read.
  drawing->RemoveAll();
  QFile file;
  int32_t ignored = 0;
  if (!OpenForReading(DrawingDocumentPath(documentPath), &file, &ignored)) return false;
  return drawing->LoadBlock(file);
}
