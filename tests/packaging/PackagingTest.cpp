// The Debian packages, checked the way a user meets them: cpack makes them,
// dpkg-deb unpacks them into a scratch root (the machine's own folders are never
// touched), and from that root the server runs, a small host is built with
// find_package(Folio) and with pkg-config and logs in, the service unit passes
// systemd-analyze verify and the manuals read without warnings; the runtime's
// maintainer scripts run in a mount namespace of their own over a scratch
// /var/spool.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

struct Outcome {
  int code = -1;  // -1: did not start, crashed or timed out
  QString out, err;
};

// Runs a program to its end with extra environment settings.
Outcome RunProgram(const QString& program, const QStringList& args,
                   const std::map<QString, QString>& environment = {}, const QString& folder = {},
                   int timeoutMs = 300000) {
  QProcess process;
  QProcessEnvironment settings = QProcessEnvironment::systemEnvironment();
  for (const auto& [key, value] : environment) settings.insert(key, value);
  process.setProcessEnvironment(settings);
  if (!folder.isEmpty()) process.setWorkingDirectory(folder);
  process.start(program, args);
  Outcome outcome;
  if (process.waitForStarted(10000) && process.waitForFinished(timeoutMs) &&
      process.exitStatus() == QProcess::NormalExit)
    outcome.code = process.exitCode();
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(5000);
  }
  outcome.out = QString::fromUtf8(process.readAllStandardOutput());
  outcome.err = QString::fromUtf8(process.readAllStandardError());
  return outcome;
}

std::string Show(const Outcome& outcome) { return (outcome.out + outcome.err).toStdString(); }

const QString kVersion = QStringLiteral(FOLIO_VERSION "-1");
const QString kRuntime = QStringLiteral("libfolio3");

class Packages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new QTemporaryDir;
    const QString packages = folder_->filePath(QStringLiteral("packages"));
    made_ = RunProgram(QStringLiteral("cpack"), {"-G", "DEB", "-B", packages, "--config", CPACK_CONFIG});
    if (made_.code != 0) return;
    for (const QString& name : QDir(packages).entryList({"*.deb"}, QDir::Files)) {
      const QString deb = packages + "/" + name;
      const Outcome field = RunProgram("dpkg-deb", {"--field", deb, "Package"});
      debs_[field.out.trimmed()] = deb;
      RunProgram("dpkg-deb", {"-x", deb, Root()});
    }
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override { ASSERT_EQ(made_.code, 0) << Show(made_); }

  static QString Root() { return folder_->filePath(QStringLiteral("root")); }
  static QString LibraryDir() { return Root() + QStringLiteral("/usr/" FOLIO_LIBDIR); }
  // Programs of the root find the root's libraries.
  static std::map<QString, QString> RootLibraries() { return {{"LD_LIBRARY_PATH", LibraryDir()}}; }
  static QString Field(const QString& package, const char* field) {
    return RunProgram("dpkg-deb", {"--field", debs_.at(package), field}).out.trimmed();
  }

  // Starts the root's strongboxd on a free port of 127.0.0.1; its port, 0 when
  // it does not come up.
  int StartServer() {
    server_ = std::make_unique<QProcess>();
    QProcessEnvironment settings = QProcessEnvironment::systemEnvironment();
    settings.insert("LD_LIBRARY_PATH", LibraryDir());
    server_->setProcessEnvironment(settings);
    server_->start(Root() + "/usr/bin/strongboxd",
                   {"--port", "0", "--listen", "127.0.0.1", "--storage", folder_->filePath("storage")});
    QString line;
    while (server_->waitForReadyRead(10000)) {
      line += QString::fromUtf8(server_->readAllStandardOutput());
      if (line.contains('\n')) break;
    }
    const qsizetype at = line.indexOf(QStringLiteral("127.0.0.1:"));
    return at < 0 ? 0 : line.mid(at + 10).section(QLatin1Char(','), 0, 0).toInt();
  }

  void TearDown() override {
    if (server_) {
      server_->terminate();
      server_->waitForFinished(10000);
    }
  }

  // Runs a host built from the packages' files against the root's server.
  void ExpectHostLogsIn(const QString& host) {
    const int port = StartServer();
    ASSERT_NE(port, 0);
    std::map<QString, QString> environment = RootLibraries();
    environment["QT_QPA_PLATFORM"] = "offscreen";
    const Outcome run = RunProgram(host, {QString::number(port)}, environment, {}, 60000);
    EXPECT_EQ(run.code, 0) << Show(run);
    EXPECT_TRUE(run.out.contains(QStringLiteral("server connections 0\n"))) << Show(run);
    EXPECT_TRUE(run.out.contains(QStringLiteral("event 1 120\n"))) << Show(run);
  }

  static QTemporaryDir* folder_;
  static Outcome made_;
  static std::map<QString, QString> debs_;
  std::unique_ptr<QProcess> server_;
};

