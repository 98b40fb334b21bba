// A nested message loop: Run() pumps events until End() is called, as a modal
// dialog or a mouse-capture gesture does.
#pragma once

#include <QEventLoop>

namespace platform {

class ModalLoop {
 public:
  // Runs until End(); returns the code given to End().
  int Run() {
    running_ = true;
    const int code = loop_.exec(QEventLoop::DialogExec);
    running_ = false;
    return code;
  }
  void End(int code) {
    if (running_) loop_.exit(code);
  }
  bool IsRunning() const { return running_; }

 private:
  QEventLoop loop_;
  bool running_ = false;
};

}  // namespace platform
