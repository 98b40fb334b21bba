// The program's icon (resource podium.svg), for its windows and the about box.
#pragma once

#include <QIcon>

namespace podium {
QIcon Icon();
}
