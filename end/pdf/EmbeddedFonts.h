// EmbeddedFonts: the fonts of a PDF's annotation text. Each font is embedded once,
// as a subset of the glyphs the text used (TrueType outlines, HarfBuzz's
// subsetter), with the widths the glyphs were placed by and a table from glyphs
// back to characters, so that the text can be searched and copied.
//
// Codes are handed out while the pages are written (1, 2, 3, ... per font, in the
// order glyphs are first used); the fonts themselves are written at the end, when
// every glyph is known, and map each code to its glyph in the subset.
#pragma once

#include <QRawFont>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pdf {

class PdfFile;

class EmbeddedFonts {
 public:
  explicit EmbeddedFonts(PdfFile& file);
  ~EmbeddedFonts();
  EmbeddedFonts(const EmbeddedFonts&) = delete;
  EmbeddedFonts& operator=(const EmbeddedFonts&) = delete;

  // The font of `raw`: its number here, or -1 when it has no TrueType outlines
  // to embed (its glyphs are then drawn as shapes).
  int FontFor(const QRawFont& raw);
  // The resource name ("/F1") and object number of a font.
  std::string ResourceName(int font) const;
  int ObjectNumber(int font) const;
  // The code that shows `glyph` in `font`; `characters` are the characters it
  // stands for (empty when unknown).
  uint16_t CodeFor(int font, uint32_t glyph, const QString& characters);
  // The advance of a code in thousandths of the font size.
  double Width(int font, uint16_t code) const;

  // Writes every font used. False with *error when a font cannot be subset.
  bool WriteAll(std::string* error);

 private:
  struct Font;
  bool WriteFont(Font& font, std::string* error);

  PdfFile& file_;
  std::vector<std::unique_ptr<Font>> fonts_;
};

}  // namespace pdf
