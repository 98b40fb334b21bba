// podium-lesson: writes the classroom demo's sample lesson, four pages as PNG
// pictures and the same four as one PDF, into a folder.
#include <QGuiApplication>
#include <cstdio>
#include <cstring>

#include "Lesson.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fprintf(argc == 2 ? stdout : stderr, "usage: podium-lesson FOLDER\n");
    return argc == 2 ? 0 : 2;
  }
  // Fonts and painting need an application; no window is shown.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QString error;
  const QStringList written = lesson::WriteLesson(QString::fromLocal8Bit(argv[1]), &error);
  if (written.isEmpty()) {
    std::fprintf(stderr, "podium-lesson: %s\n", error.toLocal8Bit().constData());
    return 1;
  }
  for (const QString& path : written) std::printf("%s\n", path.toLocal8Bit().constData());
  return 0;
}
