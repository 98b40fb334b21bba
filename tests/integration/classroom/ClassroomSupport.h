// What the classroom tests share: a folio-host --commands process driven line by
// line, and page containers with a pattern of their own on every page.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "documents/PageContainer.h"

namespace classroom {

// A folio-host --commands process.
class Window {
 public:
  // `account`: the login's account line (a join token); empty: the default.
  bool Start(int port, const std::string& account = "") {
    std::vector<std::string> args = {"--connect", "127.0.0.1:" + std::to_string(port), "--commands"};
    if (!account.empty()) args.insert(args.end(), {"--account", account});
    if (!child_.Start(FOLIO_HOST_PATH, args)) return false;
    // The login answer comes as a host event.
    for (int i = 0; i < 50; ++i) {
      const std::string line = child_.ReadLine(10000);
      if (line.rfind("event 1 ", 0) == 0) {
        userId_ = std::stoi(line.substr(8));
        return true;
      }
      if (line.empty() || line.rfind("event 2", 0) == 0) return false;
    }
    return false;
  }

  // Runs one command; the answer line ("ok ..." or "error ..."). Host events that
  // arrive meanwhile are skipped.
  std::string Run(const std::string& command, int timeoutMs = 15000) {
    child_.WriteLine(command);
    for (;;) {
      const std::string line = child_.ReadLine(timeoutMs);
      if (line.empty() || line.rfind("ok", 0) == 0 || line.rfind("error", 0) == 0) return line;
    }
  }

  // Runs a command and expects "ok".
  void Do(const std::string& command) { EXPECT_EQ(Run(command).substr(0, 2), "ok") << command; }

  bool WaitFor(const std::string& fields, int seconds = 10) {
    return Run("wait-for " + fields + " " + std::to_string(seconds), (seconds + 10) * 1000) == "ok";
  }

  std::map<std::string, std::string> State() {
    std::map<std::string, std::string> fields;
    const std::string line = Run("state");
    const size_t title = line.find(" title=");
    std::istringstream in(line.substr(0, title));
    for (std::string word; in >> word;)
      if (const size_t eq = word.find('='); eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
    if (title != std::string::npos) fields["title"] = line.substr(title + 7);
    return fields;
  }

  // The drawing records of the current page, without owners and ids (the copies
  // keep the drawer's).
  std::vector<std::string> Objects() {
    const std::string head = Run("objects");
    std::vector<std::string> records;
    if (head.rfind("ok ", 0) != 0) return records;
    const int count = std::stoi(head.substr(3));
    for (int i = 0; i < count; ++i) records.push_back(child_.ReadLine(5000));
    return records;
  }

  int UserId() const { return userId_; }
  void Quit() {
    Run("quit");
    child_.Stop(0, 10000);
  }

 private:
  strongbox::test::ChildProcess child_;
  int userId_ = 0;
};

// A container of `pages` pages, each with a pattern of its own.
inline bool MakeContainer(const std::string& path, int pages, uint32_t width, uint32_t height) {
  documents::PageContainer container;
  if (container.Begin(path) != documents::ContainerStatus::kOk) return false;
  for (int p = 0; p < pages; ++p) {
    imaging::Bitmap page;
    if (!page.Allocate(width, height, 24)) return false;
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* row = page.Row(y);
      for (uint32_t x = 0; x < width; ++x) {
        const bool light = ((x / 40 + y / 40 + static_cast<uint32_t>(p)) % 2) == 0;
        row[3 * x] = light ? 255 : static_cast<uint8_t>(p * 40);
        row[3 * x + 1] = light ? 255 : static_cast<uint8_t>(y * 255 / height);
        row[3 * x + 2] = light ? 255 : static_cast<uint8_t>(x * 255 / width);
      }
    }
    page.ClearRowPadding();
    if (container.AppendPage(page) != documents::ContainerStatus::kOk) return false;
  }
  return container.Finish() == documents::ContainerStatus::kOk;
}

}  // namespace classroom
