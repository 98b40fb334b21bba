#include "import/WarmConverter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "platform/System.h"
#include "platform/Trace.h"

namespace import {

namespace {

// The exit code by which LibreOffice asks to be started again.
constexpr int kOfficeRestartCode = 81;

// The LibreOffice program itself rather than its start script: killing it then
// ends the office, and it dies with the window's process.
QString OfficeProgram() {
  const QString script = QStandardPaths::findExecutable(QStringLiteral("soffice"));
  if (script.isEmpty()) return {};
  const QFileInfo real(QFileInfo(script).canonicalFilePath());
  const QString binary = real.absolutePath() + QStringLiteral("/soffice.bin");
  return QFileInfo(binary).isExecutable() ? binary : script;
}

bool MakePrivateFolder(const std::string& path) {
  const QString folder = QString::fromStdString(path);
  if (!QDir().mkpath(folder)) return false;
  return QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace

bool WarmConverterEnabled() {
  const char* setting = std::getenv("FOLIO_WARM_CONVERTER");
  return !(setting && std::string(setting) == "0");
}

std::string ConverterHelperPath() {
  const std::string beside =
      platform::DirectoryOf(platform::ModuleFilePath(reinterpret_cast<const void*>(&ConverterHelperPath))) +
      "folio/folio-convert";
  if (QFileInfo(QString::fromStdString(beside)).isExecutable()) return beside;
#ifdef FOLIO_CONVERT_SOURCE_PATH
  if (QFileInfo(QStringLiteral(FOLIO_CONVERT_SOURCE_PATH)).isExecutable()) return FOLIO_CONVERT_SOURCE_PATH;
#endif
  return {};
}

WarmConverter& WarmConverter::Instance() {
  static QPointer<WarmConverter> instance;
  if (!instance) instance = new WarmConverter(QCoreApplication::instance());
  return *instance;
}

WarmConverter::WarmConverter(QObject* parent) : QObject(parent) {
  pipe_ = "folio-office-" + std::to_string(getuid()) + "-" + std::to_string(getpid());
  helper_ = ConverterHelperPath();
  idle_.setSingleShot(true);
  idle_.setInterval(kWarmConverterIdleMs);
  connect(&idle_, &QTimer::timeout, this, [this] {
    platform::Trace("warm converter idle, ended\n");
    Stop(false);
  });
  if (parent) connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { Stop(false); });
}

std::string WarmConverter::ProfileFolder() const { return CacheFolder() + "office-warm"; }

bool WarmConverter::Running() const { return office_ && office_->state() != QProcess::NotRunning; }

qint64 WarmConverter::OfficeProcessId() const { return Running() ? office_->processId() : 0; }

bool WarmConverter::Start() {
  if (Running()) return true;
  if (!WarmConverterEnabled() || helper_.empty()) return false;
  const QString program = OfficeProgram();
  if (program.isEmpty() || !MakePrivateFolder(CacheFolder())) return false;
  if (!TakeProfile()) return false;
  office_ = std::make_unique<QProcess>();
  office_->setStandardOutputFile(QProcess::nullDevice());
  office_->setStandardErrorFile(QProcess::nullDevice());
  office_->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
  // Its own temporary files go into the window's private folder, which goes at
  // exit, not into a shared one where a killed office would leave them.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString(platform::PrivateTempPath()));
  office_->setProcessEnvironment(environment);
  office_->start(program, {QStringLiteral("--headless"), QStringLiteral("--invisible"), QStringLiteral("--norestore"),
                           QStringLiteral("--nologo"), QStringLiteral("--nodefault"), QStringLiteral("--nolockcheck"),
                           QString::fromStdString("-env:UserInstallation=file://" + ProfileFolder()),
                           QString::fromStdString("--accept=pipe,name=" + pipe_ + ";urp;StarOffice.ComponentContext")});
  connect(office_.get(), &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
    // A new profile makes LibreOffice ask to be started again, as its start
    // script would; any other end loses what it was doing.
    if (status == QProcess::NormalExit && code == kOfficeRestartCode) {
      QTimer::singleShot(0, this, [this] { Relaunch(); });
      return;
    }
    platform::Trace("warm converter ended:%d\n", code);
    ++life_;
  });
  if (!office_->waitForStarted(10'000)) {
    platform::Trace("warm converter not started:%s\n", program.toUtf8().constData());
    office_.reset();
    ReleaseProfile();
    return false;
  }
  platform::Trace("warm converter started:%lld\n", static_cast<long long>(office_->processId()));
  idle_.start();
  return true;
}

bool WarmConverter::TakeProfile() {
  if (profileLock_ >= 0) return true;
  const std::string path = CacheFolder() + "office-warm.owner";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    platform::Trace("warm converter in use by another window; printing with a LibreOffice of its own\n");
    return false;
  }
  profileLock_ = fd;
  return true;
}

void WarmConverter::ReleaseProfile() {
  if (profileLock_ < 0) return;
  ::close(profileLock_);  // ends the lock
  profileLock_ = -1;
}

void WarmConverter::Relaunch() {
  office_.reset();
  Start();
}

void WarmConverter::StartInBackground() { Start(); }

std::optional<WarmOffice> WarmConverter::Ready() {
  if (!Start()) return std::nullopt;
  idle_.start();  // the idle time counts from the last conversion
  return WarmOffice{helper_, pipe_, CacheFolder() + "office-warm.lock"};
}

void WarmConverter::Abandon() {
  platform::Trace("warm converter abandoned, restarted\n");
  Stop(true);
  Start();
}

void WarmConverter::Stop(bool now) {
  idle_.stop();
  if (!office_) {
    ReleaseProfile();
    return;
  }
  // Ended on purpose: not a loss.
  office_->disconnect(this);
  // Asked to end, LibreOffice leaves its profile in order; one that hangs is killed.
  if (!now && office_->state() != QProcess::NotRunning) {
    office_->terminate();
    office_->waitForFinished(3'000);
  }
  if (office_->state() != QProcess::NotRunning) {
    office_->kill();
    office_->waitForFinished(5'000);
  }
  office_.reset();
  ReleaseProfile();
}

}  // namespace import
