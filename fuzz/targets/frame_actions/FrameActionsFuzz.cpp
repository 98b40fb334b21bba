// Received action records and document announcements handled by the document
// window: the input is a run of records, each a u16 length followed by that many
// bytes. An action record is routed by the frame to a main view showing a small
// container and to the tabs the records make. A length with its top bit set
// (0x8000 | n) marks a session packet instead: its first byte is the type, 0xA0
// (base URL: the next byte picks one of kBases) or 0xAB (the rest is an
// announcement; "%p" in it stands for the session's port). The session's server is
// 127.0.0.1 at a port where nothing listens, so the downloads that announcements
// start end at once without leaving this computer.
#include <QApplication>
#include <QDir>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "coding/LittleEndian.h"
#include "documents/PageContainer.h"
#include "embedding/FolioModule.h"
#include "embedding/DocumentFrame.h"
#include "platform/Dialogs.h"
#include "protocol/Packet.h"
#include "viewer/PageView.h"

namespace {

std::string lesson;
unsigned closedPort = 0;  // bound, never listening: connections are refused

int32_t Discard(int32_t, int32_t, const uint8_t*, int32_t) { return 0; }

// Base URLs a packet may choose; "%p" is the session's port. No other host than
// the loopback ones: nothing here may look a name up.
const char* const kBases[] = {
    nullptr,  // the one-byte form: the session's own endpoint
    "",       // empty
    "/home/user",
    "http://127.0.0.1:%p/docs",
    "http://127.0.0.2:%p",
    "ftp://127.0.0.1/",
};

std::string WithPort(std::string text) {
  for (size_t at = text.find("%p"); at != std::string::npos; at = text.find("%p", at))
    text.replace(at, 2, std::to_string(closedPort));
  return text;
}

// The frame with its packet dispatch reachable.
class FuzzFrame : public DocumentFrame {
 public:
  using DocumentFrame::DocumentFrame;
  void Receive(uint8_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> packet(protocol::kPacketHeaderSize + payload.size());
    protocol::EncodePacketHeader(packet.data(), type, static_cast<uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), packet.begin() + protocol::kPacketHeaderSize);
    OnPacket(&Session(), packet.data(), static_cast<int>(packet.size()));
  }
};

void ReceivePacket(FuzzFrame& frame, const uint8_t* data, size_t length) {
  if (length == 0) return;
  if (data[0] == protocol::kBaseUrl) {
    const char* base = kBases[(length > 1 ? data[1] : 0) % std::size(kBases)];
    if (!base) return frame.Receive(protocol::kBaseUrl, {0});
    const std::string text = WithPort(base);
    std::vector<uint8_t> payload(text.begin(), text.end());
    payload.push_back(0);
    payload.push_back(0);
    frame.Receive(protocol::kBaseUrl, payload);
  } else if (data[0] == protocol::kAnnouncement) {
    const std::string text = WithPort(std::string(reinterpret_cast<const char*>(data + 1), length - 1));
    frame.Receive(protocol::kAnnouncement, std::vector<uint8_t>(text.begin(), text.end()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication app(*argc, *argv);
  // Nothing may wait for a person.
  platform::SetDialogResponder([](const platform::DialogRequest&) { return platform::DialogAnswer{platform::IDNO, {}}; });
  folio::SetSendCallback(&Discard);
  lesson = QDir::tempPath().toStdString() + "/fuzz_frame_actions_" + std::to_string(getpid()) + ".pgx";
  documents::PageContainer container;
  container.Begin(lesson);
  imaging::Bitmap page;
  page.Allocate(120, 90, 24);
  for (int i = 0; i < 3; ++i) container.AppendPage(page);
  container.Finish();
  std::atexit([] { std::remove(lesson.c_str()); });
  const int reserved = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (reserved >= 0 && ::bind(reserved, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(reserved, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    closedPort = ntohs(address.sin_port);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QWidget host;
  host.resize(320, 240);
  auto frame = std::make_unique<FuzzFrame>(&host);
  frame->setGeometry(0, 0, 320, 240);
  folio::SetCurrentFrame(frame.get());
  frame->SendMessage(8955, 222, 0);
  if (closedPort != 0) frame->Connect("127.0.0.1", static_cast<int>(closedPort));
  frame->MainView()->OpenContainer(lesson);
  frame->OpenDocument(5, nullptr);  // a blank tab
  frame->ApplyAction(data, static_cast<int>(size));
  size_t at = 0;
  while (at + 2 <= size) {
    const uint16_t head = coding::DecodeU16(data + at);
    const size_t length = std::min<size_t>(head & 0x7FFF, size - at - 2);
    if (head & 0x8000) ReceivePacket(*frame, data + at + 2, length);
    else frame->ApplyAction(data + at + 2, static_cast<int>(length));
    at += 2 + length;
  }
  frame->ApplyAction(nullptr, 0);
  folio::SetCurrentFrame(nullptr);
  return 0;
}
