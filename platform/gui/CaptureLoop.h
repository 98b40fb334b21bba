// A mouse gesture tracked in a nested loop: the window captures the mouse, and
// messages are pumped until the left button is released, the right button is
// pressed, or the capture is lost. Mouse moves and the release are handed to the
// caller with positions in the window's client coordinates; every other event is
// dispatched as usual.
#pragma once

#include <QPoint>
#include <functional>

namespace platform {

class Window;

enum class CaptureEnd { kReleased, kCancelled, kLost };

CaptureEnd TrackMouseCapture(Window* window, const std::function<void(QPoint)>& onMove,
                             const std::function<void(QPoint)>& onRelease);

}  // namespace platform
