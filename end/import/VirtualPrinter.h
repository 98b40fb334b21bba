// The virtual printer on CUPS: the queue spool::kVirtualPrinter with our PPD and the
// device URI that names the driver folder, added over IPP the first time it is
// needed, and made the user's default printer for the length of a conversion (as
// `lpoptions -d` does: the per-user default, never the scheduler's), the previous
// default restored afterwards. libcups finds the scheduler as every CUPS client
// does (CUPS_SERVER, client.conf, the local socket).
#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace import {

// Failure texts of the installation, shown on the view's status line.
inline constexpr char kInstallingText[] = "安装文档打印机...";
inline constexpr char kAddDriverFailedText[] = "Failed AddPrinterDriver";
inline constexpr char kAddPrinterFailedText[] = "Failed AddPrinter";

// The PPD of the queue (tools/vellum-driver/vellum.ppd, built in).
const char* VirtualPrinterPpd();

class VirtualPrinter {
 public:
  using StatusLine = std::function<void(const std::string& text)>;
  explicit VirtualPrinter(StatusLine statusLine = {}) : statusLine_(std::move(statusLine)) {}

  // Remembers the current default, then makes the virtual printer the default,
  // installing it when it is missing.
  bool PrepareVirtualPrinter();
  // Makes `name` the user's default printer; a missing queue is installed first
  // when `install` is true (only the virtual printer can be).
  bool SetDefaultPrinter(const std::string& name, bool install);
  // The user's default printer; empty when there is none or no scheduler answers.
  static std::string GetDefaultPrinterName();
  // Adds the queue with our PPD. The driver folder and its settings are the
  // package's (or a private scheduler's): the window writes none of them.
  bool InstallVirtualPrinter();
  // Puts back the default printer remembered by PrepareVirtualPrinter (none when
  // the virtual printer already was the default).
  void RestoreDefaultPrinter();

  // True when the scheduler knows a queue of that name.
  static bool PrinterExists(const std::string& name);
  // Sends `file` to `queue` as a print job titled with the file's name, as `lp`
  // does (CUPS finds out its type). Returns the job id the scheduler gave it, 0
  // when it refused the job.
  static int SubmitJob(const std::string& queue, const std::string& file);
  // The job that a printing program of this window sent to the virtual printer:
  // this user's job titled `title` (LibreOffice titles it with the file's name),
  // else the only job of this user, made at `since` or later and newer than every
  // job this process sent or found before. When the scheduler keeps no history of
  // finished jobs, the one job folder of this user made since then. 0 while there
  // is none.
  static int FindJob(const std::string& title, time_t since);
  // The folder this user's jobs come in: "<spool folder><user>/", the user as
  // CUPS names the jobs' user.
  static std::string UserSpoolFolder();
  // Cancels this user's job `jobId` of the virtual printer (a conversion given up).
  static void CancelJob(int jobId);
  // Whether job `jobId` is pending or printing; with 0, whether any job of this
  // user on the virtual printer is.
  static bool JobActive(int jobId);

  const std::string& SavedDefault() const { return savedDefault_; }

 private:
  void ShowStatusLine(const std::string& text) {
    if (statusLine_) statusLine_(text);
  }

  StatusLine statusLine_;
  std::string savedDefault_;
  // There was no default at all: restoring means clearing ours again.
  bool restoreToNone_ = false;
};

}  // namespace import
