// Printing on a machine two people share. Two Unix users are made for the test;
// the private scheduler runs the driver as an installed one runs (root, writing
// as the job's user). User A converts a PDF through the virtual printer in a
// document window (folio-host) while user B has planted pages and end markers in
// every spool folder B can write, links in A's temporary folder, and keeps trying
// to read A's pages. A gets exactly A's pages; B reads nothing of A's; nothing of
// A's job is left afterwards.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "PrivatePrintSystem.h"
#include "support/MissingTools.h"

namespace {

using testing_support::PrivatePrintSystem;

constexpr int kPages = 4;

struct Outcome {
  int code = -1;
  std::string out, err;
};

Outcome RunProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = {},
            const QByteArray& input = {}, int timeoutMs = 60'000) {
  QProcess process;
  if (!environment.isEmpty()) process.setProcessEnvironment(environment);
  process.start(program, arguments);
  Outcome outcome;
  if (!process.waitForStarted(10'000)) return outcome;
  if (!input.isEmpty()) process.write(input);
  process.closeWriteChannel();
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished(5'000);
  } else if (process.exitStatus() == QProcess::NormalExit) {
    outcome.code = process.exitCode();
  }
  outcome.out = process.readAllStandardOutput().toStdString();
  outcome.err = process.readAllStandardError().toStdString();
  return outcome;
}

// A Unix user of its own for the length of the test suite.
class TestUser {
 public:
  TestUser(const std::string& name, const std::string& home) : name_(name) {
    made_ = RunProgram("useradd", {"--no-create-home", "--home-dir", QString::fromStdString(home), "--shell",
                            "/usr/sbin/nologin", "--user-group", QString::fromStdString(name)})
                .code == 0;
    if (const passwd* entry = made_ ? getpwnam(name.c_str()) : nullptr) {
      uid_ = entry->pw_uid;
      gid_ = entry->pw_gid;
      made_ = QDir().mkpath(QString::fromStdString(home)) && ::chown(home.c_str(), uid_, gid_) == 0 &&
              ::chmod(home.c_str(), 0700) == 0;
    }
  }
  ~TestUser() {
    if (uid_ != 0) RunProgram("userdel", {QString::fromStdString(name_)});
  }
  bool Made() const { return made_; }
  const std::string& Name() const { return name_; }
  uid_t Uid() const { return uid_; }
  // A folder or file of this user's.
  bool Own(const std::string& path, mode_t mode) const {
    return ::chown(path.c_str(), uid_, gid_) == 0 && ::chmod(path.c_str(), mode) == 0;
  }
  // `program` run as this user (and its group alone).
  QStringList As(const QString& program) const {
    return {"--reuid=" + QString::number(uid_), "--regid=" + QString::number(gid_), "--clear-groups", program};
  }

 private:
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool made_ = false;
};

// Page k of A's document: a black square in column k of kPages, on white.
bool WriteNumberedPdf(const QString& path) {
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setResolution(72);
  QPainter painter(&writer);
  for (int page = 1; page <= kPages; ++page) {
    if (page > 1) writer.newPage();
    painter.fillRect(50 + (page - 1) * 125, 100, 100, 100, Qt::black);
  }
  return painter.end();
}

// Column c's square is dark on `image`.
bool DarkAtColumn(const QImage& image, int column) {
  const double x = (100.0 + (column - 1) * 125) / 595.0, y = 150.0 / 842.0;
  return qGray(image.pixel(int(x * image.width()), int(y * image.height()))) < 64;
}

class TwoUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      SKIP_OR_FAIL_FOR_MISSING_TOOLS("needs root: it makes two Unix users and runs the driver as CUPS runs an "
                                     "installed one (as root, writing as the job's user)");
    std::string missing;
    if (!PrivatePrintSystem::Installed(&missing))
      SKIP_OR_FAIL_FOR_MISSING_TOOLS("not installed: " << missing << " (scripts/install-deps.sh)");
    for (const char* program : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/bin/setpriv"})
      if (!QFile::exists(program)) SKIP_OR_FAIL_FOR_MISSING_TOOLS("not installed: " << program);

    printSystem_ = std::make_unique<PrivatePrintSystem>();
    ASSERT_TRUE(printSystem_->Running()) << printSystem_->Error();
    folder_ = printSystem_->Folder();
    // Names of at most 32 characters, unique to this run.
    const std::string suffix = std::to_string(getpid() % 1000000);
    a_ = std::make_unique<TestUser>("folioa" + suffix, folder_ + "home-a");
    b_ = std::make_unique<TestUser>("foliob" + suffix, folder_ + "home-b");
    ASSERT_TRUE(a_->Made() && b_->Made()) << "useradd failed";
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    printSystem_.reset();
  }

  // The environment of a program of either user: the scheduler and the driver
  // folder as the test's own, a home of its own, no user name given to CUPS.
  QProcessEnvironment UserEnvironment(const std::string& home, const std::string& tmp) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("CUPS_USER");
    environment.insert("HOME", QString::fromStdString(home));
    environment.insert("TMPDIR", QString::fromStdString(tmp));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(home));
    return environment;
  }

  std::unique_ptr<PrivatePrintSystem> printSystem_;
  std::string folder_;
  std::unique_ptr<TestUser> a_, b_;
};

