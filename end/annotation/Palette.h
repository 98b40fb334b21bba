// The 16-colour palette offered as pen and as fill colours, and the "Empty" rule.
// Entry i is command commands::kPaletteFirst + i of the colour palette and
// commands::kFillMenuFirst + i of the fill menu.
#pragma once

#include <array>
#include <cstdint>

inline constexpr uint32_t kDefaultPenColor = 0x000000FF;   // red
inline constexpr uint32_t kDefaultFillColor = 0xFFFFFFFF;  // no fill
inline constexpr uint32_t kEmptyPaletteValue = 0x00C0C0C0;
// The highlighter's colour when the pen colour is black.
inline constexpr uint32_t kHighlightYellow = 0x0000FFFF;

inline constexpr int kPaletteSize = 16;
// The silver entry, which as a fill colour stands for no fill.
inline constexpr int kEmptyPaletteEntry = 3;

struct PaletteEntry {
  const char* penText;
  const char* fillText;
  uint32_t value;  // 0x00BBGGRR
};

extern const std::array<PaletteEntry, kPaletteSize> kPalette;

// The value of a palette colour taken as a pen colour.
uint32_t PenColorFromPalette(int entry);
// The value of a palette colour taken as a fill colour: silver stands for no fill.
uint32_t FillColorFromPalette(int entry);
uint32_t FillColorFromValue(uint32_t value);
// Whether a menu entry carries the check mark for the current colour.
bool PenEntryChecked(int entry, uint32_t current);
bool FillEntryChecked(int entry, uint32_t current);
// The entry of a pen or fill command, or -1.
int PenEntryOfCommand(unsigned command);
int FillEntryOfCommand(unsigned command);
