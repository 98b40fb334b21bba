// What an operation on a document asks its view to show: the component has no
// window, so a failure comes back as the text of a message box.
#pragma once

#include <string>

namespace documents {

// A message box for the view to show; empty text: none.
struct DocumentMessage {
  std::string text;
  std::string caption;
  unsigned style = 0;  // platform::MB_* buttons and icon
  bool empty() const { return text.empty(); }
};

struct DocumentResult {
  bool ok = false;
  DocumentMessage message;
};

}  // namespace documents
