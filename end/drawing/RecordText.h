// One drawing record as a line of text:
//   PAGE KIND X1 Y1 X2 Y2 0xPEN 0xFILL OWNER ID TAIL [POINTS | TEXT]
// with the number of points of a stroke, or the text (control bytes escaped) of a
// text record. Used by `pgx skt` and by the document window's automation.
#pragma once

#include <string>

#include "drawing/DrawRecord.h"

namespace drawing {

std::string RecordLine(int page, const DrawRecord& record);

}  // namespace drawing
