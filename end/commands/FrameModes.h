// The document window's modes that the frame, its chrome and its views share:
// the participant's role, the kind of tool chosen and what the colour bar sets.
#pragma once

namespace commands {

// The values are those of folio.h's FOLIO_ROLE_PRESENTER and FOLIO_ROLE_VIEWER,
// which a host sends with message 1226.
enum class Role : int { kPresenter = 1, kViewer = 2 };

// The kind of tool chosen on the bars: none, selection, a drawing shape of the
// draw-tool palette, or text.
enum class ToolKind : int { kNone = -1, kSelect = 0, kShape = 1, kText = 2 };

// What a choice on the colour palette sets.
enum class ColourBarMode : int { kPen = 1, kFill = 2 };

}  // namespace commands