QTemporaryDir* Packages::folder_ = nullptr;
Outcome Packages::made_;
std::map<QString, QString> Packages::debs_;

TEST_F(Packages, EachPackageHoldsItsFilesAndNamesWhatItNeeds) {
  struct Case {
    QString package;
    QStringList files;
    QStringList depends;
    QStringList without = {};  // what its Depends must not name
  };
  const QString lib = QStringLiteral("usr/" FOLIO_LIBDIR "/");
  const Case cases[] = {
      {kRuntime,
       {lib + "libend.so.3", lib + "libend.so." FOLIO_VERSION, lib + "libstrongbox.so.3",
        "usr/lib/cups/backend/vellum", "usr/share/ppd/folio/vellum.ppd"},
       {"libqt6widgets6", "libjpeg62-turbo", "liblzo2-2", "libssl3", "fonts-wqy-zenhei", "qt6-qpa-plugins",
        "libqt6svg6"}},
      {"libfolio-dev",
       {"usr/include/folio/folio.h", "usr/include/folio/folio_event.h", "usr/include/strongbox/strongbox.h",
        lib + "libend.so", lib + "libstrongbox.so", lib + "cmake/Folio/FolioConfig.cmake",
        lib + "cmake/Folio/FolioConfigVersion.cmake", lib + "pkgconfig/folio-end.pc",
        lib + "pkgconfig/folio-strongbox.pc"},
       {kRuntime + " (= " + kVersion + ")", "qt6-base-dev"}},
      {"strongboxd",
       {"usr/bin/strongboxd", "usr/bin/strongbox-token", "usr/lib/systemd/system/strongboxd.service",
        "etc/default/strongboxd", "usr/share/man/man1/strongboxd.1.gz", "usr/share/man/man1/strongbox-token.1.gz"},
       // The server and the token tool load no Qt and none of the window's libraries.
       {"libc6", "libstdc++6", "libssl3"},
       {"qt6", kRuntime}},
      {"folio-tools",
       {"usr/bin/podium", "usr/bin/folio-host", "usr/bin/pgx", "usr/share/man/man1/pgx.1.gz",
        "usr/share/applications/podium.desktop", "usr/share/icons/hicolor/scalable/apps/podium.svg"},
       {kRuntime + " (= " + kVersion + ")", "libqt6widgets6", "libqt6svg6"}},
      {"folio-web",
       {"usr/bin/folio-web", "usr/share/folio-web/www/index.html", "usr/share/folio-web/www/viewer.js",
        "usr/share/folio-web/www/drawing.js", "usr/lib/systemd/system/folio-web.service", "etc/default/folio-web",
        "usr/share/man/man1/folio-web.1.gz"},
       {"libwebsockets17", "libpng16-16", "libqt6core6"}},
  };
  ASSERT_EQ(debs_.size(), std::size(cases));
  for (const Case& c : cases) {
    ASSERT_EQ(debs_.count(c.package), 1u) << c.package.toStdString();
    const QString contents = RunProgram("dpkg-deb", {"--contents", debs_.at(c.package)}).out;
    for (const QString& file : c.files)
      EXPECT_TRUE(contents.contains(" ./" + file)) << c.package.toStdString() << ": " << file.toStdString();
    const QString depends = Field(c.package, "Depends");
    for (const QString& need : c.depends)
      EXPECT_TRUE(depends.contains(need)) << c.package.toStdString() << " Depends: " << depends.toStdString();
    for (const QString& never : c.without)
      EXPECT_FALSE(depends.contains(never)) << c.package.toStdString() << " Depends: " << depends.toStdString();
    EXPECT_EQ(Field(c.package, "Version"), kVersion);
  }
  // The runtime package tells later packages how to depend on its libraries, and
  // the server's options survive upgrades.
  EXPECT_TRUE(RunProgram("dpkg-deb", {"--info", debs_.at(kRuntime), "shlibs"}).out.contains("libend 3 " + kRuntime));
  EXPECT_EQ(RunProgram("dpkg-deb", {"--info", debs_.at("strongboxd"), "conffiles"}).out.trimmed(),
            QStringLiteral("/etc/default/strongboxd"));
  EXPECT_EQ(RunProgram("dpkg-deb", {"--info", debs_.at("folio-web"), "conffiles"}).out.trimmed(),
            QStringLiteral("/etc/default/folio-web"));
  // The gateway is a server: no windows, no Qt Gui.
  EXPECT_FALSE(Field("folio-web", "Depends").contains("libqt6gui6"));
  // Only root may run the printer's driver, so CUPS runs it as root.
  EXPECT_TRUE(RunProgram("dpkg-deb", {"--contents", debs_.at(kRuntime)})
                  .out.contains(QRegularExpression("-rwx------ root/root +[0-9]+ [-0-9: ]+\\./usr/lib/cups/backend/vellum\n")));
}

