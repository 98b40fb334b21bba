/*
 * Decides from a path's lower-cased ending what the open command does and, for printed documents,
 * which route carries them to the queue: a warm office helper, a LibreOffice started for the one
 * document with a profile in the cache folder, or the file sent straight as a print job. It also
 * holds the process-wide rotation setting, kept in an atomic so any thread may read or set it.
 */
#include "import/PrintHandler.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/System.h"

namespace import {

namespace {

bool EndsWith(const std::string& text, const char* ending) {
  const std::string tail = ending;
  // A text shorter than the ending never matches.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool EndsWithAny(const std::string& text, std::initializer_list<const char*> endings) {
  for (const char* ending : endings)
    if (EndsWith(text, ending)) return true;
  return false;
}

std::atomic<int> rotationSetting{0};

}  // namespace

// Only the bytes A to Z change; the bytes of multi-byte UTF-8 characters are all 0x80 or above and
// pass through.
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

std::string CacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // Only an absolute setting counts, as the base directory rules say.
  if (cache && cache[0] == '/') return std::string(cache) + "/folio/";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/folio/";
  // Used when HOME is unset or relative: the home folder from the user database.
  const passwd* user = getpwuid(getuid());
  if (user && user->pw_dir && user->pw_dir[0] == '/') return std::string(user->pw_dir) + "/.cache/folio/";
  // No home at all: a folder of this user's own under the temporary folder.
  return platform::TempPath() + "folio-cache-" + std::to_string(getuid()) + "/";
}

std::string OfficeProfileFolder() { return CacheFolder() + "office-profile"; }

bool IsOfficeDocument(const std::string& path) {
  return EndsWithAny(LowerPath(path), {".doc", ".docx", ".dot", ".dotx", ".rtf", ".odt", ".txt", ".csv", ".ppt",
                                       ".pptx", ".pps", ".ppsx", ".odp", ".xls", ".xlsx", ".ods", ".wps", ".et",
                                       ".dps"});
}

std::optional<PrintCommand> PrintCommandFor(const std::string& path, const std::string& queue,
                                            const WarmOffice* warm) {
  const std::string lower = LowerPath(path);
  // With a WarmOffice its helper prints office documents; without one, each document starts its
  // own soffice.
  if (IsOfficeDocument(lower) && warm) {
    PrintCommand command;
    command.program = warm->helper;
    // "--": a file name that starts with a dash is still the file.
    command.arguments = {"--pipe", warm->pipe, "--lock", warm->lockFile, "--queue", queue, "--", path};
    return command;
  }
  if (IsOfficeDocument(lower)) {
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
    // Only route, queue and file are set; program and arguments stay empty.
    command.route = PrintCommand::Route::kPrintJob;
    command.queue = queue;
    command.file = path;
    return command;
  }
  // E.g. ".skt" matches no list, so the path has no print handler.
  return std::nullopt;
}

int RotationSetting() { return rotationSetting.load(); }
// Out-of-range values, e.g. -1 or 3, are stored as 0.
void SetRotationSetting(int rotation) { rotationSetting.store(rotation >= 0 && rotation <= 2 ? rotation : 0); }

}  // namespace import
