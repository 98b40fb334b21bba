// main() of every test program: a QApplication on the offscreen platform (unless
// the environment names another), then GoogleTest. Widgets, fonts and event loops
// need the application, so every test program gets one and none has its own main().
#include <QApplication>
#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
