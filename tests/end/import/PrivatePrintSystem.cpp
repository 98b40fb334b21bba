/*
 * Starts a private CUPS scheduler through scripts/print-system.sh, points this process's
 * environment at it, and stops it again when the object is destroyed. The constructor and the
 * destructor both go through RunScript. Installed is checked before construction. Run starts
 * client programs without changing their environment, so they inherit the variables the
 * constructor set.
 */
#include "PrivatePrintSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace testing_support {

namespace {

// Output holds stdout followed by stderr. The result is true only for a normal exit with code 0
// within 60 s. On a timeout the script is killed, given up to 5 s to end, and output gets a fixed
// message instead.
bool RunScript(const QStringList& arguments, std::string* output) {
  QProcess script;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("PRINT_SYSTEM_OWNER", QString::number(QCoreApplication::applicationPid()));
  script.setProcessEnvironment(environment);
  script.start(QStringLiteral(FOLIO_SOURCE_DIR "/scripts/print-system.sh"), arguments);
  if (!script.waitForFinished(60'000)) {
    script.kill();
    script.waitForFinished(5'000);
    *output = "print-system.sh did not finish";
    return false;
  }
  *output = script.readAllStandardOutput().toStdString() + script.readAllStandardError().toStdString();
  return script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

}  // namespace

// Checks the two fixed paths first, then the three programs on PATH. It stops at the first one
// missing and names it in *missing, which is left untouched when everything is found.
bool PrivatePrintSystem::Installed(std::string* missing) {
  for (const char* program : {"/usr/sbin/cupsd", "/usr/lib/cups/filter/texttopdf"}) {
    if (!QFile::exists(QString::fromLatin1(program))) {
      *missing = program;
      return false;
    }
  }
  for (const char* program : {"soffice", "lp", "lpadmin"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
      *missing = program;
      return false;
    }
  }
  return true;
}

PrivatePrintSystem::PrivatePrintSystem() {
  // The print system's own user reaches the driver folder through this one.
  QFile::setPermissions(root_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
  // The environment is changed only after the script succeeds. On failure, running_ stays false
  // and error_ holds the script's output.
  const std::string folder = Folder();
  std::string output;
  if (!RunScript({"start", QString::fromStdString(folder + "cups"), QStringLiteral(VELLUM_DRIVER_PATH)},
                 &output)) {
    error_ = output;
    return;
  }
  QDir().mkpath(QString::fromStdString(folder + "home"));
  setenv("CUPS_SERVER", (folder + "cups/cups.sock").c_str(), 1);
  setenv("CUPS_SERVERROOT", (folder + "cups/etc").c_str(), 1);
  setenv("HOME", (folder + "home").c_str(), 1);
  // The driver's folders, made by the script as the package makes them.
  setenv("FOLIO_PRINT_DIR", DriverFolder().c_str(), 1);
  // The driver writes no jobs of root: a test run by root prints as an ordinary
  // user, whose pages root can still read.
  if (geteuid() == 0) setenv("CUPS_USER", kRootPrintsAs, 1);
  // Removes any destination named in the inherited environment, so it cannot take the place of the
  // private scheduler's printers.
  unsetenv("LPDEST");
  unsetenv("PRINTER");
  running_ = true;
}

PrivatePrintSystem::~PrivatePrintSystem() {
  std::string output;
  // Runs even when start failed. The stop script's output and result are ignored.
  RunScript({"stop", QString::fromStdString(Folder() + "cups")}, &output);
}

bool PrivatePrintSystem::Run(const std::string& program, const std::vector<std::string>& arguments) const {
  QProcess process;
  QStringList list;
  for (const std::string& argument : arguments) list << QString::fromStdString(argument);
  process.start(QString::fromStdString(program), list);
  // After a timeout the result is false whatever the program would have returned.
  if (!process.waitForFinished(30'000)) {
    process.kill();
    process.waitForFinished(5'000);
    return false;
  }
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace testing_support
