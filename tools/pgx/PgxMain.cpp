// pgx: page container and image tool. Pages are numbered from 0.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QGuiApplication>
#include <QImage>
#include <QString>

#include "PgxCommands.h"
#include "imaging_qt/BitmapImage.h"

namespace pgx {

int Fail(const std::string& message) {
  std::fprintf(stderr, "pgx: %s\n", message.c_str());
  return kExitFailed;
}

// Prints only when the name is in kCommands; an unknown name returns kExitUsage without output.
int Usage(const char* command) {
  for (const Command& c : kCommands)
    if (std::strcmp(c.name, command) == 0) std::fprintf(stderr, "usage: pgx %s %s\n", c.name, c.arguments);
  return kExitUsage;
}

// Example: "42" and "-7" pass; "", "-", " 5", "+5" and "12x" fail. strtol would skip leading
// spaces and accept '+', so the first character is checked. ERANGE catches values past long, and
// more than 18 characters are refused before conversion.
bool ParseNumber(const std::string& text, long* value) {
  if (text.empty() || text.size() > 18) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && end == text.c_str() + text.size() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-');
}

std::string NoMemoryFor(uint32_t width, uint32_t height) {
  return "not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) + " image";
}

std::unique_ptr<QGuiApplication> StartTextLayout() {
  // An application that is already running is left in place by returning null, so callers never
  // make a second one.
  if (QGuiApplication::instance()) return nullptr;
  // The offscreen platform is set only when no platform is asked for, so text can be laid out
  // without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Static, because the application keeps argc and argv for as long as it lives.
  static int argc = 1;
  static char name[] = "pgx";
  static char* argv[] = {name, nullptr};
  return std::make_unique<QGuiApplication>(argc, argv);
}

int WritePng(const imaging::Bitmap& bitmap, const std::string& path) {
  // The bitmap is whole, so a null image means its copy could not be allocated.
  const QImage image = imaging::ToQImage(bitmap);
  if (image.isNull()) return Fail(path + ": " + NoMemoryFor(bitmap.width, bitmap.height));
  if (!image.save(QString::fromStdString(path), "PNG")) return Fail(path + ": cannot write the PNG file");
  return kExitOk;
}

}  // namespace pgx

namespace {

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: pgx COMMAND ARGUMENTS (pages are numbered from 0)\n");
  for (const pgx::Command& c : pgx::kCommands)
    std::fprintf(out, "  pgx %s %s\n      %s\n", c.name, c.arguments, c.summary);
  std::fprintf(out, "  pgx --help | --version\n");
}

}  // namespace

int main(int argc, char** argv) {
  // With no command, the usage goes to standard error with exit 2; help that was asked for goes to
  // standard output with exit 0.
  if (argc < 2) {
    PrintUsage(stderr);
    return pgx::kExitUsage;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return pgx::kExitOk;
  }
  if (name == "--version") {
    std::printf("pgx %s\n", FOLIO_VERSION);
    return pgx::kExitOk;
  }
  // A name is matched exactly, and the first match runs with the arguments after its own name.
  for (const pgx::Command& c : pgx::kCommands)
    if (name == c.name) return c.run(pgx::Args(argv + 2, argv + argc));
  std::fprintf(stderr, "pgx: unknown command '%s'\n", name.c_str());
  PrintUsage(stderr);
  return pgx::kExitUsage;
}
