// What the open command does with a path: the dispatch on its ending, and for the
// documents that are printed, the program that prints them to the virtual printer
// (the counterpart of a shell's "print" verb): LibreOffice for office documents
// and plain text (its font fallback renders Chinese text), CUPS itself (`lp`, with
// its filters) for PDF, PostScript and pictures.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace import {

enum class OpenKind { kUrl, kContainer, kJpeg, kBitmap, kGif, kMetafile, kPrint };

// By the path as given: "http://" in any case is a URL; otherwise by the ending of
// the lower-cased path, first match wins (".pgx", ".jpg"/".jpeg", ".bmp", ".gif",
// ".emf"); anything else is printed.
OpenKind ClassifyOpen(const std::string& path);

// Lower-cases ASCII letters (the rest of a UTF-8 path is kept).
std::string LowerPath(std::string path);

// How a document reaches the queue: a program of its own that prints it, or the
// file itself sent to the queue as a print job.
struct PrintCommand {
  enum class Route { kProgram, kPrintJob };
  Route route = Route::kProgram;
  std::string program;  // kProgram
  std::vector<std::string> arguments;
  std::string queue;  // kPrintJob
  std::string file;
  // Called when the conversion is given up while the program may still hold work
  // elsewhere (a warm LibreOffice that hangs over the document).
  std::function<void()> abandoned;
  // True once the program's work is lost elsewhere (the warm LibreOffice ended):
  // the conversion fails at once rather than at its time limit.
  std::function<bool()> lost;
};

// The user's cache folder: $XDG_CACHE_HOME, else ~/.cache, with "/folio/" added.
std::string CacheFolder();

// The LibreOffice profile the cold printing uses: one of our own in the user's
// cache folder, so that a running office of the user is neither reused nor
// disturbed.
std::string OfficeProfileFolder();

// Documents that LibreOffice prints (by the lower-cased ending).
bool IsOfficeDocument(const std::string& path);

// A LibreOffice kept running behind a UNO pipe, and the helper that prints
// through it (see WarmConverter).
struct WarmOffice {
  std::string helper;  // the folio-convert program
  std::string pipe;
  std::string lockFile;  // one conversion at a time
};

// How `path` is printed (its lower-cased form decides) to `queue`; nothing for a
// type with no handler. With `warm`, office documents go through its helper
// instead of a LibreOffice started for the one document.
std::optional<PrintCommand> PrintCommandFor(const std::string& path, const std::string& queue,
                                            const WarmOffice* warm = nullptr);

// A conversion whose printing takes longer is given up. LibreOffice starting for
// the first time with a new profile takes a few seconds; a long document a minute.
inline constexpr int kConverterTimeLimitMs = 180'000;

// The rotation setting of the process: 0 none, 1 counter-clockwise, 2 clockwise.
int RotationSetting();
void SetRotationSetting(int rotation);

}  // namespace import
