// The drawing document (.skt): what is drawn on every page of a document, kept
// beside it under the same name, in the drawing file format (drawing/DrawingFile.h).
// Each page's block is read and written by its drawing::PageDrawing.
#pragma once

#include <string>
#include <vector>

#include "documents/DocumentMessage.h"

namespace drawing {
class PageDrawing;
}

// The drawing document of a document path: the path without its last four
// characters, followed by ".skt" (applied blindly: "notes" gives "n.skt").
std::string DrawingDocumentPath(const std::string& documentPath);

// The texts of a drawing document that cannot be written.
inline constexpr char kDrawingOpenFailedText[] = "Failed to open file to write";
inline constexpr char kDrawingWriteFailedText[] = "Failed to write file";

// Writes one block per drawing (page 0 first). A failed write keeps any earlier
// file. The result carries the message box for a file that cannot be created or
// written.
documents::DocumentResult SaveDrawingDocument(const std::string& documentPath,
                                              const std::vector<drawing::PageDrawing*>& drawings);

// Reads the drawing document of `documentPath` into the first `pages` drawings: the
// file's page count is lowered to `pages` (1 for a single-image document) and to
// the number of drawings. A missing or foreign file ends silently; a short one
// keeps what was read. Every object read is announced by its drawing. Returns the
// number of blocks read.
int LoadDrawingDocument(const std::string& documentPath, const std::vector<drawing::PageDrawing*>& drawings,
                        int pages);
// The same for the drawing document at `path` itself; -1 when it cannot be opened
// or is no drawing document.
int LoadDrawingFile(const std::string& path, const std::vector<drawing::PageDrawing*>& drawings, int pages);

// Empties `drawing` and reads the first block of the drawing document into it.
bool LoadDrawingOntoBlankPage(const std::string& documentPath, drawing::PageDrawing* drawing);