TEST_F(Packages, TheRuntimeMakesThePrinterSpoolFolders) {
  const QString control = folder_->filePath(QStringLiteral("runtime-control"));
  const Outcome extract = RunProgram("dpkg-deb", {"--control", debs_.at(kRuntime), control});
  ASSERT_EQ(extract.code, 0) << Show(extract);
  // The scripts run as dpkg runs them, but /var/spool is a private tmpfs and
  // ldconfig only notes that it was called (the machine's cache stays as it is).
  if (RunProgram("unshare", {"--mount", "true"}).code != 0)
    GTEST_SKIP() << "running the maintainer scripts needs a mount namespace (root)";
  const QString bin = folder_->filePath(QStringLiteral("script-bin"));
  const QString calls = folder_->filePath(QStringLiteral("ldconfig-calls"));
  ASSERT_TRUE(QDir().mkpath(bin));
  {
    QFile ldconfig(bin + "/ldconfig");
    ASSERT_TRUE(ldconfig.open(QIODevice::WriteOnly));
    ldconfig.write(QStringLiteral("#!/bin/sh\necho \"ldconfig $*\" >> %1\n").arg(calls).toUtf8());
    ldconfig.setPermissions(ldconfig.permissions() | QFileDevice::ExeOwner);
  }
  // A strict umask must not narrow the folders; an upgrade and a removal keep a
  // user's job folder, a purge takes everything away. An upgrade from the shared
  // layout of earlier versions (everyone could write, sticky) empties both
  // folders and replaces a settings file that is not root's.
  const QString script = QStringLiteral(
      "set -e; mount -t tmpfs scratch /var/spool; umask 077; export PATH=%1:$PATH\n"
      "sh %2/postinst configure\n"
      "stat -c '%a %U %n' /var/spool/vellum /var/spool/vellum/pages /var/spool/vellum/VellumDriver.ini\n"
      "cat /var/spool/vellum/VellumDriver.ini\n"
      "mkdir -p /var/spool/vellum/pages/nobody/7 && touch /var/spool/vellum/pages/nobody/7/vl983.1\n"
      "sh %2/postinst configure\n"
      "sh %2/postrm remove\n"
      "ls -R /var/spool/vellum/pages\n"
      "sh %2/postrm purge\n"
      "ls -A /var/spool\n"
      "mkdir -p -m 1777 /var/spool/vellum/pages && chmod 1777 /var/spool/vellum\n"
      "touch /var/spool/vellum/pages/vl983.1 /var/spool/vellum/planted && mkdir /var/spool/vellum/pages/nobody\n"
      "chown nobody /var/spool/vellum/pages/nobody && ln -s /var/spool/vellum/planted /var/spool/vellum/VellumDriver.ini\n"
      "sh %2/postinst configure\n"
      "stat -c '%a %U %F %n' /var/spool/vellum /var/spool/vellum/pages /var/spool/vellum/VellumDriver.ini\n"
      "ls -A /var/spool/vellum /var/spool/vellum/pages\n").arg(bin, control);
  const Outcome run = RunProgram("unshare", {"--mount", "sh", "-c", script});
  EXPECT_EQ(run.code, 0) << Show(run);
  EXPECT_EQ(run.out, QStringLiteral("755 root /var/spool/vellum\n755 root /var/spool/vellum/pages\n"
                                    "644 root /var/spool/vellum/VellumDriver.ini\n"
                                    "[KX]\npath=\"/var/spool/vellum/pages/\"\n"
                                    "/var/spool/vellum/pages:\nnobody\n\n/var/spool/vellum/pages/nobody:\n7\n\n"
                                    "/var/spool/vellum/pages/nobody/7:\nvl983.1\n"
                                    "755 root directory /var/spool/vellum\n755 root directory /var/spool/vellum/pages\n"
                                    "644 root regular file /var/spool/vellum/VellumDriver.ini\n"
                                    "/var/spool/vellum:\nVellumDriver.ini\npages\n\n/var/spool/vellum/pages:\n"))
      << Show(run);
  QFile called(calls);
  ASSERT_TRUE(called.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(called.readAll()), QStringLiteral("ldconfig \nldconfig \nldconfig \nldconfig \n"));
}

TEST_F(Packages, TheServerRunsFromTheRoot) {
  const Outcome help = RunProgram(Root() + "/usr/bin/strongboxd", {"--help"}, RootLibraries());
  EXPECT_EQ(help.code, 0) << Show(help);
  EXPECT_TRUE(help.out.startsWith(QStringLiteral("usage: strongboxd "))) << Show(help);
  const Outcome version = RunProgram(Root() + "/usr/bin/strongboxd", {"--version"}, RootLibraries());
  EXPECT_EQ(version.out, QStringLiteral("strongboxd " FOLIO_VERSION "\n")) << Show(version);
  EXPECT_NE(StartServer(), 0);
}

