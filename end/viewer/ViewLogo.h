// The picture an idle document window shows: our own logo, drawn here.
#pragma once

#include <QImage>

namespace viewer {

// The logo as a 640 × 480 picture.
QImage DrawLogo();

}  // namespace viewer
