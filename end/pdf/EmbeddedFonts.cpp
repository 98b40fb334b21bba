/*
 * Embeds the fonts of annotation text as subset TrueType fonts. FontFor rebuilds a font file from
 * the tables Qt holds, opens it with HarfBuzz to read advances, and reserves the font's object
 * number and resource name. While pages are written, CodeFor hands out a code for each glyph and
 * Width reports its advance. WriteAll must run last, once every code is known. For each font it
 * subsets the glyphs and writes the font program, descriptor, CID font, code-to-glyph map,
 * ToUnicode CMap and the Type0 font into the object reserved earlier.
 */
#include "pdf/EmbeddedFonts.h"

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "pdf/Deflate.h"
#include "pdf/PdfFile.h"

namespace pdf {

namespace {

// The tables a PDF viewer needs of an embedded TrueType font; hinting programs are
// left out (the subset drops them anyway).
constexpr const char* kRequiredTables[] = {"head", "hhea", "hmtx", "maxp", "loca", "glyf"};
constexpr const char* kOptionalTables[] = {"cmap", "name", "OS/2", "post"};
// CodeFor stops handing out new codes at this count, keeping every code within the two bytes of
// Identity-H.
constexpr size_t kMaxCodes = 0xFFFF;

// Reads big-endian, as font tables are stored. A read past the end gives 0, so a short or absent
// table yields zero metrics instead of an error.
uint16_t U16(const QByteArray& table, int at) {
  if (at + 2 > table.size()) return 0;
  return static_cast<uint16_t>((static_cast<uint8_t>(table[at]) << 8) | static_cast<uint8_t>(table[at + 1]));
}
int16_t I16(const QByteArray& table, int at) { return static_cast<int16_t>(U16(table, at)); }

void PutU16(QByteArray* out, uint32_t v) {
  out->append(static_cast<char>((v >> 8) & 0xFF));
  out->append(static_cast<char>(v & 0xFF));
}
void PutU32(QByteArray* out, uint32_t v) {
  PutU16(out, v >> 16);
  PutU16(out, v & 0xFFFF);
}

// Sums the table as big-endian 32-bit words with wrap-around, padding the last partial word with
// zero bytes: bytes 01 02 03 count as 0x01020300.
uint32_t Checksum(const QByteArray& table) {
  uint32_t sum = 0;
  for (qsizetype i = 0; i < table.size(); i += 4) {
    uint32_t word = 0;
    for (qsizetype k = 0; k < 4; ++k)
      word = (word << 8) | (i + k < table.size() ? static_cast<uint8_t>(table[i + k]) : 0);
    sum += word;
  }
  return sum;
}

// A font file made of the tables Qt reads from the font it lays text out with: the
// very outlines the screen shows, whatever file (or collection) they came from.
QByteArray AssembleFont(const QRawFont& raw) {
  // A missing required table makes the whole result empty, which FontFor treats as a font it
  // cannot embed. Optional tables are added when present.
  std::map<std::string, QByteArray> tables;
  for (const char* tag : kRequiredTables) {
    QByteArray table = raw.fontTable(tag);
    if (table.isEmpty()) return {};
    tables[tag] = std::move(table);
  }
  for (const char* tag : kOptionalTables) {
    QByteArray table = raw.fontTable(tag);
    if (!table.isEmpty()) tables[tag] = std::move(table);
  }
  const uint16_t count = static_cast<uint16_t>(tables.size());
  // Header search fields use the largest power of two not above the table count. For example, 10
  // tables give power 8, log 3, searchRange 128 and rangeShift 32.
  uint16_t power = 1, log = 0;
  while (power * 2 <= count) power *= 2, ++log;
  QByteArray out;
  PutU32(&out, 0x00010000);
  PutU16(&out, count);
  PutU16(&out, power * 16);
  PutU16(&out, log);
  PutU16(&out, count * 16 - power * 16);
  // Table data starts after the 12-byte header and one 16-byte entry per table, which is 172 bytes
  // for 10 tables. Each offset advances by the table size rounded up to 4, matching the padding
  // appended below.
  uint32_t offset = 12 + 16u * count;
  for (const auto& [tag, table] : tables) {  // the map keeps the tags sorted
    out.append(tag.c_str(), 4);
    PutU32(&out, Checksum(table));
    PutU32(&out, offset);
    PutU32(&out, static_cast<uint32_t>(table.size()));
    offset += (static_cast<uint32_t>(table.size()) + 3) & ~3u;
  }
  for (const auto& entry : tables) {
    out.append(entry.second);
    while (out.size() % 4) out.append('\0');
  }
  return out;
}

std::string HexCode(uint32_t code) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", code & 0xFFFF);
  return text;
}

// Writes one four-digit group per UTF-16 unit, so a character outside the BMP becomes its two
// surrogates.
std::string Utf16Hex(const QString& text) {
  std::string out;
  for (QChar c : text) out += HexCode(c.unicode());
  return out;
}

// Letters and digits of a PostScript name; the family name without blanks when the
// font has none.
std::string PostScriptName(hb_face_t* face, const QRawFont& raw) {
  // Falls back to the family name when the name lookup gives no characters. Anything but ASCII
  // letters, digits and hyphens is dropped, and the result is cut to 100 characters.
  char name[128] = {};
  unsigned length = sizeof name;
  hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &length, name);
  std::string source = length > 0 ? std::string(name, length) : raw.familyName().toStdString();
  std::string out;
  for (char c : source)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') out += c;
  return out.empty() ? "Font" : out.substr(0, 100);
}

}  // namespace

