/*
 * Returns the program's icon, loaded from the Qt resource podium.svg.
 */
#include "PodiumIcon.h"

namespace podium {

QIcon Icon() { return QIcon(QStringLiteral(":/podium/podium.svg")); }

}  // namespace podium
