// How the pointer mark looks: a red arrow with a thin black outline, drawn at its
// own size from the mark's top left corner (units are device pixels). Every surface
// draws this one arrow: as pixels on the screen, as a path in a PDF.
#pragma once

#include <QPointF>
#include <array>
#include <cstdint>

namespace drawing {

inline constexpr std::array<QPointF, 7> kPointerArrow = {
    QPointF{2, 2}, QPointF{2, 26}, QPointF{8.5, 20}, QPointF{13, 30}, QPointF{17.5, 28}, QPointF{13, 18.5},
    QPointF{22, 18.5}};
inline constexpr uint32_t kPointerArrowFill = 0x002020FF;  // 0x00BBGGRR
inline constexpr uint32_t kPointerArrowOutline = 0x00000000;
inline constexpr double kPointerArrowOutlineWidth = 1.5;

}  // namespace drawing
