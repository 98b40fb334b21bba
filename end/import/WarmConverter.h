// WarmConverter: one LibreOffice per window process kept running behind a UNO
// pipe, so that converting an office document does not wait for LibreOffice to
// start. It is started in the background when the open dialog is first shown,
// and at the latest by the first conversion; the helper folio-convert prints each
// document through it, one at a time (a lock file). A LibreOffice that crashed is
// started again for the next conversion; one that a conversion gave up on (it
// hung) is killed and started again at once; one left idle for
// kWarmConverterIdleMs ends. FOLIO_WARM_CONVERTER=0 turns all of it off: every
// conversion then starts a LibreOffice of its own, as before.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>

#include "import/PrintHandler.h"

namespace import {

inline constexpr int kWarmConverterIdleMs = 10 * 60 * 1000;

// False when FOLIO_WARM_CONVERTER is "0".
bool WarmConverterEnabled();

// The folio-convert program: installed beside the library in folio/, else the
// one of the source tree this was built from; empty when neither exists.
std::string ConverterHelperPath();

class WarmConverter : public QObject {
 public:
  // The process's converter (made on first use, owned by the application object).
  static WarmConverter& Instance();

  // Starts LibreOffice unless it runs (or the converter is turned off or cannot
  // work here); returns at once.
  void StartInBackground();
  // For a conversion about to start: the running office (started when not), or
  // nothing when the warm path cannot be used (then the cold one is).
  std::optional<WarmOffice> Ready();
  // The conversion that used it was given up: the office may hang over the
  // document, so it is killed and started afresh.
  void Abandon();
  // Ends the office: at once (killed), or asked first.
  void Stop(bool now);

  bool Running() const;
  // Goes up each time the office ends by itself (crashed, killed): a conversion
  // that started in one life is lost in the next.
  int Life() const { return life_; }
  qint64 OfficeProcessId() const;
  const std::string& PipeName() const { return pipe_; }
  // Its LibreOffice profile, in the user's cache folder.
  std::string ProfileFolder() const;

 private:
  explicit WarmConverter(QObject* parent);
  bool Start();
  void Relaunch();
  // The warm profile serves one window process at a time: a second LibreOffice on
  // it would hand its work to the first one's and end. Held while the office runs.
  bool TakeProfile();
  void ReleaseProfile();

  std::unique_ptr<QProcess> office_;
  QTimer idle_;
  std::string pipe_;
  std::string helper_;
  int life_ = 0;
  int profileLock_ = -1;
};

}  // namespace import
