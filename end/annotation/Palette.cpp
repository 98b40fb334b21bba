/*
 * Maps palette entries and menu commands to colour values, and back, for the pen and fill menus. A
 * pen colour is the table value as it stands. A fill colour passes through FillColorFromValue, so
 * the empty value becomes kDefaultFillColor. Entries out of range fall back to the defaults,
 * commands outside their block give -1, and the check tests compare values.
 */
#include "annotation/Palette.h"

#include <cstddef>

#include "commands/CommandIds.h"

// The order of the table is the entry number, so it fixes which command each colour answers. Entry
// kEmptyPaletteEntry must keep kEmptyPaletteValue for the no-fill rule to reach it.
const std::array<PaletteEntry, kPaletteSize> kPalette = {{
    {"Black", "Black", 0x00000000},
    {"white", "White", 0x00FFFFFF},
    {"Gray", "Gray", 0x00808080},
    {"argent", "Empty", 0x00C0C0C0},
    {"wine", "Dark Red", 0x00000084},
    {"Red", "Red", 0x000000FF},
    {"olive", "olive", 0x00008284},
    {"Yellow", "Yellow", 0x0000FFFF},
    {"Green", "Green", 0x00008200},
    {"Light Green", "Light Green", 0x0000FF00},
    {"Dark Cyan", "Dark Cyan", 0x00848200},
    {"Light Blue", "Light Blue", 0x00FFFF00},
    {"Dark Blue", "Dark Blue", 0x00840000},
    {"Blue", "Blue", 0x00FF0000},
    {"purple", "purple", 0x00840084},
    {"fuchsia", "fuchsia", 0x00FF00FF},
}};

uint32_t PenColorFromPalette(int entry) {
  if (entry < 0 || entry >= kPaletteSize) return kDefaultPenColor;
  return kPalette[static_cast<std::size_t>(entry)].value;
}

uint32_t FillColorFromValue(uint32_t value) {
  // Any value equal to kEmptyPaletteValue maps to no fill, whether it came from the table or not;
  // every other value passes unchanged.
  return value == kEmptyPaletteValue ? kDefaultFillColor : value;
}

uint32_t FillColorFromPalette(int entry) {
  if (entry < 0 || entry >= kPaletteSize) return kDefaultFillColor;
  return FillColorFromValue(kPalette[static_cast<std::size_t>(entry)].value);
}

bool PenEntryChecked(int entry, uint32_t current) {
  return entry >= 0 && entry < kPaletteSize && kPalette[static_cast<std::size_t>(entry)].value == current;
}

bool FillEntryChecked(int entry, uint32_t current) {
  // The empty entry's fill colour is kDefaultFillColor rather than its own value, so its check
  // compares with that: a current fill of 0xFFFFFFFF checks entry 3.
  if (entry == kEmptyPaletteEntry) return current == kDefaultFillColor;
  return entry >= 0 && entry < kPaletteSize && kPalette[static_cast<std::size_t>(entry)].value == current;
}

int PenEntryOfCommand(unsigned command) {
  // For example, kPaletteFirst + 5 gives entry 5, and kPaletteFirst + 16 gives -1. The command is
  // unsigned, so any value below kPaletteFirst fails the first test.
  return command >= commands::kPaletteFirst && command < commands::kPaletteFirst + kPaletteSize
             ? static_cast<int>(command - commands::kPaletteFirst) : -1;
}

int FillEntryOfCommand(unsigned command) {
  return command >= commands::kFillMenuFirst && command < commands::kFillMenuFirst + kPaletteSize
             ? static_cast<int>(command - commands::kFillMenuFirst) : -1;
}
