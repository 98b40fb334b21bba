// A host of the installed libraries, built by the packaging test against the
// packages' files: makes the document window, logs in to the server whose port
// it is given and prints the user id. It links libstrongbox.so as well.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "folio.h"
#include "strongbox.h"

class Host : public QWidget {
 protected:
  bool event(QEvent* event) override {
    unsigned message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    if (!FolioReadMessage(event, &message, &wParam, &lParam)) return QWidget::event(event);
    if (message != FOLIO_HOST_EVENT) return true;
    std::printf("event %lu %ld\n", static_cast<unsigned long>(wParam), static_cast<long>(lParam));
    std::fflush(stdout);
    QApplication::exit(wParam == FOLIO_EVENT_LOGGED_IN ? 0 : 1);
    return true;
  }
};

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  QApplication app(argc, argv);
  Host host;
  if (Folio_Create(FolioRect{0, 0, 640, 480}, &host, nullptr) == nullptr) return 3;
  // No server runs in this process.
  std::printf("server connections %d\n", Sbx_Count());
  if (!Folio_Connect("127.0.0.1", std::atoi(argv[1]))) return 4;
  QTimer::singleShot(30000, [] { QApplication::exit(5); });
  const int code = app.exec();
  Folio_Clear();
  return code;
}
