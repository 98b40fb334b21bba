// The commands of pgx. A command is a function in a source file of its own in this
// folder (the folder's sources are collected by name); to add one, declare it below
// and give it one row in kCommands.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"

class QGuiApplication;

namespace pgx {

// The arguments after the command name.
using Args = std::vector<std::string>;

struct Command {
  const char* name;
  const char* arguments;  // shown in the usage line
  const char* summary;
  int (*run)(const Args& args);
};

// Page containers and images (PageCommands.cpp).
int RunInfo(const Args& args);
int RunExtract(const Args& args);
int RunPack(const Args& args);
int RunDecode(const Args& args);
// Containers from pictures (ImageCommands.cpp).
int RunImages(const Args& args);
// Drawing documents (DrawingCommands.cpp).
int RunSkt(const Args& args);
int RunRenderSkt(const Args& args);
// The annotated document as a PDF (PdfCommands.cpp).
int RunExportPdf(const Args& args);

inline constexpr Command kCommands[] = {
    {"info", "FILE.pgx", "page count, then PAGE KIND WIDTH HEIGHT BYTES per page", RunInfo},
    {"extract", "FILE.pgx PAGE OUT.png", "decodes one page (numbered from 0) to PNG", RunExtract},
    {"pack", "OUT.pgx SPOOLBASE [--rotate 0|1|2]",
     "packs SPOOLBASE.1, .2, ... up to the end marker into a container", RunPack},
    {"decode", "IMAGE OUT.png", "decodes a BMP, JPEG or GIF (first image) to PNG", RunDecode},
    {"images", "OUT.pgx IMAGE...", "makes a container with one page per PNG, JPEG, BMP or GIF picture, in order",
     RunImages},
    {"skt", "FILE.skt",
     "page count, then PAGE KIND X1 Y1 X2 Y2 PEN FILL OWNER ID TAILLEN [TEXT|POINTS] per record", RunSkt},
    {"render-skt", "FILE.skt PAGE W H OUT.png", "paints one page's annotations on a white W x H page",
     RunRenderSkt},
    {"export-pdf", "DOCUMENT [DRAWING.skt] OUT.pdf",
     "the document (container, JPEG, BMP or GIF picture, or a blank page's .skt) with its annotations as a PDF",
     RunExportPdf},
};

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Prints "pgx: <message>" to standard error; returns kExitFailed.
int Fail(const std::string& message);
// Prints the usage line of a command to standard error; returns kExitUsage.
int Usage(const char* command);
// Parses a whole decimal number; false for anything else.
bool ParseNumber(const std::string& text, long* value);
// Writes a 24-bit or 1-bit bitmap as a PNG file. Returns kExitOk, or kExitFailed
// after saying why: no memory for the image to write, or the file.
int WritePng(const imaging::Bitmap& bitmap, const std::string& path);
// Text is laid out with the system's fonts, which needs a GUI application (no
// display: the offscreen platform unless another is asked for). Null when one runs.
std::unique_ptr<QGuiApplication> StartTextLayout();
// "not enough memory for a W x H image".
std::string NoMemoryFor(uint32_t width, uint32_t height);
// Reads a BMP, JPEG or GIF (its first image) through our readers; on failure
// `error` says why, starting with the path.
bool ReadImage(const std::string& path, imaging::Bitmap* bitmap, std::string* error);

}  // namespace pgx
