// A real strongboxd on 127.0.0.1 with a storage folder of its own, and raw
// protocol clients for it, for the integration tests.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "TestPeer.h"

namespace strongbox::test {

namespace fs = std::filesystem;

class StrongboxdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/strongboxd-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    storage_ = root_ + "/storage/";
  }
  void TearDown() override {
    if (server_) {
      ExitResult result = server_->Stop(SIGTERM);
      EXPECT_TRUE(result.exited);
      EXPECT_EQ(result.status, 0) << result.err;
    }
    fs::remove_all(root_);
  }

  // `openFiles` > 0 limits the server's descriptors.
  void StartServer(std::vector<std::string> args, int openFiles = 0) {
    args.insert(args.end(), {"--storage", storage_});
    server_ = std::make_unique<ServerProcess>();
    ASSERT_TRUE(server_->Start(args, openFiles)) << "strongboxd did not start";
  }

  std::unique_ptr<TestPeer> Peer(int receiveBuffer = 0) {
    auto peer = std::make_unique<TestPeer>();
    EXPECT_TRUE(peer->Connect(server_->port(), receiveBuffer));
    return peer;
  }

  // Uploads `content` over a transfer connection linked to `member`; returns the
  // server name from the server's acknowledgement.
  std::string Upload(uint16_t room, uint32_t member, uint32_t owner, uint32_t view, const std::string& name,
                     const std::string& content, uint64_t linkKey = 0) {
    auto transfer = Peer();
    transfer->Send(0x77, LinkBody(room, member, linkKey));
    transfer->Send(0x7B, UploadBody(owner, view, static_cast<uint32_t>(content.size()), name));
    for (size_t at = 0; at < content.size(); at += 4096) {
      const size_t n = std::min<size_t>(4096, content.size() - at);
      transfer->Send(0x7C, Bytes(content.begin() + static_cast<long>(at), content.begin() + static_cast<long>(at + n)));
    }
    transfer->Send(0x7D, {});
    auto ack = transfer->Read();
    auto done = transfer->Read();
    EXPECT_TRUE(ack && ack->type == 0x7B);
    EXPECT_TRUE(done && done->whole == Wrap(0x7D, {}));
    return ack ? TextAt(ack->body, 12) : std::string();
  }

  // A raw download as the document window makes it; what arrived before the close.
  std::string Download(uint32_t size, const std::string& path, bool* closed = nullptr) {
    auto peer = Peer();
    peer->Send(0x4D, DownloadBody(size, path));
    std::string data;
    const bool wasClosed = peer->ReadUntilClosed(&data, 10000);
    if (closed) *closed = wasClosed;
    EXPECT_TRUE(wasClosed) << "the download connection stayed open";
    return data;
  }

  std::string root_, storage_;
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace strongbox::test
