// The drawing document (.skt): the drawing layer of every page of a document, kept
// beside it under the same name. "SKT ", a signed 32-bit page count, then one
// drawing block per page.
#pragma once

#include <string>
#include <vector>

class CCoolDraw;
class QWidget;

// The drawing document of a document path: the path without its last four
// characters, followed by ".skt" (applied blindly: "notes" gives "n.skt").
std::string DrawingDocumentPath(const std::string& documentPath);

// Writes one block per layer (page 0 first). A file that cannot be created is
// reported with a message box; a failed write keeps any earlier file. True when the
// whole document was written.
bool SaveDrawingDocument(QWidget* parent, const std::string& documentPath,
                         const std::vector<CCoolDraw*>& layers);

// Reads the drawing document of `documentPath` into the first `pages` layers: the
// file's page count is lowered to `pages` (1 for a single-image document) and to
// the number of layers. A missing or foreign file ends silently; a short one keeps
// what was read. Every object read is announced by its layer. Returns the number of
// blocks read.
int LoadDrawingDocument(const std::string& documentPath, const std::vector<CCoolDraw*>& layers, int pages);

// Empties `layer` and reads the first block of the drawing document into it.
bool LoadDrawingOntoBlankPage(const std::string& documentPath, CCoolDraw* layer);
