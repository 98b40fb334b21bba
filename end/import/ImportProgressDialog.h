// ImportProgressDialog: the small modal dialog that stays open while a document is
// printed into pages. Its timer 1 polls the folder of the conversion's own print
// job and posts the spool events (message 4444) to the owner view; it also starts
// the printing (a program of its own in a separate process, or a job sent to the
// queue), learns the job's id from it, watches its time limit, so a hung converter
// never hangs the window, and removes the job's folder when the run is over.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QProcess>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "import/PrintHandler.h"
#include "import/SpoolPoller.h"

class QLabel;

namespace import {

inline constexpr char kReadyText[] = "Ready start...";
inline constexpr char kCancelQuestionText[] = "confirm to cancel Import Files？";
inline constexpr char kCancelQuestionCaption[] = "Are you sure";
inline constexpr char kTitlePrefix[] = "导入文档－";
inline constexpr char kTimedOutText[] = "The document could not be printed in time, the import was cancelled!";
inline constexpr char kPrintFailedText[] = "The document could not be printed!";
inline constexpr unsigned kPollTimer = 1;
inline constexpr int kPollPeriodMs = 100;
// After the printing program has ended, pages still come while the print system
// has the job; with no job left and nothing new for this long, none will come.
inline constexpr int kIdleLimitMs = 10'000;
// A printing program may send a document as more than one print job (page 1 first,
// then the rest): it says "jobs N" on a line of its standard output before the first.
inline constexpr int kMaxJobsPerConversion = 8;

}  // namespace import

class ImportProgressDialog : public QDialog {
 public:
  struct PrintSystem {
    std::function<void(int job)> cancelJob;  // gives up the print job of the conversion
    std::function<bool(int job)> jobActive;  // still pending or printing (0: any of ours)
    std::function<int(const std::string& queue, const std::string& file)> submitJob;  // the job id, 0: refused
    // The job a printing program sent: titled `title`, made at `since` or later; 0: none yet.
    std::function<int(const std::string& title, time_t since)> findJob;
  };

  explicit ImportProgressDialog(QWidget* parent = nullptr);
  ~ImportProgressDialog() override;

  // Resets the members for a run: the owner that receives the spool events, the
  // lower-cased document path (in the title), the user's spool folder that will
  // hold the job's folder.
  void Prepare(QObject* owner, const std::string& documentPath, const std::string& spoolFolder);
  // The print job whose folder is polled, once the printing has told it; a later
  // job of the same conversion once the one before it has ended.
  void TakeJob(int jobId);
  int JobId() const { return jobId_; }
  // "<job folder>vl983"; empty before the job is known.
  const std::string& JobSpoolBase() const { return poller_.Base(); }
  // The printing to start with the dialog, and its time limit.
  void SetConverter(import::PrintCommand command, int timeLimitMs, PrintSystem printSystem);
  // Starts the printing program or sends the print job: false when the program
  // cannot be started at all. A job the scheduler refuses fails like a printing
  // program that ends in error, at the first tick.
  bool StartConverter();
  // Runs the dialog modally; returns the cancel code in every case. The job's
  // folder is gone afterwards, whatever became of the run.
  int DoModal();

  // The view handled a page event: counts it and shows "Page:%d".
  void OnPageReported();
  // The end event: closes without asking.
  void EndByConversion();

  bool IsDone() const { return done_; }
  int PagesReported() const { return pagesReported_; }
  const std::string& StatusText() const { return statusText_; }
  const std::string& DocumentPath() const { return documentPath_; }
  // Set when the conversion was given up (time limit, printing failed).
  const std::string& FailureText() const { return failureText_; }
  void accept() override;  // Enter: nothing
  void reject() override;  // the cancel button, Escape, the end event

  // One tick of timer 1 (public so tests can drive it without waiting).
  void OnTimer(unsigned id);
  // Whether timer 1 runs.
  bool IsPolling() const { return timerId_ != 0; }

 protected:
  void timerEvent(QTimerEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void SetStatus(const std::string& text);
  void StopPolling();
  void WatchSpoolFolder();
  void FindProgramJob();
  int FindLaterProgramJob() const;
  void ReadConverterOutput();
  void CancelJobs();
  void RemoveJobFolder();
  void GiveUp(const std::string& text);
  void StopConverter();
  enum class ConverterState { kRunning, kEnded, kFailed };
  ConverterState Converter() const;

  QLabel* status_ = nullptr;  // control 1004
  QObject* owner_ = nullptr;
  import::SpoolPoller poller_;
  std::string spoolFolder_;
  int jobId_ = 0;
  int jobsTaken_ = 0;    // print jobs of this conversion followed so far
  int jobsExpected_ = 1;  // as the printing program said
  std::string converterOutput_;
  time_t converterStarted_ = 0;  // wall clock, as CUPS dates jobs
  std::string documentPath_;
  std::string statusText_;
  std::string failureText_;
  bool done_ = false;
  int pagesReported_ = 0;
  int timerId_ = 0;
  QFileSystemWatcher* spoolWatcher_ = nullptr;  // made at the first conversion

  std::optional<import::PrintCommand> command_;
  int timeLimitMs_ = import::kConverterTimeLimitMs;
  PrintSystem printSystem_;
  std::unique_ptr<QProcess> converter_;
  bool jobSent_ = false;  // the print job the scheduler took
  QElapsedTimer converterClock_;
  QElapsedTimer idleClock_;  // since the converter ended or the last page
};
