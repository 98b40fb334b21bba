// The real library in a real host process: folio-host against a scripted server.
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include "ScriptedPeer.h"
#include "TestSupport.h"
#include "coding/LittleEndian.h"

using testing_support::ScriptedPeer;
using testing_support::WaitUntil;
using namespace std::chrono_literals;

namespace {

// Starts FOLIO_HOST_PATH with the given arguments as soon as it is constructed, and collects what
// the host writes to stdout.
class HostProcess {
 public:
  explicit HostProcess(const QStringList& arguments) {
    process_.setProgram(FOLIO_HOST_PATH);
    process_.setArguments(arguments);
    process_.start();
  }
  // A host that is still running is killed, with up to 5 s allowed for it to finish, so a failed
  // test leaves no process behind.
  ~HostProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  // Waits (processing events) until the host printed `line`.
  bool WaitForLine(const QString& line) {
    return WaitUntil([&] {
      // Output builds up across calls, so a line read during an earlier wait still counts later;
      // splitting on '\n' matches whole lines only.
      output_ += process_.readAllStandardOutput();
      return output_.split('\n').contains(line);
    });
  }
  // Returns false if the host still runs after 10 s. Otherwise it stores the exit code, or -1 when
  // the process did not exit normally, so a crash never passes as 0.
  bool WaitForExit(int* code) {
    if (!WaitUntil([&] { return process_.state() == QProcess::NotRunning; }, 10s)) return false;
    output_ += process_.readAllStandardOutput();
    *code = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    return true;
  }
  QString Output() const { return output_; }
  // Reads whatever stderr holds at that moment, which consumes it.
  QString Errors() { return process_.readAllStandardError(); }

 private:
  QProcess process_;
  QString output_;
};

}  // namespace

TEST(FolioHost, LogsInSendsTheActionAndStopsWhenDisconnected) {
  ScriptedPeer server;
  // The hex argument is the payload the host sends after login; the test checks that the same ten
  // bytes come back in a 0x6F packet.
  HostProcess host({"--connect", QString("127.0.0.1:%1").arg(server.Port()), "--send-after-login",
                    "07000100070002000300", "--exit-after", "20"});
  ASSERT_TRUE(server.Accept(10s));
  auto login = server.ReadPacket();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->type, 0x64);
  ASSERT_TRUE(server.WritePacket(0x6A, testing_support::LoginReplyPayload(7, 0)));
  // Waiting for this line makes sure the host has handled the login reply before the action packet
  // is read.
  ASSERT_TRUE(host.WaitForLine("event 1 7")) << host.Output().toStdString();

  auto action = server.ReadPacket();
  ASSERT_TRUE(action);
  EXPECT_EQ(action->type, 0x6F);
  EXPECT_EQ(action->payload, (std::vector<uint8_t>{7, 0, 1, 0, 7, 0, 2, 0, 3, 0}));

  // After the close, the host must print one more event line and then exit with code 0, well
  // within the 20 s limit.
  server.CloseConnection();
  ASSERT_TRUE(host.WaitForLine("event 3 0"));
  int code = -1;
  ASSERT_TRUE(host.WaitForExit(&code));
  EXPECT_EQ(code, 0);
}

TEST(FolioHost, RefusedLoginIsPrintedAndEndsTheHost) {
  ScriptedPeer server;
  HostProcess host({"--connect", QString("127.0.0.1:%1").arg(server.Port()), "--exit-after", "20"});
  ASSERT_TRUE(server.Accept(10s));
  ASSERT_TRUE(server.ReadPacket());
  ASSERT_TRUE(server.WritePacket(0x6A, testing_support::LoginReplyPayload(0, 3)));
  int code = -1;
  ASSERT_TRUE(host.WaitForExit(&code));
  EXPECT_EQ(code, 0);
  // Output is compared whole, so the refusal must be the only line printed.
  EXPECT_EQ(host.Output(), "event 2 3\n");
}

TEST(FolioHost, ExitsAfterTheGivenTime) {
  ScriptedPeer server;  // accepts (by the kernel) but never answers
  // With no login reply ever sent, only the 0.3 s limit ends the host: it must exit with 0 and
  // print nothing.
  HostProcess host({"--connect", QString("127.0.0.1:%1").arg(server.Port()), "--exit-after", "0.3"});
  int code = -1;
  ASSERT_TRUE(host.WaitForExit(&code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(host.Output(), "");
}

TEST(FolioHost, BadArgumentsGiveUsageAndExitTwo) {
  // Each case must exit with 2 and print the usage text on stderr; the cases range from no
  // arguments through malformed values and an unknown option to a missing value.
  const QStringList cases[] = {
      {},
      {"--connect", "nohost"},
      {"--connect", "127.0.0.1:0"},
      {"--connect", "127.0.0.1:9100", "--send-after-login", "abc"},
      {"--connect", "127.0.0.1:9100", "--exit-after", "soon"},
      {"--connect", "127.0.0.1:9100", "--frobnicate", "1"},
      {"--connect"},
  };
  for (const QStringList& arguments : cases) {
    HostProcess host(arguments);
    int code = -1;
    ASSERT_TRUE(host.WaitForExit(&code));
    EXPECT_EQ(code, 2) << arguments.join(' ').toStdString();
    EXPECT_TRUE(host.Errors().contains("usage: folio-host"));
  }
}

TEST(LibraryInterface, ExportsExactlyTheFourEmbeddingFunctions) {
  QProcess nm;
  // nm lists only the dynamic symbols the library defines, one per line as address, type and name.
  nm.start("nm", {"-D", "--defined-only", LIBEND_PATH});
  ASSERT_TRUE(nm.waitForFinished(10000));
  QStringList symbols;
  for (const QString& line : QString(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
    // Linker-made markers (_edata, _end, __bss_start) are not ours.
    if (fields.size() == 3 && !fields[2].startsWith('_')) symbols << fields[2];
  }
  // Sorting makes the comparison independent of the order nm prints in.
  symbols.sort();
  EXPECT_EQ(symbols, QStringList({"Folio_Clear", "Folio_Connect", "Folio_Create", "Folio_OpenFile"}));
}
