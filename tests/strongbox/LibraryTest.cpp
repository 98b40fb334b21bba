// libstrongbox.so as another host program loads it: the five exports, called
// from any thread of a program that runs no event loop of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "ServerProcess.h"
#include "TestPeer.h"
#include "strongbox.h"

namespace strongbox::test {
namespace {

namespace fs = std::filesystem;

size_t ThreadsOfThisProcess() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

std::unique_ptr<TestPeer> Member(int port, uint16_t room) {
  auto peer = std::make_unique<TestPeer>();
  EXPECT_TRUE(peer->Connect(port));
  EXPECT_NE(peer->Join(room), 0u);
  return peer;
}

TEST(LibraryExports, AHostWithoutAnEventLoopDrivesTheServerFromAnyThread) {
  char pattern[] = "/tmp/strongbox-library-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string storage = std::string(pattern) + "/storage";
  ::setenv(STRONGBOX_ENV_STORAGE, storage.c_str(), 1);
  ::setenv(STRONGBOX_ENV_LISTEN_ADDRESS, "127.0.0.1", 1);

  // Nothing runs before the first start.
  EXPECT_EQ(Sbx_Count(), 0);
  EXPECT_EQ(Sbx_StopServer(1), 0);
  Sbx_Close();
  const size_t threads = ThreadsOfThisProcess();
  const int port = FreeLoopbackPort();
  ASSERT_EQ(Sbx_StartServer(port, 1), 1);
  EXPECT_EQ(ThreadsOfThisProcess(), threads + 1) << "the server runs on one thread of its own";
  EXPECT_TRUE(fs::is_directory(storage));

  auto a = Member(port, 1);
  auto b = Member(port, 1);
  const Bytes action = Wrap(0x6F, ActionBody(5, 1, 120, Bytes(8, 1)));
  a->SendBytes(action);
  auto relayed = b->Read();
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->whole, action);
  EXPECT_EQ(Sbx_Count(), 2);

  // Another thread of the host: a second room, on the first port.
  std::thread other([] {
    EXPECT_EQ(Sbx_StartServer(FreeLoopbackPort(), 2), 1);
    EXPECT_EQ(Sbx_Count(), 2);
  });
  other.join();
  auto c = Member(port, 2);
  EXPECT_EQ(Sbx_StopServer(2), 1);
  EXPECT_TRUE(c->ReadUntilClosed(nullptr));
  EXPECT_EQ(Sbx_StopServer(2), 0);
  Sbx_InitApp();
  EXPECT_EQ(Sbx_Count(), 2) << "InitApp touches no connection";

  Sbx_Close();
  EXPECT_TRUE(a->ReadUntilClosed(nullptr));
  EXPECT_TRUE(b->ReadUntilClosed(nullptr));
  EXPECT_EQ(Sbx_Count(), 0);
  TestPeer refused;
  EXPECT_FALSE(refused.Connect(port)) << "still listening after Sbx_Close";

  // Started again, it listens again, still on its one thread.
  ASSERT_EQ(Sbx_StartServer(port, 1), 1);
  auto again = Member(port, 1);
  EXPECT_EQ(Sbx_Count(), 1);
  EXPECT_EQ(ThreadsOfThisProcess(), threads + 1);
  Sbx_Close();
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace strongbox::test
