// The numbers of the document window's commands. Tool-bar buttons, menu items,
// keys and the page view's context menu all issue these, so the viewer, the
// annotation palette and the embedding share this one list.
#pragma once

namespace commands {

enum Command : unsigned {
  kOpen = 57601,
  kSave = 57604,
  kCut = 57635,    // does nothing
  kPaste = 57637,  // prints the printer test page
  kDraw = 32772,
  kFullScreen = 32773,
  kPointer = 32774,
  kText = 32775,
  kZoomIn = 32776,
  kPenColour = 32777,
  kSelect = 32779,
  kPrevPage = 32781,
  kNextPage = 32782,
  kCloseTab = 32783,
  kZoomOut = 32791,
  kOriginalSize = 32794,
  kFitHeight = 32795,
  kFitWidth = 32796,
  kFirstPage = 32799,
  kLastPage = 32800,
  kShareBar = 32812,
  kShareWindow = 32814,
  kFillColour = 32849,
  kNewBlank = 32882,
  // The drawing shapes of the draw-tool palette.
  kPencil = 32818,
  kNote = 32822,
  kHighlighter = 32823,
  kRectangle = 32824,
  kEllipse = 32825,
  kRoundRect = 32826,
  kLine = 32827,
  kErase = 32878,
  // The colour palette, kPaletteFirst + entry for each of its 16 colours: the pen
  // colour or, in the fill mode of the colour bar, the fill colour.
  kPaletteFirst = 32832,
  // The fill menu, kFillMenuFirst + entry for each of the same 16 colours.
  kFillMenuFirst = 32851,
};

}  // namespace commands
