// podium: the demo host of the document window. Asks for the classroom server,
// logs in, and shows the document window in an 800 x 600 window.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "PodiumDlg.h"
#include "PodiumLogic.h"
#include "ScriptPlayer.h"

int main(int argc, char** argv) {
  podium::Options options;
  if (const std::optional<int> done = podium::ParseOptions(argc, argv, &options)) return *done;
  podium::ScriptPlayer script;
  if (!options.script.empty() && !script.Load(options.script)) {
    std::fprintf(stderr, "podium: cannot read the script %s\n", options.script.c_str());
    return 1;
  }

  // The document window reads its account line from the environment.
  if (!options.account.empty()) setenv("FOLIO_ACCOUNT", options.account.c_str(), 1);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("podium"));
  PodiumDlg dialog(options, options.script.empty() ? nullptr : &script);
  if (options.login) QMetaObject::invokeMethod(&dialog, [&dialog] { dialog.OnLogin(); }, Qt::QueuedConnection);
  dialog.exec();
  return 0;
}