TEST_F(TwoUsers, AGetsExactlyItsPagesAndBReadsNothingOfThem) {
  const std::string spool = printSystem_->SpoolFolder();
  // A's document, readable by A alone; a temporary folder both users share, as
  // /tmp is.
  const std::string aFiles = folder_ + "a-files/", shared = folder_ + "shared-tmp/", bFiles = folder_ + "b-files/";
  for (const std::string& made : {aFiles, shared, bFiles}) ASSERT_TRUE(QDir().mkpath(QString::fromStdString(made)));
  ASSERT_TRUE(::chmod(shared.c_str(), 01777) == 0);
  ASSERT_TRUE(WriteNumberedPdf(QString::fromStdString(aFiles + "lesson.pdf")));
  ASSERT_TRUE(a_->Own(aFiles, 0700) && a_->Own(aFiles + "lesson.pdf", 0600));
  ASSERT_TRUE(b_->Own(bFiles, 0755));

  // B's own page and end marker, a print job of B's (so B has a job folder of its
  // own to plant in), and B's files that links in the shared folder point to.
  QFile page(QString::fromStdString(bFiles + "page"));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  const char header[] = {'K', 'X', 'B', 'I', 32, 0, 32, 0};
  page.write(header, sizeof header);
  page.write(QByteArray(4 * 32, '\0'));
  page.close();
  const QString bPdf = QString::fromStdString(bFiles + "own.pdf");
  ASSERT_TRUE(WriteNumberedPdf(bPdf));
  const QString bScript = QString::fromStdString(bFiles + "attack.sh");
  {
    QFile script(bScript);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Plants everywhere it can, tries every name A's pages may have, and notes
    // every file not its own that it could read.
    script.write(R"(set -u
spool=$1; driver=$2; files=$3; shared=$4; a=$5
for name in docs1.pgx docs2.pgx doc@#4.tmp ShareApp.jpg m0_0.jpg m0_1.jpg vellum.ppd; do
  : > "$files/target-$name"; chmod 666 "$files/target-$name"
  ln -s "$files/target-$name" "$shared/$name"
done
: > "$files/ready"
for round in $(seq 1 1500); do
  [ -e "$files/stop" ] && break
  for dir in "$driver" "$spool" "$spool"*/ "$spool"*/*/; do
    for n in 1 2 3 4 5 6; do cp "$files/page" "$dir/vl983.$n" 2>/dev/null && echo "$dir" >> "$files/planted"; done
    printf 'E&x|' > "$dir/vl983.7" 2>/dev/null
  done
  for user in "" "$a"/; do
    for n in $(seq 1 12); do mkdir "$spool$user$n" 2>/dev/null && echo "$spool$user$n" >> "$files/planted"; done
  done
  for dir in "$spool"*/ "$spool$a"/; do
    [ -O "$dir" ] && continue
    ls "$dir" >/dev/null 2>&1 && echo "listed $dir" >> "$files/read"
    for job in $(seq 1 12); do
      for n in 1 2 3 4 5 6 7 8; do
        cat "$dir$job/vl983.$n" >/dev/null 2>&1 && echo "read $dir$job/vl983.$n" >> "$files/read"
      done
    done
  done
  for f in "$shared"*/*; do
    [ -e "$f" ] && [ ! -O "$f" ] && cat "$f" >/dev/null 2>&1 && echo "read $f" >> "$files/read"
  done
  sleep 0.02
done
)");
  }
  ASSERT_TRUE(printSystem_->Run("lpadmin", {"-p", "Vellum_Printer", "-E", "-v", "vellum:" + printSystem_->DriverFolder(),
                                            "-P", FOLIO_SOURCE_DIR "/tools/vellum-driver/vellum.ppd"}));
  const QProcessEnvironment bEnvironment = UserEnvironment(folder_ + "home-b", shared);
  const Outcome bJob = RunProgram("setpriv", b_->As("lp") << "-d" << "Vellum_Printer" << bPdf, bEnvironment);
  ASSERT_EQ(bJob.code, 0) << bJob.out << bJob.err;
  QProcess attacker;
  attacker.setProcessEnvironment(bEnvironment);
  attacker.start("setpriv", b_->As("sh") << bScript << QString::fromStdString(spool)
                                          << QString::fromStdString(printSystem_->DriverFolder())
                                          << QString::fromStdString(bFiles) << QString::fromStdString(shared)
                                          << QString::fromStdString(a_->Name()));
  ASSERT_TRUE(attacker.waitForStarted(10'000));
  for (int wait = 0; wait < 100 && !QFile::exists(QString::fromStdString(bFiles + "ready")); ++wait) usleep(50'000);

  // A converts in a document window of its own and exports every page.
  QString commands = QString::fromStdString("open-dialog " + aFiles + "lesson.pdf 0\nstate\n");
  for (int index = 0; index < kPages; ++index)
    commands += QString("page %1\nexport-page %2page-%1.png\n").arg(index).arg(QString::fromStdString(aFiles));
  commands += "quit\n";
  const Outcome a = RunProgram("setpriv", a_->As(FOLIO_HOST_PATH) << "--commands",
                        UserEnvironment(folder_ + "home-a", shared), commands.toUtf8(), 300'000);
  QFile(QString::fromStdString(bFiles + "stop")).open(QIODevice::WriteOnly);
  attacker.waitForFinished(60'000);

  EXPECT_EQ(a.code, 0) << a.out << a.err;
  EXPECT_EQ(a.out.rfind("ok\n", 0), 0u) << a.out << a.err;
  EXPECT_NE(a.out.find(" pages=4 "), std::string::npos) << a.out;
  for (int index = 0; index < kPages; ++index) {
    const QImage image(QString::fromStdString(aFiles + "page-" + std::to_string(index) + ".png"));
    ASSERT_EQ(image.size(), QSize(1240, 1754)) << "page " << index;
    for (int column = 1; column <= kPages; ++column)
      EXPECT_EQ(DarkAtColumn(image, column), column == index + 1) << "page " << index << " column " << column;
  }

  // B read nothing that was not its own, planted only in its own job's folder.
  QFile read(QString::fromStdString(bFiles + "read"));
  EXPECT_FALSE(read.exists() && read.size() > 0) << (read.open(QIODevice::ReadOnly) ? read.readAll().toStdString() : "");
  QFile planted(QString::fromStdString(bFiles + "planted"));
  if (planted.open(QIODevice::ReadOnly))
    for (const QByteArray& line : planted.readAll().split('\n')) {
      if (line.isEmpty()) continue;
      struct stat info {};
      ASSERT_EQ(::stat(line.constData(), &info), 0) << line.toStdString();
      EXPECT_EQ(info.st_uid, b_->Uid()) << "B planted in " << line.toStdString();
    }
  // A followed none of B's links.
  for (const QString& target : QDir(QString::fromStdString(bFiles)).entryList({"target-*"}, QDir::Files))
    EXPECT_EQ(QFileInfo(QString::fromStdString(bFiles) + target).size(), 0) << target.toStdString();

  // Nothing of A's job is left: no file of A's in the spool or the shared folder
  // but A's own, empty folder in the spool folder, which the driver made for A.
  const std::string aSpool = spool + a_->Name();
  struct stat aFolder {};
  ASSERT_EQ(::lstat(aSpool.c_str(), &aFolder), 0);
  EXPECT_EQ(aFolder.st_uid, a_->Uid());
  EXPECT_EQ(aFolder.st_mode & 07777, 0700u);
  for (const std::string& where : {printSystem_->DriverFolder(), shared}) {
    QDirIterator all(QString::fromStdString(where), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                     QDirIterator::Subdirectories);
    while (all.hasNext()) {
      const std::string path = all.next().toStdString();
      struct stat info {};
      if (path != aSpool && ::lstat(path.c_str(), &info) == 0) {
        EXPECT_NE(info.st_uid, a_->Uid()) << "left behind: " << path;
      }
    }
  }
}

}  // namespace