// State shared by FontFor, CodeFor, Width and WriteFont. glyphs, characters and widths are indexed
// by code and grow together.
struct EmbeddedFonts::Font {
  QString key;
  QRawFont raw;
  QByteArray sfnt;  // kept for as long as the face reads it
  hb_face_t* face = nullptr;
  hb_font_t* metrics = nullptr;
  unsigned unitsPerEm = 1000;
  // Reserved in FontFor so pages can refer to the font long before WriteFont fills the object.
  int object = 0;
  std::string resource;
  std::unordered_map<uint32_t, uint16_t> codeOfGlyph;
  // By code; code 0 is the font's missing-glyph shape.
  std::vector<uint32_t> glyphs{0};
  std::vector<QString> characters{QString()};
  std::vector<double> widths{0};

  ~Font() {
    hb_font_destroy(metrics);
    hb_face_destroy(face);
  }
};

EmbeddedFonts::EmbeddedFonts(PdfFile& file) : file_(file) {}
EmbeddedFonts::~EmbeddedFonts() = default;

// Fonts are matched by family and style name only. A font that failed to assemble stays listed
// with no face, so later requests for it return -1 at once.
int EmbeddedFonts::FontFor(const QRawFont& raw) {
  const QString key = raw.familyName() + QLatin1Char('\n') + raw.styleName();
  for (size_t i = 0; i < fonts_.size(); ++i)
    if (fonts_[i]->key == key) return fonts_[i]->face ? static_cast<int>(i) : -1;
  auto font = std::make_unique<Font>();
  font->key = key;
  font->raw = raw;
  font->sfnt = AssembleFont(raw);
  if (!font->sfnt.isEmpty()) {
    // The blob borrows sfnt's bytes without copying (read-only mode, no release callback), so sfnt
    // must live as long as the face.
    hb_blob_t* blob = hb_blob_create(font->sfnt.constData(), static_cast<unsigned>(font->sfnt.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    font->face = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    // At least 1, so width scaling never divides by zero. Setting the scale to units per em makes
    // advances come back in font units.
    font->unitsPerEm = std::max(1u, hb_face_get_upem(font->face));
    font->metrics = hb_font_create(font->face);
    hb_font_set_scale(font->metrics, static_cast<int>(font->unitsPerEm), static_cast<int>(font->unitsPerEm));
    font->object = file_.Reserve();
    // The name comes from the position in fonts_, so a font that failed still uses up a number:
    // the second font is /F2 even if the first one failed.
    font->resource = "/F" + std::to_string(fonts_.size() + 1);
  }
  fonts_.push_back(std::move(font));
  return fonts_.back()->face ? static_cast<int>(fonts_.size() - 1) : -1;
}

std::string EmbeddedFonts::ResourceName(int font) const { return fonts_[font]->resource; }
int EmbeddedFonts::ObjectNumber(int font) const { return fonts_[font]->object; }

// A glyph already seen keeps its code. Glyph 0, and any glyph after the code space is full, get
// code 0. Otherwise the glyph takes the next code in order of first use, with the characters of
// that first use and its advance in thousandths of an em: 1229 units at 2048 per em gives about
// 600.1.
uint16_t EmbeddedFonts::CodeFor(int font, uint32_t glyph, const QString& characters) {
  Font& f = *fonts_[font];
  if (const auto it = f.codeOfGlyph.find(glyph); it != f.codeOfGlyph.end()) return it->second;
  if (glyph == 0 || f.glyphs.size() > kMaxCodes) return 0;
  const auto code = static_cast<uint16_t>(f.glyphs.size());
  f.codeOfGlyph.emplace(glyph, code);
  f.glyphs.push_back(glyph);
  f.characters.push_back(characters);
  f.widths.push_back(hb_font_get_glyph_h_advance(f.metrics, glyph) * 1000.0 / f.unitsPerEm);
  return code;
}

// Code 0's slot in widths holds 0, so its width is read from glyph 0 directly. Codes never handed
// out give 0.
double EmbeddedFonts::Width(int font, uint16_t code) const {
  const Font& f = *fonts_[font];
  if (code == 0) return hb_font_get_glyph_h_advance(f.metrics, 0) * 1000.0 / f.unitsPerEm;
  return code < f.widths.size() ? f.widths[code] : 0;
}

bool EmbeddedFonts::WriteAll(std::string* error) {
  for (auto& font : fonts_)
    if (font->face && !WriteFont(*font, error)) return false;
  return true;
}

bool EmbeddedFonts::WriteFont(Font& f, std::string* error) {
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (!input) {
    *error = "out of memory";
    return false;
  }
  // The subset keeps every glyph that has a code (glyph 0 among them) and the characters behind
  // them. Hinting is dropped and the missing glyph keeps its outline.
  hb_set_t* glyphSet = hb_subset_input_glyph_set(input);
  for (uint32_t glyph : f.glyphs) hb_set_add(glyphSet, glyph);
  hb_set_t* unicodes = hb_subset_input_unicode_set(input);
  for (const QString& chars : f.characters)
    for (char32_t c : chars.toUcs4()) hb_set_add(unicodes, c);
  hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_NO_HINTING | HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
  hb_subset_plan_t* plan = hb_subset_plan_create_or_fail(f.face, input);
  hb_subset_input_destroy(input);
  hb_face_t* subset = plan ? hb_subset_plan_execute_or_fail(plan) : nullptr;
  if (!subset) {
    hb_subset_plan_destroy(plan);
    *error = "the font " + f.raw.familyName().toStdString() + " cannot be embedded";
    return false;
  }
  // The subsetter renumbers glyphs, so the map lists each code's new glyph as two big-endian bytes
  // in code order: code 3 sits at bytes 6 and 7. A glyph missing from the mapping points at glyph
  // 0.
  const hb_map_t* newGlyph = hb_subset_plan_old_to_new_glyph_mapping(plan);
  // Code -> glyph of the subset, two bytes each.
  std::string map;
  map.reserve(f.glyphs.size() * 2);
  for (uint32_t glyph : f.glyphs) {
    hb_codepoint_t mapped = hb_map_get(newGlyph, glyph);
    if (mapped == HB_MAP_VALUE_INVALID) mapped = 0;
    map += static_cast<char>((mapped >> 8) & 0xFF);
    map += static_cast<char>(mapped & 0xFF);
  }
  hb_subset_plan_destroy(plan);
  hb_blob_t* blob = hb_face_reference_blob(subset);
  unsigned length = 0;
  const char* bytes = hb_blob_get_data(blob, &length);
  const std::vector<uint8_t> compressed = Deflate(reinterpret_cast<const uint8_t*>(bytes), length);
  hb_blob_destroy(blob);
  hb_face_destroy(subset);
  if (length == 0) {
    *error = "the font " + f.raw.familyName().toStdString() + " cannot be embedded";
    return false;
  }

  // A tag of six capitals marks a subset; it follows from the glyphs it holds.
  uint32_t hash = 2166136261u;
  for (uint32_t glyph : f.glyphs) hash = (hash ^ glyph) * 16777619u;
  std::string name;
  for (int i = 0; i < 6; ++i, hash /= 26) name += static_cast<char>('A' + hash % 26);
  name += "+" + PostScriptName(f.face, f.raw);

  const QByteArray head = f.raw.fontTable("head");
  const QByteArray hhea = f.raw.fontTable("hhea");
  const QByteArray os2 = f.raw.fontTable("OS/2");
  const double scale = 1000.0 / f.unitsPerEm;
  auto scaled = [&](int v) { return std::to_string(static_cast<int>(std::lround(v * scale))); };
  // Ascender and descender come from hhea offsets 4 and 6, and the bounding box from head offsets
  // 36 to 42. The cap height is taken from OS/2 offset 88 only for version 2 tables long enough to
  // hold it, and otherwise is the ascent.
  const int ascent = I16(hhea, 4), descent = I16(hhea, 6);
  const int capHeight = U16(os2, 0) >= 2 && os2.size() >= 90 ? I16(os2, 88) : ascent;

  const int fontFile = file_.Reserve(), descriptor = file_.Reserve(), cidFont = file_.Reserve();
  const int glyphMap = file_.Reserve(), toUnicode = file_.Reserve();
  file_.WriteStream(fontFile, "/Filter /FlateDecode /Length1 " + std::to_string(length), compressed.data(),
                    compressed.size());
  file_.WriteObject(descriptor, "<< /Type /FontDescriptor /FontName " + Name(name) +
                                    " /Flags 4 /FontBBox [" + scaled(I16(head, 36)) + " " + scaled(I16(head, 38)) +
                                    " " + scaled(I16(head, 40)) + " " + scaled(I16(head, 42)) +
                                    "] /ItalicAngle 0 /Ascent " + scaled(ascent) + " /Descent " + scaled(descent) +
                                    " /CapHeight " + scaled(capHeight) + " /StemV 80 /FontFile2 " +
                                    std::to_string(fontFile) + " 0 R >>");
  const std::vector<uint8_t> packedMap = Deflate(reinterpret_cast<const uint8_t*>(map.data()), map.size());
  file_.WriteStream(glyphMap, "/Filter /FlateDecode", packedMap.data(), packedMap.size());
  // Widths of consecutive codes from 1 form one run. Code 0 is left to /DW, glyph 0's advance.
  std::string widths = "[1 [";
  for (size_t code = 1; code < f.widths.size(); ++code) widths += Number(f.widths[code]) + " ";
  widths += "]]";
  file_.WriteObject(cidFont, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + Name(name) +
                                 " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                                 " /FontDescriptor " + std::to_string(descriptor) + " 0 R /DW " +
                                 scaled(hb_font_get_glyph_h_advance(f.metrics, 0)) + " /W " + widths +
                                 " /CIDToGIDMap " + std::to_string(glyphMap) + " 0 R >>");

  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // Codes with unknown characters are left out. The rest go in bfchar blocks of at most 100
  // entries each.
  std::vector<size_t> mapped;
  for (size_t code = 1; code < f.characters.size(); ++code)
    if (!f.characters[code].isEmpty()) mapped.push_back(code);
  for (size_t start = 0; start < mapped.size(); start += 100) {
    const size_t end = std::min(mapped.size(), start + 100);
    cmap += std::to_string(end - start) + " beginbfchar\n";
    for (size_t i = start; i < end; ++i)
      cmap += "<" + HexCode(static_cast<uint32_t>(mapped[i])) + "> <" + Utf16Hex(f.characters[mapped[i]]) + ">\n";
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  const std::vector<uint8_t> packedCmap = Deflate(reinterpret_cast<const uint8_t*>(cmap.data()), cmap.size());
  file_.WriteStream(toUnicode, "/Filter /FlateDecode", packedCmap.data(), packedCmap.size());

  // Fills the object reserved in FontFor, which page resources may already refer to.
  file_.WriteObject(f.object, "<< /Type /Font /Subtype /Type0 /BaseFont " + Name(name) +
                                  " /Encoding /Identity-H /DescendantFonts [" + std::to_string(cidFont) +
                                  " 0 R] /ToUnicode " + std::to_string(toUnicode) + " 0 R >>");
  return true;
}

}  // namespace pdf
