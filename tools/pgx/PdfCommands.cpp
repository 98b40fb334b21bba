// pgx export-pdf: a document and its drawing document as one PDF, as the window's
// save command writes it.
#include <QGuiApplication>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "PgxCommands.h"
#include "documents/DrawingDocument.h"
#include "drawing/DrawingFile.h"
#include "drawing/PageDrawing.h"
#include "pdf/PageSources.h"
#include "pdf/PdfExport.h"
#include "platform/FileIo.h"

namespace pgx {

namespace {

// Reads exactly as many bytes as the drawing magic and lets StartsDrawingFile judge them; a
// shorter file is not a drawing document.
bool IsDrawingDocument(const std::string& path) {
  uint8_t magic[sizeof drawing::kDrawingFileMagic] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(reinterpret_cast<char*>(magic), sizeof magic) && drawing::StartsDrawingFile(magic, sizeof magic);
}

// True when the path opens for reading.
bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// Only '/' separates, so "a/b/c.pgx" gives "c.pgx" and a name without slashes is kept whole.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int RunExportPdf(const Args& args) {
  if (args.size() != 2 && args.size() != 3) return Usage("export-pdf");
  const std::string& document = args[0];
  // The output is always the last argument, whether there are two arguments or three.
  const std::string& out = args.back();
  // The drawing document: the one named, else the document itself when it is one
  // (a blank page's annotations), else the one beside the document if there is one.
  std::string drawingPath;
  bool named = args.size() == 3;
  if (named) drawingPath = args[1];
  else if (IsDrawingDocument(document)) drawingPath = document, named = true;
  else if (Exists(DrawingDocumentPath(document))) drawingPath = DrawingDocumentPath(document);
  // Paths are compared both as strings and through SameFile, so another spelling of the same file
  // is also caught.
  if (out == document || out == drawingPath || platform::SameFile(out, document) ||
      platform::SameFile(out, drawingPath))
    return Fail(out + ": the PDF would replace its own document");

  std::string error;
  const std::unique_ptr<pdf::PageSource> pages = pdf::OpenDocumentPages(document, &error);
  if (!pages) return Fail(error);
  // Kept alive until the export ends, because annotations are laid out with the system's fonts.
  const auto app = StartTextLayout();

  // owned keeps the drawings alive; drawings is the plain pointer list that LoadDrawingFile and
  // ExportPdf take, one per page, each with its index set.
  std::vector<std::unique_ptr<drawing::PageDrawing>> owned;
  std::vector<drawing::PageDrawing*> drawings;
  for (int page = 0; page < pages->PageCount(); ++page) {
    owned.push_back(std::make_unique<drawing::PageDrawing>());
    owned.back()->SetPageIndex(page);
    drawings.push_back(owned.back().get());
  }
  // A drawing document that was named, or that is the document itself, must load. One only found
  // beside the document is dropped with a warning, and the PDF then has no annotations.
  if (!drawingPath.empty() && LoadDrawingFile(drawingPath, drawings, pages->PageCount()) < 0) {
    if (named) return Fail(drawingPath + ": not a drawing document (no \"SKT \" header)");
    std::fprintf(stderr, "pgx: %s is not a drawing document; exporting without annotations\n",
                 drawingPath.c_str());
  }

  pdf::ExportOptions options;
  options.title = BaseName(document);
  const pdf::ExportResult result =
      pdf::ExportPdf(*pages, std::vector<const drawing::PageDrawing*>(drawings.begin(), drawings.end()), out, options);
  if (!result.ok) return Fail(result.error);
  // Unreadable pages do not fail the export: each one is reported and left white.
  for (int page : result.unreadablePages)
    std::fprintf(stderr, "pgx: %s: page %d cannot be read; it is a white page in the PDF\n", document.c_str(), page);
  std::printf("pages %d\n", result.pages);
  return kExitOk;
}

}  // namespace pgx
