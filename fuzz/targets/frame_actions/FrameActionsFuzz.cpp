// Received action records applied by the document window: the input is a run of
// records, each a u16 length followed by that many bytes, routed by the frame to a
// main view showing a small container and to the tabs the records make.
#include <QApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "documents/PageContainer.h"
#include "embedding/FolioModule.h"
#include "embedding/DocumentFrame.h"
#include "platform/Coding.h"
#include "platform/Dialogs.h"
#include "viewer/PageView.h"

namespace {

std::string lesson;

int32_t Discard(int32_t, int32_t, const uint8_t*, int32_t) { return 0; }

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
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QWidget host;
  host.resize(320, 240);
  auto frame = std::make_unique<DocumentFrame>(&host);
  frame->setGeometry(0, 0, 320, 240);
  folio::SetCurrentFrame(frame.get());
  frame->SendMessage(8955, 222, 0);
  frame->MainView()->OpenContainer(lesson);
  frame->OpenDocument(5, nullptr);  // a blank tab
  frame->ApplyAction(data, static_cast<int>(size));
  size_t at = 0;
  while (at + 2 <= size) {
    const size_t length = std::min<size_t>(platform::DecodeU16(data + at), size - at - 2);
    frame->ApplyAction(data + at + 2, static_cast<int>(length));
    at += 2 + length;
  }
  frame->ApplyAction(nullptr, 0);
  folio::SetCurrentFrame(nullptr);
  return 0;
}
