#include "import/PrintHandler.h"

#include <atomic>

#include "platform/System.h"

namespace import {

namespace {

bool EndsWith(const std::string& text, const char* ending) {
  const std::string tail = ending;
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool EndsWithAny(const std::string& text, std::initializer_list<const char*> endings) {
  for (const char* ending : endings)
    if (EndsWith(text, ending)) return true;
  return false;
}

std::atomic<int> rotationSetting{0};

}  // namespace

std::string LowerPath(std::string path) {
  for (char& c : path)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return path;
}

OpenKind ClassifyOpen(const std::string& path) {
  const std::string lower = LowerPath(path);
  if (lower.compare(0, 7, "http://") == 0) return OpenKind::kUrl;
  if (EndsWith(lower, ".pgx")) return OpenKind::kContainer;
  if (EndsWith(lower, ".jpg") || EndsWith(lower, ".jpeg")) return OpenKind::kJpeg;
  if (EndsWith(lower, ".bmp")) return OpenKind::kBitmap;
  if (EndsWith(lower, ".gif")) return OpenKind::kGif;
  if (EndsWith(lower, ".emf")) return OpenKind::kMetafile;
  return OpenKind::kPrint;
}

std::string OfficeProfileFolder() { return platform::TempPath() + "folio-office-profile"; }

std::optional<PrintCommand> PrintCommandFor(const std::string& path, const std::string& queue) {
  const std::string lower = LowerPath(path);
  if (EndsWithAny(lower, {".doc", ".docx", ".dot", ".dotx", ".rtf", ".odt", ".txt", ".csv", ".ppt", ".pptx",
                          ".pps", ".ppsx", ".odp", ".xls", ".xlsx", ".ods", ".wps", ".et", ".dps"})) {
    PrintCommand command;
    command.program = "soffice";
    command.arguments = {"--headless",    "--norestore",
                         "--nologo",      "--nodefault",
                         "--nolockcheck", "-env:UserInstallation=file://" + OfficeProfileFolder(),
                         "--pt",          queue,
                         path};
    return command;
  }
  if (EndsWithAny(lower, {".pdf", ".ps", ".eps", ".png", ".tif", ".tiff", ".pnm", ".ppm", ".pbm"})) {
    // Sent by the window itself: starting a program to send it (lp) cost the
    // first page a fifth of its time.
    PrintCommand command;
    command.route = PrintCommand::Route::kPrintJob;
    command.queue = queue;
    command.file = path;
    return command;
  }
  return std::nullopt;
}

int RotationSetting() { return rotationSetting.load(); }
void SetRotationSetting(int rotation) { rotationSetting.store(rotation >= 0 && rotation <= 2 ? rotation : 0); }

}  // namespace import
