// The little-endian helpers under their older name, for the drawing code that
// still includes them from here; new code includes coding/LittleEndian.h.
#pragma once

#include "coding/LittleEndian.h"

namespace platform {

using coding::DecodeI32;
using coding::DecodeU16;
using coding::DecodeU32;
using coding::EncodeU16;
using coding::EncodeU32;

}  // namespace platform