TEST_F(Packages, AHostBuiltWithFindPackageLogsIn) {
  const QString build = folder_->filePath(QStringLiteral("host-cmake"));
  const Outcome configure =
      RunProgram("cmake", {"-S", HOST_SOURCE_DIR, "-B", build, "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + Root() + "/usr",
                           "-DCMAKE_BUILD_TYPE=Release"});
  ASSERT_EQ(configure.code, 0) << Show(configure);
  const Outcome compile = RunProgram("cmake", {"--build", build});
  ASSERT_EQ(compile.code, 0) << Show(compile);
  ExpectHostLogsIn(build + "/host");
}

TEST_F(Packages, AHostBuiltWithPkgConfigLogsIn) {
  const std::map<QString, QString> search = {{"PKG_CONFIG_PATH", LibraryDir() + "/pkgconfig"}};
  const Outcome flags =
      RunProgram("pkg-config", {"--cflags", "--libs", "folio-end", "folio-strongbox"}, search);
  ASSERT_EQ(flags.code, 0) << Show(flags);
  EXPECT_TRUE(flags.out.contains(QStringLiteral("/include/folio"))) << Show(flags);
  const QString host = folder_->filePath(QStringLiteral("host-pkg-config"));
  QStringList args = {"-std=c++17", "-fPIC", HOST_SOURCE_DIR "/main.cpp", "-o", host};
  args += flags.out.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  const Outcome compile = RunProgram("c++", args);
  ASSERT_EQ(compile.code, 0) << Show(compile);
  ExpectHostLogsIn(host);
}

TEST_F(Packages, TheServiceUnitsPassSystemdAnalyzeVerify) {
  // The machine's own units join the root, as on a system with systemd, so that
  // the units' dependencies are checked too; their manuals are looked up in the root.
  const QString units = Root() + "/usr/lib/systemd/system";
  for (const QString& unit : QDir("/usr/lib/systemd/system").entryList(QDir::Files | QDir::NoDotAndDotDot))
    if (unit != "strongboxd.service" && unit != "folio-web.service")
      QFile::copy("/usr/lib/systemd/system/" + unit, units + "/" + unit);
  for (const char* unit : {"strongboxd.service", "folio-web.service"}) {
    const Outcome verify = RunProgram("systemd-analyze",
                                      {"verify", "--root=" + Root(), QString("/usr/lib/systemd/system/") + unit},
                                      {{"MANPATH", Root() + "/usr/share/man"}});
    EXPECT_EQ(verify.code, 0) << unit << Show(verify);
    EXPECT_EQ(verify.out + verify.err, QString()) << unit << Show(verify);
  }
}

TEST_F(Packages, TheWebGatewayRunsFromTheRootWithItsViewer) {
  const Outcome help = RunProgram(Root() + "/usr/bin/folio-web", {"--help"}, RootLibraries());
  EXPECT_EQ(help.code, 0) << Show(help);
  EXPECT_TRUE(help.out.startsWith(QStringLiteral("usage: folio-web "))) << Show(help);
  // Without --www it finds the viewer's files installed beside it.
  QProcess gateway;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : RootLibraries()) environment.insert(name, value);
  gateway.setProcessEnvironment(environment);
  gateway.start(Root() + "/usr/bin/folio-web", {"--server", "127.0.0.1:9", "--listen", "127.0.0.1", "--port", "0"});
  ASSERT_TRUE(gateway.waitForReadyRead(10000)) << gateway.readAllStandardError().toStdString();
  const QString line = QString::fromUtf8(gateway.readLine());
  EXPECT_TRUE(line.startsWith(QStringLiteral("folio-web: listening on port "))) << line.toStdString();
  gateway.terminate();
  EXPECT_TRUE(gateway.waitForFinished(10000));
  EXPECT_EQ(gateway.exitCode(), 0);
}

TEST_F(Packages, TheManualsReadWithoutWarnings) {
  for (const char* page : {"strongboxd", "pgx", "folio-web"}) {
    const Outcome read = RunProgram("man", {"--warnings", "-l", Root() + "/usr/share/man/man1/" + page + ".1.gz"},
                             {{"MANWIDTH", "80"}});
    EXPECT_EQ(read.code, 0) << page << Show(read);
    EXPECT_EQ(read.err, QString()) << page << Show(read);
    EXPECT_TRUE(read.out.contains(QStringLiteral("SYNOPSIS"))) << page;
  }
}

}  // namespace
