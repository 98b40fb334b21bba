#include "import/ImportProgressDialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <cstdio>

#include "platform/Dialogs.h"
#include "platform/Message.h"
#include "platform/System.h"
#include "platform/Trace.h"
#include "spool/DriverSettings.h"
#include "spool/JobFolders.h"

using namespace import;

ImportProgressDialog::ImportProgressDialog(QWidget* parent) : QDialog(parent) {
  setModal(true);
  auto* frame = new QGroupBox(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Status:"), frame));
  status_ = new QLabel(QStringLiteral("Page:"), frame);
  status_->setObjectName(QStringLiteral("1004"));
  status_->setMinimumWidth(160);
  row->addWidget(status_, 1);
  auto* cancel = new QPushButton(QStringLiteral("取消"), frame);
  cancel->setObjectName(QStringLiteral("2"));
  cancel->setDefault(true);
  connect(cancel, &QPushButton::clicked, this, &ImportProgressDialog::reject);
  row->addWidget(cancel);
  frame->setLayout(row);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(frame);
}

ImportProgressDialog::~ImportProgressDialog() { StopConverter(); }

void ImportProgressDialog::Prepare(QObject* owner, const std::string& documentPath, const std::string& spoolFolder) {
  owner_ = owner;
  documentPath_ = documentPath;
  statusText_ = kReadyText;
  failureText_.clear();
  done_ = false;
  pagesReported_ = 0;
  spoolFolder_ = spoolFolder;
  jobId_ = 0;
  jobsTaken_ = 0;
  jobsExpected_ = 1;
  converterOutput_.clear();
  poller_.Reset({});
  command_.reset();
  jobSent_ = false;
  converterClock_.invalidate();
  StopConverter();
}

void ImportProgressDialog::SetConverter(PrintCommand command, int timeLimitMs, PrintSystem printSystem) {
  command_ = std::move(command);
  timeLimitMs_ = timeLimitMs;
  printSystem_ = std::move(printSystem);
}

bool ImportProgressDialog::StartConverter() {
  if (!command_) return true;
  converterStarted_ = std::time(nullptr);
  if (command_->route == PrintCommand::Route::kPrintJob) {
    const int job = printSystem_.submitJob ? printSystem_.submitJob(command_->queue, command_->file) : 0;
    jobSent_ = job > 0;
    if (jobSent_) TakeJob(job);
  } else {
    converter_ = std::make_unique<QProcess>();
    QStringList arguments;
    for (const std::string& argument : command_->arguments) arguments << QString::fromStdString(argument);
    // Its output is read for the number of print jobs it sends (ReadConverterOutput).
    converter_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    converter_->start(QString::fromStdString(command_->program), arguments);
    if (!converter_->waitForStarted(10'000)) {
      platform::Trace("converter not started:%s\n", command_->program.c_str());
      converter_.reset();
      return false;
    }
  }
  converterClock_.start();
  idleClock_.invalidate();
  return true;
}

ImportProgressDialog::ConverterState ImportProgressDialog::Converter() const {
  if (command_->route == PrintCommand::Route::kPrintJob)
    return jobSent_ ? ConverterState::kEnded : ConverterState::kFailed;
  if (!converter_) return ConverterState::kFailed;
  if (command_->lost && command_->lost()) return ConverterState::kFailed;
  if (converter_->state() != QProcess::NotRunning) return ConverterState::kRunning;
  if (converter_->exitStatus() != QProcess::NormalExit || converter_->exitCode() != 0) return ConverterState::kFailed;
  return ConverterState::kEnded;
}

void ImportProgressDialog::StopConverter() {
  if (!converter_) return;
  if (converter_->state() != QProcess::NotRunning) {
    converter_->kill();
    converter_->waitForFinished(5'000);
  }
  converter_.reset();
}

int ImportProgressDialog::DoModal() {
  exec();
  StopPolling();
  RemoveJobFolder();
  return platform::IDCANCEL;
}

void ImportProgressDialog::TakeJob(int jobId) {
  if (jobsTaken_ == 0) {
    poller_.Reset(spool::JobSpoolBase(spoolFolder_, jobId));
  } else {
    // The job before it is over and its pages are in: its folder goes now.
    RemoveJobFolder();
    poller_.NextJob(spool::JobSpoolBase(spoolFolder_, jobId));
  }
  jobId_ = jobId;
  ++jobsTaken_;
  if (IsPolling()) WatchSpoolFolder();
}

int ImportProgressDialog::FindLaterProgramJob() const {
  if (!command_ || command_->route != PrintCommand::Route::kProgram || !printSystem_.findJob) return 0;
  const std::string& file = command_->arguments.empty() ? command_->file : command_->arguments.back();
  return printSystem_.findJob(platform::FileNameOf(file), converterStarted_);
}

void ImportProgressDialog::FindProgramJob() {
  // The first job, or the next one once the view has every page of the one before.
  const bool next = jobId_ != 0 && poller_.JobEnded() && pagesReported_ == poller_.Posted();
  if (jobId_ != 0 && !next) return;
  const int job = FindLaterProgramJob();
  if (job > 0) TakeJob(job);
}

void ImportProgressDialog::ReadConverterOutput() {
  if (!converter_) return;
  // Drained now rather than when the event loop gets to it: the program says how
  // many jobs it sends before it sends them, so what the pipe holds is read before
  // any job's end is taken for the conversion's.
  if (converter_->state() == QProcess::Running) converter_->waitForReadyRead(0);
  converterOutput_ += converter_->readAllStandardOutput().toStdString();
  size_t end;
  while ((end = converterOutput_.find('\n')) != std::string::npos) {
    const std::string line = converterOutput_.substr(0, end);
    converterOutput_.erase(0, end + 1);
    int jobs = 0;
    if (std::sscanf(line.c_str(), "jobs %d", &jobs) == 1 && jobs >= 1 && jobs <= kMaxJobsPerConversion) jobsExpected_ = jobs;
  }
  // Anything else a printing program says is not ours to keep.
  if (converterOutput_.size() > 4096) converterOutput_.clear();
}

void ImportProgressDialog::CancelJobs() {
  if (!printSystem_.cancelJob) return;
  printSystem_.cancelJob(jobId_);
  // A later job of the conversion may be queued already: it goes too, with its folder.
  if (jobId_ == 0 || jobsTaken_ >= jobsExpected_) return;
  if (const int later = FindLaterProgramJob(); later > 0) {
    printSystem_.cancelJob(later);
    spool::RemoveJobFolder(spool::JobFolder(spoolFolder_, later));
  }
}

void ImportProgressDialog::RemoveJobFolder() {
  if (jobId_ == 0) return;
  const std::string folder = spool::JobFolder(spoolFolder_, jobId_);
  if (!spool::RemoveJobFolder(folder)) platform::Trace("job folder not removed:%s\n", folder.c_str());
}

void ImportProgressDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Start-up: the status text in control 1004, timer 1, the title.
  SetStatus(statusText_);
  setWindowTitle(QString::fromStdString(kTitlePrefix + documentPath_));
  if (timerId_ == 0 && !done_) {
    timerId_ = startTimer(kPollPeriodMs);
    WatchSpoolFolder();
  }
}

void ImportProgressDialog::WatchSpoolFolder() {
  // Beside timer 1: a page the driver renames into place is polled for at once,
  // not up to a tick later, so the first page shows as soon as it can. The spool
  // folder tells when the job's folder appears; nothing else of it is looked at.
  if (spoolFolder_.empty()) return;
  if (!spoolWatcher_) {
    spoolWatcher_ = new QFileSystemWatcher(this);
    connect(spoolWatcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
      if (IsPolling()) OnTimer(kPollTimer);
    });
  }
  QStringList folders{QString::fromStdString(spoolFolder_)};
  if (jobId_ != 0) folders << QString::fromStdString(spool::JobFolder(spoolFolder_, jobId_));
  const QStringList watched = spoolWatcher_->directories();
  for (const QString& folder : folders)
    if (!watched.contains(folder) && QFileInfo(folder).isDir()) spoolWatcher_->addPath(folder);
}

void ImportProgressDialog::SetStatus(const std::string& text) {
  statusText_ = text;
  status_->setText(QString::fromStdString(text));
}

void ImportProgressDialog::StopPolling() {
  if (timerId_ != 0) killTimer(timerId_);
  timerId_ = 0;
  if (spoolWatcher_ && !spoolWatcher_->directories().isEmpty()) spoolWatcher_->removePaths(spoolWatcher_->directories());
}

void ImportProgressDialog::timerEvent(QTimerEvent* event) {
  if (event->timerId() == timerId_) OnTimer(kPollTimer);
  else QDialog::timerEvent(event);
}

void ImportProgressDialog::OnTimer(unsigned id) {
  if (id != kPollTimer || done_ || !failureText_.empty()) return;
  ReadConverterOutput();
  FindProgramJob();
  if (IsPolling() && spoolWatcher_ && spoolWatcher_->directories().size() < (jobId_ != 0 ? 2 : 1)) WatchSpoolFolder();
  const SpoolPoller::Events events = poller_.Poll(pagesReported_, jobsTaken_ >= jobsExpected_);
  if (events.end && pagesReported_ + events.pages == 0) {
    // A print job without a single page is no document.
    GiveUp(kPrintFailedText);
    return;
  }
  if (events.start) {
    platform::Trace("send start\n");
    platform::PostMessage(owner_, kSpoolEventMessage, kSpoolStart);
    SetStatus("Start");
  }
  for (int page = 0; page < events.pages; ++page) {
    platform::Trace("send page\n");
    platform::PostMessage(owner_, kSpoolEventMessage, kSpoolPage);
    idleClock_.restart();
  }
  if (events.end) {
    platform::Trace("send end\n");
    platform::PostMessage(owner_, kSpoolEventMessage, kSpoolEnd);
    StopPolling();
    SetStatus("End");
    return;
  }
  // The converter's watch.
  if (!command_ || !converterClock_.isValid()) return;
  switch (Converter()) {
    case ConverterState::kRunning:
      if (converterClock_.elapsed() > timeLimitMs_) GiveUp(kTimedOutText);
      return;
    case ConverterState::kFailed:
      GiveUp(kPrintFailedText);
      return;
    case ConverterState::kEnded:
      break;
  }
  if (!idleClock_.isValid()) idleClock_.start();
  // Every tick past the idle limit asks the scheduler once more; the job may still
  // be queued behind another.
  if (idleClock_.elapsed() > kIdleLimitMs && (!printSystem_.jobActive || !printSystem_.jobActive(jobId_))) {
    if (poller_.Ended()) return;
    GiveUp(kPrintFailedText);
  } else if (converterClock_.elapsed() > timeLimitMs_) {
    GiveUp(kTimedOutText);
  }
}

void ImportProgressDialog::GiveUp(const std::string& text) {
  platform::Trace("import given up:%s\n", text.c_str());
  failureText_ = text;
  if (command_ && command_->abandoned) command_->abandoned();
  StopConverter();
  FindProgramJob();
  CancelJobs();
  StopPolling();
  RemoveJobFolder();
  QDialog::done(platform::IDCANCEL);
}

void ImportProgressDialog::OnPageReported() {
  ++pagesReported_;
  if (isVisible()) {
    char text[32];
    std::snprintf(text, sizeof text, "Page:%d", pagesReported_);
    SetStatus(text);
  }
  // Pages that came while the view was busy are taken now rather than at the next tick.
  if (IsPolling()) OnTimer(kPollTimer);
}

void ImportProgressDialog::EndByConversion() {
  done_ = true;
  if (isVisible()) reject();
}

void ImportProgressDialog::accept() {}

void ImportProgressDialog::keyPressEvent(QKeyEvent* event) {
  // Enter is the dialog's OK, which does nothing here (not even the default button).
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void ImportProgressDialog::reject() {
  if (!done_ && !failureText_.empty()) {
    StopPolling();
    QDialog::done(platform::IDCANCEL);
    return;
  }
  if (!done_ && platform::MessageBox(this, kCancelQuestionText, kCancelQuestionCaption,
                                     platform::MB_YESNO | platform::MB_ICONQUESTION) == platform::IDNO)
    return;
  StopPolling();
  if (!done_) {
    // Given up by the user: nothing more of this job may land in the spool folder.
    if (command_ && command_->abandoned && converter_ && converter_->state() != QProcess::NotRunning)
      command_->abandoned();
    StopConverter();
    FindProgramJob();
    CancelJobs();
  }
  QDialog::done(platform::IDCANCEL);
}
