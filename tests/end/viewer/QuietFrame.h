// A frame for a view under test that ignores everything the view tells it; a test
// overrides what it wants to record.
#pragma once

#include <cstdint>
#include <string>

#include "viewer/ViewFrame.h"

namespace testing_support {

struct QuietFrame : viewer::ViewFrame {
  commands::Role role = commands::Role::kPresenter;
  void ShowPageText(const std::string&) override {}
  void ShowPageInfo(int, double, int) override {}
  void SelectZoomIndex(int) override {}
  void ReportScroll(QPoint, QSize, QSize) override {}
  bool IsFullScreen() const override { return false; }
  void ToggleFullScreen(bool) override {}
  commands::Role Role() const override { return role; }
  void OnViewCommand(unsigned) override {}
  void ShareDocument(uint16_t, const std::string&) override {}
};

}  // namespace testing_support
