// A private CUPS scheduler (scripts/print-system.sh) for the process: its socket,
// its client settings, the user's printer defaults and the driver folder all lie
// in one temporary folder, so nothing of the system's printing is touched.
#pragma once

#include <QTemporaryDir>
#include <string>

namespace testing_support {

class PrivatePrintSystem {
 public:
  // Starts the scheduler and points this process at it (CUPS_SERVER,
  // CUPS_SERVERROOT, HOME, FOLIO_PRINT_DIR; CUPS_USER when run by root).
  // Error() tells why it did not start.
  PrivatePrintSystem();
  ~PrivatePrintSystem();
  bool Running() const { return running_; }
  const std::string& Error() const { return error_; }
  std::string Folder() const { return root_.path().toStdString() + "/"; }
  // The driver folder (FOLIO_PRINT_DIR) and its spool folder of job folders.
  std::string DriverFolder() const { return Folder() + "cups/vellum/"; }
  std::string SpoolFolder() const { return DriverFolder() + "pages/"; }
  // The user whose jobs a process run by root sends.
  static constexpr char kRootPrintsAs[] = "nobody";
  // Runs a CUPS client program against the scheduler (lpadmin, lpoptions);
  // true when it exits with 0 within 30 s.
  bool Run(const std::string& program, const std::vector<std::string>& arguments) const;

  // True when the programs that printing needs are installed.
  static bool Installed(std::string* missing);

 private:
  QTemporaryDir root_;
  bool running_ = false;
  std::string error_;
};

}  // namespace testing_support
