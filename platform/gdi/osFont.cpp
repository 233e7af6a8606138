/*
 * Opens, measures, shapes and draws text for device contexts: fontconfig chooses the files,
 * FriBidi orders the runs, HarfBuzz shapes them and FreeType supplies metrics, outlines and
 * coverage. A font record becomes a FontObject through MakeFont, which finds or opens a FaceEntry
 * in a process-wide cache, then fixes size and metrics. Measuring and drawing calls copy the DC's
 * state with StateOf, take the face's lock and call SetSize before they use scaled glyphs, because
 * fonts of different sizes share one face. Shape turns text into placed glyphs for extents,
 * drawing and caret positions alike. The library lock and the GDI lock are released before a face
 * lock is taken.
 */
#include "platform/gdi/osFont.h"

#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/gdi/osGdiObjects.h"
#include "platform/kernel/osKernel.h"

namespace os {

using gdi::DcObject;
using gdi::PixelPlane;

namespace {

// ---------------------------------------------------------------------------
// Faces

// One opened face of a file; shared by every font made from it. Every use
// of ft and hb holds lock.
struct FaceEntry {
  // An FT_Face carries one current size and one glyph slot, so the lock has to span SetSize and
  // every read that depends on it, not just the single FreeType call.
  std::mutex lock;
  FT_Face ft = nullptr;
  // Made from ft and holding its own reference to it; it follows ft's size only after
  // hb_ft_font_changed.
  hb_font_t* hb = nullptr;
  // False also for faces with colour glyphs, even if they have outlines; those take the bitmap
  // paths below.
  bool scalable = false;
  bool bold = false;    // the face itself is bold
  bool italic = false;  // the face itself is slanted
};

// Process-wide state behind one lock. Entries of both maps stay once added, so a face is opened
// once per file and index however many fonts use it.
struct FontLibrary {
  std::mutex lock;  // the FreeType library, fontconfig and both caches
  FT_Library ft = nullptr;
  bool fcReady = false;
  // Keyed by file path and face index, since one collection file can hold several faces.
  std::map<std::pair<std::string, int>, std::shared_ptr<FaceEntry>> faces;
  // fontconfig's answers per (folded family, bold, italic, pixel size).
  std::map<std::tuple<std::u16string, bool, bool, int>, std::pair<std::string, int>> matches;
  std::string sansFamily;  // fontconfig's "sans-serif"
};

// The object is allocated and not destroyed, so fonts held by other static objects can still use
// their faces while the process shuts down.
FontLibrary& Library() {
  static FontLibrary* library = new FontLibrary;  // lives with the process
  return *library;
}

// Under Library().lock.
bool EnsureLibrary(FontLibrary& lib) {
  // A failed start leaves the member null or false, so the next call tries again; a part that did
  // start is not started twice.
  if (!lib.ft && FT_Init_FreeType(&lib.ft) != 0) lib.ft = nullptr;
  if (!lib.fcReady) lib.fcReady = FcInit() == FcTrue;
  return lib.ft && lib.fcReady;
}

// Joins surrogate pairs and writes one to four bytes per code point. The pair D83D DE00 gives
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80. A lone surrogate becomes
// U+FFFD, so the result is valid UTF-8 for fontconfig.
std::string ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // The pre-increment of i in the branch below consumes the low half; without it the loop would
    // meet that half again and add a U+FFFD.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18), out += char(0x80 | ((c >> 12) & 0x3F)), out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Folds A to Z alone. Names that differ in the case of other letters get separate cache entries,
// which costs a second fontconfig query but does not change the answer given for either.
std::u16string FoldAscii(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return s;
}

// Under Library().lock: the file and face index fontconfig gives for the
// family; empty when nothing matches at all.
std::pair<std::string, int> MatchFile(FontLibrary& lib, const std::u16string& family, bool bold, bool italic,
                                      int pixelSize) {
  // The size belongs in the key because fontconfig may answer a different file per size, for
  // instance with bitmap fonts.
  auto key = std::make_tuple(FoldAscii(family), bold, italic, pixelSize);
  if (auto it = lib.matches.find(key); it != lib.matches.end()) return it->second;
  std::pair<std::string, int> found{"", 0};
  FcPattern* pattern = FcPatternCreate();
  const std::string name = ToUtf8(family);
  // An empty name adds no family at all, which leaves the choice to fontconfig's defaults;
  // MakeFont uses this as its second attempt.
  if (!name.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixelSize);
  // Both substitutions have to come before FcFontMatch: the first applies the configured aliases
  // and rules, the second fills in properties the pattern still lacks.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      // The string belongs to the matched pattern, so it is copied here, before FcPatternDestroy
      // releases it.
      found = {reinterpret_cast<const char*>(file), index};
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  // A failed match is stored as an empty path too, so the same request is not put to fontconfig
  // again.
  lib.matches[key] = found;
  return found;
}

// Under Library().lock.
std::shared_ptr<FaceEntry> OpenFace(FontLibrary& lib, const std::pair<std::string, int>& file) {
  // An empty path is MatchFile's answer for no match; null tells MakeFont to try the next choice.
  // A file that fails to open is not cached, so a later request tries it again.
  if (file.first.empty()) return nullptr;
  if (auto it = lib.faces.find(file); it != lib.faces.end()) return it->second;
  FT_Face face = nullptr;
  if (FT_New_Face(lib.ft, file.first.c_str(), file.second, &face) != 0) return nullptr;
  auto entry = std::make_shared<FaceEntry>();
  entry->ft = face;
  entry->scalable = FT_IS_SCALABLE(face) && !FT_HAS_COLOR(face);
  entry->bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  entry->italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  if (TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)))
    entry->bold = entry->bold || os2->usWeightClass >= 600;
  entry->hb = hb_ft_font_create_referenced(face);
  // Matches the unhinted loading in LoadGlyph and GlyphAdvance, so the shaper's offsets fit the
  // outlines that are drawn.
  hb_ft_font_set_load_flags(entry->hb, FT_LOAD_NO_HINTING);
  lib.faces[file] = entry;
  return entry;
}

// ---------------------------------------------------------------------------
// Fonts

int RoundHalfAway(double v) { return int(std::lround(v)); }

// What a font handle stands for. MakeFont fills the size, flags and metrics before it hands the
// object out, and the text calls read those fields without a lock; code that changed them later
// would race with those readers.
class FontObject : public gdi::FontObjectBase {
 public:
  LOGFONT logFont{};
  std::shared_ptr<FaceEntry> face;
  int pixelSize = 16;     // the em for FT_Set_Pixel_Sizes
  // When it is 0 or more, SetSize selects this strike and pixelSize merely records the strike's
  // em.
  int strikeIndex = -1;   // bitmap-only fonts: the strike chosen
  bool embolden = false;  // bold asked for, the face is not
  bool slant = false;     // italic asked for, the face is not
  // Vertical metrics in pixels, fixed at creation.
  int ascent = 0, descent = 0;
  // Positions are pixels upwards from the baseline: an underline lies at -1 or lower, a strike-out
  // normally above 0. ExtTextOut subtracts them from the baseline, because y grows downwards in
  // the bitmap.
  int underlinePos = 0, underlineSize = 1, strikePos = 0, strikeSize = 1;
  int aveCharWidth = 0, maxCharWidth = 0;
};

// Under face->lock: sets the face to the font's size.
void SetSize(const FontObject& font) {
  FT_Face ft = font.face->ft;
  if (font.strikeIndex >= 0)
    FT_Select_Size(ft, font.strikeIndex);
  else
    FT_Set_Pixel_Sizes(ft, 0, FT_UInt(font.pixelSize));
  // HarfBuzz caches the scale of the face; without this call Shape would get offsets for whichever
  // size was set before.
  hb_ft_font_changed(font.face->hb);
}

// Pixels per font unit: at 16 pixels and 2048 units per em it is 0.0078125, so 1900 units become
// 14.84 and round to 15. units_per_EM has a meaning for scalable faces alone, so the results for
// other faces must not be used.
double Scale(const FontObject& font) { return double(font.pixelSize) / font.face->ft->units_per_EM; }

// The font's strength of synthetic emboldening in 26.6 pixels.
FT_Pos BoldStrength(const FontObject& font) { return font.embolden ? FT_Pos(font.pixelSize) * 64 / 24 : 0; }

// Under face->lock, after SetSize: loads a glyph unhinted with the font's
// synthetic bold and slant applied; false when it cannot be loaded.
bool LoadGlyph(const FontObject& font, FT_UInt glyph) {
  FT_Face ft = font.face->ft;
  // Embedded bitmaps are refused for scalable faces, since bold, slant and sub-pixel movement can
  // be applied to outlines but not to them.
  const FT_Int32 flags = font.face->scalable ? FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP : FT_LOAD_DEFAULT;
  if (FT_Load_Glyph(ft, glyph, flags) != 0) return false;
  FT_GlyphSlot slot = ft->glyph;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    if (font.embolden) {
      // Widens the outline and the advance by the same amount. At 48 pixels the strength is 48 *
      // 64 / 24 = 128, which is two whole pixels; at 16 it is 42, about two thirds of one.
      FT_Outline_Embolden(&slot->outline, BoldStrength(font));
      slot->advance.x += BoldStrength(font);
    }
    if (font.slant) {
      // The matrix is in 16.16 fixed point: 0x3333 / 0x10000 is just under 0.2, so a point 10
      // pixels above the baseline moves 2 to the right and one on the baseline stays put.
      FT_Matrix shear{0x10000, 0x3333, 0, 0x10000};  // x += 0.2 y
      FT_Outline_Transform(&slot->outline, &shear);
    }
  }
  return true;
}

// Whole pixels: a is the gap from the pen to the ink's left edge and may be negative, b is the
// ink's width. A glyph without ink, such as a space, has 0 for both.
struct GlyphBox {
  int advance = 0;
  int a = 0;
  int b = 0;
};

// Under face->lock, after SetSize.
int GlyphAdvance(const FontObject& font, FT_UInt glyph);

// Under face->lock, after SetSize.
GlyphBox MeasureGlyph(const FontObject& font, FT_UInt glyph) {
  // A glyph that fails to load still keeps the advance found before the load; a and b stay 0.
  GlyphBox box;
  // The advance first: asking for it may load another glyph into the slot.
  if (font.face->scalable) box.advance = GlyphAdvance(font, glyph);
  if (!LoadGlyph(font, glyph)) return box;
  FT_GlyphSlot slot = font.face->ft->glyph;
  if (!font.face->scalable) box.advance = RoundHalfAway(slot->advance.x / 64.0);
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0) {
    FT_BBox cbox;
    FT_Outline_Get_CBox(&slot->outline, &cbox);
    box.a = RoundHalfAway(cbox.xMin / 64.0);
    // The width is the difference of the two rounded edges, not a rounded width, so a + b lands
    // exactly on the rounded right edge. Edges at 0.6 and 7.4 pixels give a = 1 and b = 6.
    box.b = RoundHalfAway(cbox.xMax / 64.0) - box.a;
  } else if (slot->format == FT_GLYPH_FORMAT_BITMAP && slot->bitmap.width > 0) {
    box.a = slot->bitmap_left;
    box.b = int(slot->bitmap.width);
  }
  return box;
}

// Under face->lock, after SetSize.
int GlyphAdvance(const FontObject& font, FT_UInt glyph) {
  FT_Face ft = font.face->ft;
  // This and MeasureGlyph call each other, but not in a circle: bitmap faces get the advance from
  // the loaded glyph there, scalable ones from FT_Get_Advance here.
  if (!font.face->scalable) return MeasureGlyph(font, glyph).advance;
  // Scaled advances come in 16.16 pixels.
  FT_Fixed advance = 0;
  // Dividing 16.16 by 1024 gives 26.6, the unit of the bold strength. An advance of 8.625 pixels
  // is 565248, or 552 in 26.6; with the strength of 42 at 16 pixels that makes 594, which is 9.28
  // and rounds to 9.
  if (FT_Get_Advance(ft, glyph, FT_LOAD_NO_HINTING, &advance) != 0) return 0;
  // The synthetic bold widens every glyph.
  return RoundHalfAway((advance / 1024.0 + BoldStrength(font)) / 64.0);
}

// Finds the real family behind "sans-serif" once and keeps it. It takes the library lock itself,
// and that lock is not recursive, so MakeFont calls it before locking.
std::u16string MessageFamily() {
  FontLibrary& lib = Library();
  std::lock_guard<std::mutex> lock(lib.lock);
  if (!EnsureLibrary(lib)) return u"sans-serif";
  if (lib.sansFamily.empty()) {
    // Set before the query so that a failed match leaves a usable alias, and a non-empty one,
    // which stops the query from being repeated.
    lib.sansFamily = "sans-serif";
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
      FcChar8* family = nullptr;
      if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch)
        lib.sansFamily = reinterpret_cast<const char*>(family);
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  std::u16string out;
  // Family names are ASCII in practice; anything else is taken byte-wise.
  for (char c : lib.sansFamily) out += char16_t(static_cast<unsigned char>(c));
  return out;
}

// Fills the metrics of a font whose face and size are chosen; under
// face->lock.
void FillMetrics(FontObject& font) {
  // Runs after ChooseSize, because every metric below derives from pixelSize or the chosen strike;
  // SetSize is needed for the size metrics and for the advance of 'x' at the end.
  FT_Face ft = font.face->ft;
  SetSize(font);
  const double scale = Scale(font);
  TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  if (!font.face->scalable) {
    font.ascent = RoundHalfAway(ft->size->metrics.ascender / 64.0);
    font.descent = RoundHalfAway(-ft->size->metrics.descender / 64.0);
    font.maxCharWidth = RoundHalfAway(ft->size->metrics.max_advance / 64.0);
  } else {
    // Version 0xFFFF marks an OS/2 table that is absent from the font. The Windows ascent and
    // descent are preferred and are both positive distances; the fallback's descender is negative
    // below the baseline, hence its changed sign.
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
      font.ascent = RoundHalfAway(os2->usWinAscent * scale);
      font.descent = RoundHalfAway(os2->usWinDescent * scale);
    } else {
      font.ascent = RoundHalfAway(ft->ascender * scale);
      font.descent = RoundHalfAway(-ft->descender * scale);
    }
    font.maxCharWidth = RoundHalfAway(ft->max_advance_width * scale);
  }
  // The bars: underline from the post table,
  // strike-out from OS/2; bitmap fonts get bars placed from the cell.
  if (font.face->scalable && ft->underline_thickness > 0) {
    // At least one pixel, or the bar would vanish at small sizes: 50 units of 2048 at 16 pixels
    // are 0.39 and round to 0.
    font.underlineSize = std::max(1, RoundHalfAway(ft->underline_thickness * scale));
    // Its centre, at least a pixel below the baseline.
    font.underlinePos = std::min(-1, RoundHalfAway(ft->underline_position * scale));
  } else {
    font.underlineSize = 1;
    font.underlinePos = -std::max(1, font.descent / 2);
  }
  if (font.face->scalable && os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
    font.strikeSize = std::max(1, RoundHalfAway(os2->yStrikeoutSize * scale));
    font.strikePos = RoundHalfAway(os2->yStrikeoutPosition * scale);
  } else {
    font.strikeSize = font.underlineSize;
    font.strikePos = std::max(1, font.ascent / 3);
  }
  if (font.face->scalable && os2 && os2->version != 0xFFFF && os2->xAvgCharWidth > 0)
    font.aveCharWidth = RoundHalfAway(os2->xAvgCharWidth * scale);
  else
    font.aveCharWidth = GlyphAdvance(font, FT_Get_Char_Index(ft, 'x'));
}

// Chooses the pixel size (or strike) for the record's height; under
// face->lock.
void ChooseSize(FontObject& font) {
  FT_Face ft = font.face->ft;
  // Zero asks for the default, a positive height is the whole cell (ascent plus descent) and a
  // negative one is the em. Exactly one of cell and em below is not 0.
  const LONG h = font.logFont.lfHeight;
  // A cell height: 16 pixels for the default, else the record's.
  const int cell = h == 0 ? 16 : h > 0 ? h : 0;
  // Negating INT32_MIN would overflow, so it is replaced by the largest int, which the clamp below
  // brings down to 10000.
  const int em = h < 0 ? (h == INT32_MIN ? INT32_MAX : -h) : 0;
  // A face that counts as not scalable but has no strikes skips this block and is sized by its em;
  // strikeIndex then stays -1, so SetSize does the same.
  if (!font.face->scalable && ft->num_fixed_sizes > 0) {
    int best = 0;
    int64_t bestDiff = INT64_MAX;
    for (int i = 0; i < ft->num_fixed_sizes; ++i) {
      const FT_Bitmap_Size& s = ft->available_sizes[i];
      const int64_t have = em ? RoundHalfAway(s.y_ppem / 64.0) : s.height;
      const int64_t diff = std::abs(have - (em ? em : cell));
      // A strict comparison keeps the first of two equally near strikes: with heights 12 and 16
      // and a cell of 14, the one listed earlier wins.
      if (diff < bestDiff) best = i, bestDiff = diff;
    }
    font.strikeIndex = best;
    font.pixelSize = std::max(1, RoundHalfAway(ft->available_sizes[best].y_ppem / 64.0));
    return;
  }
  if (em) {
    font.pixelSize = std::clamp(em, 1, 10000);
    return;
  }
  // The em whose ascent + descent is the cell.
  TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  double units = os2 && os2->version != 0xFFFF ? double(os2->usWinAscent) + os2->usWinDescent : 0;
  // Each fallback matters because the result is a divisor; the em itself comes last.
  if (units <= 0) units = double(ft->ascender) - ft->descender;
  if (units <= 0) units = ft->units_per_EM;
  // With 2048 units per em, an ascent plus descent of 2400 units and a cell of 16 pixels, the em
  // is 16 * 2048 / 2400 = 13.65, so 14 pixels.
  font.pixelSize = std::clamp(RoundHalfAway(double(cell) * ft->units_per_EM / units), 1, 10000);
}

// Works in two locked stages: the library lock covers the search and the opening of the face, the
// face lock covers sizing and metrics. Returns null without setting an error; the callers do that.
std::shared_ptr<FontObject> MakeFont(const LOGFONT& logFont) {
  auto font = std::make_shared<FontObject>();
  font->logFont = logFont;
  // The caller's name may fill the whole array; the string built from it on the next line needs a
  // terminator.
  font->logFont.lfFaceName[LF_FACESIZE - 1] = 0;
  std::u16string family(font->logFont.lfFaceName);
  if (family.empty()) family = MessageFamily();
  const bool bold = logFont.lfWeight >= 600;
  const bool italic = logFont.lfItalic != 0;
  // A size hint for fontconfig, which treats cell and em heights alike; ChooseSize settles the
  // real size. Negation is done in 64 bits so that INT32_MIN cannot overflow.
  const int sizeHint = logFont.lfHeight < 0 ? int(std::min<int64_t>(-int64_t(logFont.lfHeight), 10000))
                                            : logFont.lfHeight > 0 ? logFont.lfHeight : 16;
  FontLibrary& lib = Library();
  {
    std::lock_guard<std::mutex> lock(lib.lock);
    if (!EnsureLibrary(lib)) return nullptr;
    font->face = OpenFace(lib, MatchFile(lib, family, bold, italic, sizeHint));
    // The second attempt names no family, for the case where nothing matched or the file found
    // could not be opened.
    if (!font->face) font->face = OpenFace(lib, MatchFile(lib, u"", bold, italic, sizeHint));
  }
  if (!font->face) return nullptr;
  // Bold and slant are imitated only when asked for, missing from the face and possible, which
  // means on outlines.
  font->embolden = bold && !font->face->bold && font->face->scalable;
  font->slant = italic && !font->face->italic && font->face->scalable;
  std::lock_guard<std::mutex> lock(font->face->lock);
  ChooseSize(*font);
  FillMetrics(*font);
  return font;
}

std::shared_ptr<FontObject> DefaultFont() {
  // Made on first use and shared by every DC without a selected font. A failed attempt is
  // remembered as well, so null stays the answer for the rest of the run.
  static std::shared_ptr<FontObject> font = [] {
    LOGFONT lf{};
    std::shared_ptr<FontObject> made = MakeFont(lf);
    if (made) made->selections = 1;  // never deleted
    return made;
  }();
  return font;
}

}  // namespace

HGDIOBJ gdi::StockFontHandle() {
  static HGDIOBJ handle = DefaultFont() ? NewHandle(DefaultFont()) : nullptr;
  return handle;
}

namespace {

// The text state of a DC, copied under the GDI lock.
struct DcState {
  std::shared_ptr<DcObject> dc;
  std::shared_ptr<FontObject> font;
  std::shared_ptr<gdi::DibObject> dib;
  COLORREF textColor = 0;
  COLORREF bkColor = 0;
  int bkMode = gdi::kOpaque;
};

// Copies what a text call needs, so the GDI lock is held briefly and not during shaping or
// drawing. The shared pointers keep the font and bitmap alive even if another thread selects or
// deletes objects meanwhile.
bool StateOf(HDC dc, DcState& state) {
  state.dc = HandleObjectAs<DcObject>(dc);
  if (!state.dc) return false;
  {
    std::lock_guard<std::mutex> lock(gdi::GdiLock());
    state.font = std::static_pointer_cast<FontObject>(state.dc->fontObject);
    state.dib = state.dc->dib;
    state.textColor = state.dc->textColor;
    state.bkColor = state.dc->bkColor;
    state.bkMode = state.dc->bkMode;
  }
  // Done after the GDI lock is released, since the first call of DefaultFont takes the library and
  // face locks and may open files.
  if (!state.font) state.font = DefaultFont();
  if (!state.font) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Shaping

struct PlacedGlyph {
  FT_UInt glyph = 0;
  int64_t x = 0;    // pen position in pixels from the line's start
  int xOffset = 0;  // 26.6
  int yOffset = 0;  // 26.6, upwards
  int advance = 0;  // rounded pixels
  int cluster = 0;  // UTF-16 index of the cluster's first character
  bool rtl = false;
};

// width is the sum of the rounded advances, the pen position after the last glyph; ink may reach
// beyond it.
struct ShapedLine {
  std::vector<PlacedGlyph> glyphs;  // visual order
  int64_t width = 0;
};

// Code points of UTF-16 text; a lone surrogate stays as its unit, which no
// font maps, so it shows as the missing glyph.
std::vector<uint32_t> CodePoints(LPCWSTR text, int count) {
  std::vector<uint32_t> out;
  out.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    uint32_t c = text[i];
    // The bound on i + 1 keeps a high surrogate at the very end from reading past count; it stays
    // as a lone unit.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    out.push_back(c);
  }
  return out;
}

// Under font.face->lock, after SetSize: the line split into bidirectional
// runs, each shaped without kerning, placed in visual order.
// forced, when given, holds one input class per UTF-16 unit:
// GCPCLASS_PREBOUNDRTL and GCPCLASS_PREBOUNDLTR force that character's
// direction, other values are ignored.
ShapedLine Shape(const FontObject& font, LPCWSTR text, int count, const char* forced = nullptr) {
  ShapedLine line;
  std::vector<uint32_t> cps = CodePoints(text, count);
  const int n = int(cps.size());
  if (n == 0) return line;
  // The UTF-16 index of each code point.
  std::vector<int> unitOf(size_t(n) + 1, count);
  for (int i = 0, u = 0; i < n; ++i) {
    // Clusters come back as code point indices, while callers count UTF-16 units. For the text A,
    // U+1F600, B the entries are 0, 1 and 3, followed by the end value 4.
    unitOf[size_t(i)] = u;
    u += cps[size_t(i)] > 0xFFFF ? 2 : 1;
  }
  std::vector<FriBidiCharType> types(static_cast<size_t>(n));
  std::vector<FriBidiBracketType> brackets(static_cast<size_t>(n));
  std::vector<FriBidiLevel> levels(size_t(n), 0);
  std::vector<FriBidiChar> chars(cps.begin(), cps.end());
  fribidi_get_bidi_types(chars.data(), n, types.data());
  // Overrides have to be in place before the bracket types and levels are worked out, because both
  // calls take types as input. For a surrogate pair the class of its first unit counts.
  if (forced) {
    for (int i = 0; i < n; ++i) {
      const auto cls = static_cast<unsigned char>(forced[unitOf[size_t(i)]]);
      if (cls == static_cast<unsigned char>(GCPCLASS_PREBOUNDRTL)) types[size_t(i)] = FRIBIDI_TYPE_RTL;
      if (cls == static_cast<unsigned char>(GCPCLASS_PREBOUNDLTR)) types[size_t(i)] = FRIBIDI_TYPE_LTR;
    }
  }
  fribidi_get_bracket_types(chars.data(), n, types.data(), brackets.data());
  FriBidiParType base = FRIBIDI_PAR_LTR;
  // If the levels cannot be computed, the text is laid out as one left-to-right run instead of
  // being lost.
  if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base, levels.data()))
    std::fill(levels.begin(), levels.end(), FriBidiLevel(0));
  // Runs of one level in logical order, then reordered (rule L2).
  struct Run {
    int start, length, level;
  };
  std::vector<Run> runs;
  for (int i = 0; i < n;) {
    int j = i;
    while (j < n && levels[size_t(j)] == levels[size_t(i)]) ++j;
    runs.push_back({i, j - i, levels[size_t(i)]});
    i = j;
  }
  // minOdd starts above every possible level, so text with no right-to-left run skips the
  // reordering loop.
  int maxLevel = 0, minOdd = 255;
  for (const Run& r : runs) {
    maxLevel = std::max(maxLevel, r.level);
    if (r.level & 1) minOdd = std::min(minOdd, r.level);
  }
  // From the highest level down to the lowest odd one, every stretch of runs at or above the level
  // is reversed. Runs A, B, C, D at levels 0, 1, 2, 1 first keep their order at level 2, then
  // become A, D, C, B at level 1.
  for (int level = maxLevel; level >= minOdd && level > 0; --level) {
    for (size_t i = 0; i < runs.size();) {
      if (runs[i].level < level) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < runs.size() && runs[j].level >= level) ++j;
      std::reverse(runs.begin() + ptrdiff_t(i), runs.begin() + ptrdiff_t(j));
      i = j;
    }
  }
  hb_feature_t noKern;
  hb_feature_from_string("-kern", -1, &noKern);
  hb_buffer_t* buffer = hb_buffer_create();
  int64_t pen = 0;
  for (const Run& r : runs) {
    hb_buffer_clear_contents(buffer);
    hb_buffer_set_replacement_codepoint(buffer, 0xFFFF);  // maps to no glyph
    // The whole text is passed with the run as a window into it, so letters at a run's edge can
    // still join according to their neighbours, and cluster values count from the start of the
    // text.
    hb_buffer_add_utf32(buffer, cps.data(), n, unsigned(r.start), r.length);
    hb_buffer_guess_segment_properties(buffer);
    // Set after the guess, which also chooses a direction from the script; the direction from the
    // bidirectional levels must win, or forced classes would have no effect.
    hb_buffer_set_direction(buffer, (r.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_shape(font.face->hb, buffer, &noKern, 1);
    unsigned glyphCount = 0;
    hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &glyphCount);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &glyphCount);
    for (unsigned g = 0; g < glyphCount; ++g) {
      // After shaping, codepoint holds a glyph index and no longer a character. HarfBuzz returns
      // right-to-left runs in visual order already, so the pen moves rightwards for both
      // directions.
      PlacedGlyph placed{infos[g].codepoint, pen, pos[g].x_offset, pos[g].y_offset};
      // Advances are the glyph's own rounded advance (0 for marks the
      // shaper set on their base).
      if (pos[g].x_advance != 0) placed.advance = GlyphAdvance(font, infos[g].codepoint);
      placed.cluster = unitOf[std::min<size_t>(infos[g].cluster, size_t(n))];
      placed.rtl = (r.level & 1) != 0;
      line.glyphs.push_back(placed);
      pen += placed.advance;
    }
  }
  hb_buffer_destroy(buffer);
  line.width = pen;
  return line;
}

// ---------------------------------------------------------------------------
// Drawing

struct ClipBox {
  int64_t left, top, right, bottom;  // right and bottom exclusive
};

// Blends c with coverage (0..255) into pixel (x, y); alpha stays.
void BlendPixel(const PixelPlane& plane, int x, int y, COLORREF c, int coverage) {
  // Does no bounds check: x and y must lie inside the plane, which FillBox and DrawGlyph ensure by
  // clipping. The first three bytes of a pixel are blue, green and red; a fourth is left as it
  // was.
  if (coverage <= 0) return;
  uint8_t* p = plane.Row(y) + int64_t(x) * (plane.bitCount / 8);
  const int target[3] = {GetBValue(c), GetGValue(c), GetRValue(c)};
  // Integer division cuts towards zero, so the 127 added for rounding takes the sign of the
  // difference. From 0 to 255 at coverage 128 gives 32767 / 255 = 128; coverage 255 reaches the
  // target exactly.
  for (int i = 0; i < 3; ++i) p[i] = uint8_t(p[i] + ((target[i] - p[i]) * coverage + (target[i] >= p[i] ? 127 : -127)) / 255);
}

// The box is cut to clip first, so a box outside it or with swapped edges leaves nothing to draw.
// Clip must itself lie within the plane.
void FillBox(const PixelPlane& plane, ClipBox box, const ClipBox& clip, COLORREF c) {
  box.left = std::max(box.left, clip.left), box.top = std::max(box.top, clip.top);
  box.right = std::min(box.right, clip.right), box.bottom = std::min(box.bottom, clip.bottom);
  for (int64_t y = box.top; y < box.bottom; ++y)
    for (int64_t x = box.left; x < box.right; ++x) BlendPixel(plane, int(x), int(y), c, 255);
}

// Under font.face->lock: renders one glyph with its origin at (x, baseline).
void DrawGlyph(const FontObject& font, FT_UInt glyph, int64_t originX26, int64_t baseline26, const PixelPlane& plane,
               const ClipBox& clip, COLORREF color) {
  if (!LoadGlyph(font, glyph)) return;
  FT_GlyphSlot slot = font.face->ft->glyph;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    // The fraction of the pen position moves the outline; whole pixels
    // move the bitmap.
    FT_Outline_Translate(&slot->outline, FT_Pos(originX26 & 63), FT_Pos(-(baseline26 & 63)));
  }
  // A bitmap strike arrives already rendered; an outline is rendered here, after the shift above,
  // so the coverage reflects the fraction of a pixel.
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return;
  const FT_Bitmap& bm = slot->bitmap;
  // The shift rounds down for negative positions as well, which fits the fraction taken with & 63:
  // -10 gives pixel -1 and fraction 54, and -64 + 54 is -10 again.
  const int64_t left = (originX26 >> 6) + slot->bitmap_left;
  const int64_t top = (baseline26 >> 6) - slot->bitmap_top;
  for (unsigned row = 0; row < bm.rows; ++row) {
    const int64_t y = top + row;
    if (y < clip.top || y >= clip.bottom) continue;
    const unsigned char* src = bm.buffer + int64_t(row) * bm.pitch;
    // A negative pitch means the rows are stored bottom up: with 10 rows and a pitch of -4, the
    // top row starts at byte 36.
    if (bm.pitch < 0) src = bm.buffer + int64_t(bm.rows - 1 - row) * -bm.pitch;
    for (unsigned col = 0; col < bm.width; ++col) {
      const int64_t x = left + col;
      if (x < clip.left || x >= clip.right) continue;
      int coverage = 0;
      if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
        coverage = src[col] * 255 / std::max(1, int(bm.num_grays) - 1);
      else if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
        coverage = (src[col >> 3] >> (7 - (col & 7))) & 1 ? 255 : 0;
      BlendPixel(plane, int(x), int(y), color, coverage);
    }
  }
}

// Runs of the character map over all planes (last inclusive); under
// face->lock.
std::vector<DWRITE_UNICODE_RANGE> CharMapRanges(FT_Face ft) {
  std::vector<DWRITE_UNICODE_RANGE> ranges;
  FT_UInt glyph = 0;
  FT_ULong c = FT_Get_First_Char(ft, &glyph);
  // FreeType lists characters in ascending order and reports glyph 0 at the end. The ranges are
  // therefore sorted and do not touch, which GetFontUnicodeRanges needs for its early exit.
  while (glyph != 0) {
    if (c <= 0x10FFFF) {
      if (!ranges.empty() && ranges.back().last + 1 == c)
        ranges.back().last = UINT32(c);
      else
        ranges.push_back({UINT32(c), UINT32(c)});
    }
    c = FT_Get_Next_Char(ft, c, &glyph);
  }
  return ranges;
}

}  // namespace

HFONT CreateFontIndirect(const LOGFONT* logFont) {
  if (!logFont) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<FontObject> font = MakeFont(*logFont);
  if (!font) {
    SetLastError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  return NewHandle(font);
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  std::shared_ptr<DcObject> obj = HandleObjectAs<DcObject>(dc);
  if (!obj) return CLR_INVALID;
  std::lock_guard<std::mutex> lock(gdi::GdiLock());
  // Keeps the low 24 bits, the three colour channels, and returns the colour that was set before.
  return std::exchange(obj->textColor, color & 0xFFFFFF);
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
  std::shared_ptr<DcObject> obj = HandleObjectAs<DcObject>(dc);
  if (!obj) return CLR_INVALID;
  std::lock_guard<std::mutex> lock(gdi::GdiLock());
  return std::exchange(obj->bkColor, color & 0xFFFFFF);
}

int SetBkMode(HDC dc, int mode) {
  std::shared_ptr<DcObject> obj = HandleObjectAs<DcObject>(dc);
  if (!obj) return 0;
  // The mode is checked before anything changes, so a refused value leaves the DC as it was; 0 is
  // the failure answer and not a mode.
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(gdi::GdiLock());
  return std::exchange(obj->bkMode, mode);
}

// Mostly copies values fixed when the font was made; the face lock is needed only for the pitch
// and family bits read from the face at the end.
BOOL GetTextMetrics(HDC dc, TEXTMETRIC* metrics) {
  DcState s;
  if (!metrics || !StateOf(dc, s)) return FALSE;
  const FontObject& f = *s.font;
  TEXTMETRIC& tm = *metrics;
  tm = TEXTMETRIC{};
  tm.tmAscent = f.ascent;
  tm.tmDescent = f.descent;
  tm.tmHeight = f.ascent + f.descent;
  // The part of the cell beyond the em: a cell of 16 pixels with an em of 14 leaves 2. A cell
  // smaller than the em gives 0 and not a negative value.
  tm.tmInternalLeading = std::max(0, tm.tmHeight - f.pixelSize);
  tm.tmAveCharWidth = f.aveCharWidth;
  tm.tmMaxCharWidth = f.maxCharWidth;
  tm.tmWeight = f.logFont.lfWeight >= 600 ? FW_BOLD : FW_NORMAL;
  tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = gdi::ScreenDpi();
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFFFC;
  tm.tmDefaultChar = 0xFFFF;  // no font maps it: its glyph is the missing glyph
  tm.tmBreakChar = 0x20;
  tm.tmItalic = f.logFont.lfItalic ? 1 : 0;
  tm.tmUnderlined = f.logFont.lfUnderline ? 1 : 0;
  tm.tmStruckOut = f.logFont.lfStrikeOut ? 1 : 0;
  std::lock_guard<std::mutex> lock(f.face->lock);
  // Despite its name, TMPF_FIXED_PITCH is set for fonts of variable pitch, as in the Windows API,
  // hence the negation.
  if (!FT_IS_FIXED_WIDTH(f.face->ft)) tm.tmPitchAndFamily |= TMPF_FIXED_PITCH;
  if (f.face->scalable) tm.tmPitchAndFamily |= TMPF_VECTOR | TMPF_TRUETYPE;
  tm.tmCharSet = DEFAULT_CHARSET;
  return TRUE;
}

UINT GetOutlineTextMetrics(HDC dc, UINT size, OUTLINETEXTMETRIC* metrics) {
  DcState s;
  if (!StateOf(dc, s)) return 0;
  const FontObject& f = *s.font;
  // Bitmap fonts have no outline metrics, so the answer is 0 even when only the size is asked for.
  if (!f.face->scalable) return 0;
  if (!metrics) return sizeof(OUTLINETEXTMETRIC);
  if (size < sizeof(OUTLINETEXTMETRIC)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  OUTLINETEXTMETRIC& otm = *metrics;
  otm = OUTLINETEXTMETRIC{};
  otm.otmSize = sizeof(OUTLINETEXTMETRIC);
  // Called before the face lock is taken: GetTextMetrics takes the same lock, which is not
  // recursive, and would block forever if called after it.
  GetTextMetrics(dc, &otm.otmTextMetrics);
  std::lock_guard<std::mutex> lock(f.face->lock);
  FT_Face ft = f.face->ft;
  const double scale = Scale(f);
  otm.otmEMSquare = ft->units_per_EM;
  otm.otmAscent = RoundHalfAway(ft->ascender * scale);
  otm.otmDescent = RoundHalfAway(ft->descender * scale);
  // The descender is negative, so adding it subtracts its depth: height 2500, ascender 1900 and
  // descender -500 leave a gap of 100 units. A negative gap becomes 0.
  otm.otmLineGap = UINT(std::max(0, RoundHalfAway((ft->height - ft->ascender + ft->descender) * scale)));
  otm.otmrcFontBox = {RoundHalfAway(ft->bbox.xMin * scale), RoundHalfAway(ft->bbox.yMax * scale),
                      RoundHalfAway(ft->bbox.xMax * scale), RoundHalfAway(ft->bbox.yMin * scale)};
  otm.otmMacAscent = otm.otmAscent;
  otm.otmMacDescent = otm.otmDescent;
  otm.otmMacLineGap = otm.otmLineGap;
  otm.otmsCharSlopeRise = 1;
  otm.otmsStrikeoutSize = UINT(f.strikeSize);
  otm.otmsStrikeoutPosition = f.strikePos;
  otm.otmsUnderscoreSize = f.underlineSize;
  otm.otmsUnderscorePosition = f.underlinePos;
  return sizeof(OUTLINETEXTMETRIC);
}

namespace {

// ABC widths of glyphs given by a function of the position.
template <class GlyphAt>
BOOL AbcOf(HDC dc, UINT count, ABC* abc, GlyphAt&& glyphAt) {
  DcState s;
  if (!abc || !StateOf(dc, s)) return FALSE;
  const FontObject& f = *s.font;
  std::lock_guard<std::mutex> lock(f.face->lock);
  SetSize(f);
  for (UINT i = 0; i < count; ++i) {
    // glyphAt runs under the face lock because it may look up the character map of the same face.
    const GlyphBox box = MeasureGlyph(f, glyphAt(f.face->ft, i));
    // The third width is whatever is left, so the three add up to the advance: advance 9, a = 1
    // and b = 7 give 1. It is negative when the ink reaches past the advance.
    abc[i] = {box.a, UINT(std::max(0, box.b)), box.advance - box.a - std::max(0, box.b)};
  }
  return TRUE;
}

}  // namespace

BOOL GetCharABCWidths(HDC dc, UINT first, UINT last, ABC* abc) {
  // The limit also keeps last - first + 1 from wrapping to 0, which would report success without
  // filling anything.
  if (last < first || last - first > 0x10FFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return AbcOf(dc, last - first + 1, abc, [first](FT_Face ft, UINT i) { return FT_Get_Char_Index(ft, first + i); });
}

BOOL GetCharABCWidthsI(HDC dc, UINT first, UINT count, const WORD* glyphs, ABC* abc) {
  // With a glyph array, first is ignored; without one, the glyphs are the count indices starting
  // at first.
  return AbcOf(dc, count, abc, [first, glyphs](FT_Face, UINT i) { return glyphs ? FT_UInt(glyphs[i]) : first + i; });
}

BOOL GetTextExtentPoint32(HDC dc, LPCWSTR text, int count, SIZE* size) {
  DcState s;
  if (!size || count < 0 || (count > 0 && !text) || !StateOf(dc, s)) {
    if (s.dc) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const FontObject& f = *s.font;
  std::lock_guard<std::mutex> lock(f.face->lock);
  SetSize(f);
  // Uses the same shaping as ExtTextOut without dx, so the measured width is the width drawn.
  // Empty text has width 0 but the full cell height.
  size->cx = LONG(std::min<int64_t>(Shape(f, text, count).width, INT32_MAX));
  size->cy = f.ascent + f.descent;
  return TRUE;
}

DWORD GetGlyphIndices(HDC dc, LPCWSTR text, int count, WORD* glyphs, DWORD flags) {
  DcState s;
  if (!glyphs || count < 0 || (count > 0 && !text) || !StateOf(dc, s)) return GDI_ERROR;
  const FontObject& f = *s.font;
  std::lock_guard<std::mutex> lock(f.face->lock);
  for (int i = 0; i < count; ++i) {
    // Each UTF-16 unit is looked up alone, with no joining of surrogate pairs and no shaping, so
    // exactly count indices are written. No SetSize is needed, as the character map does not
    // depend on size.
    FT_UInt g = FT_Get_Char_Index(f.face->ft, text[i]);
    if (g == 0 && (flags & GGI_MARK_NONEXISTING_GLYPHS)) g = 0xFFFF;
    glyphs[i] = WORD(std::min<FT_UInt>(g, 0xFFFF));
  }
  return DWORD(count);
}

DWORD GetFontUnicodeRanges(HDC dc, GLYPHSET* glyphSet) {
  DcState s;
  if (!StateOf(dc, s)) return 0;
  std::vector<WCRANGE> runs;
  DWORD total = 0;
  {
    std::lock_guard<std::mutex> lock(s.font->face->lock);
    for (const DWRITE_UNICODE_RANGE& r : CharMapRanges(s.font->face->ft)) {
      // The result holds 16-bit characters, and the ranges are sorted, so nothing after this one
      // can contribute.
      if (r.first > 0xFFFF) break;
      // Runs longer than a WCRANGE holds are split.
      for (UINT32 lo = r.first; lo <= std::min<UINT32>(r.last, 0xFFFF);) {
        // A run's length is 16 bits wide, at most 65535. A range covering 0 to 0xFFFF becomes
        // 65535 characters from 0 and one more at 0xFFFF; lo is 32 bits wide, so it can then step
        // to 0x10000 and end the loop.
        const UINT32 hi = std::min<UINT32>({r.last, 0xFFFF, lo + 0xFFFE});
        runs.push_back({WCHAR(lo), USHORT(hi - lo + 1)});
        total += hi - lo + 1;
        lo = hi + 1;
      }
    }
  }
  // Room for one range is counted even when there is none. A caller asks with a null pointer first
  // and then passes a buffer of the size returned, as no size is handed in to check against.
  const size_t bytes = offsetof(GLYPHSET, ranges) + std::max<size_t>(runs.size(), 1) * sizeof(WCRANGE);
  if (glyphSet) {
    glyphSet->cbThis = DWORD(bytes);
    glyphSet->flAccel = 0;
    glyphSet->cGlyphsSupported = total;
    glyphSet->cRanges = DWORD(runs.size());
    std::memcpy(glyphSet->ranges, runs.data(), runs.size() * sizeof(WCRANGE));
  }
  return DWORD(bytes);
}

HRESULT GetFontCodePointRanges(HDC dc, UINT32 maxCount, DWRITE_UNICODE_RANGE* ranges, UINT32* count) {
  DcState s;
  if (!count) return E_INVALIDARG;
  if (!StateOf(dc, s)) return E_INVALIDARG;
  std::vector<DWRITE_UNICODE_RANGE> found;
  {
    std::lock_guard<std::mutex> lock(s.font->face->lock);
    found = CharMapRanges(s.font->face->ft);
  }
  *count = UINT32(found.size());
  // The count is already stored, so a caller can pass 0 and null to learn the size and then call
  // again.
  if (found.size() > maxCount || (!ranges && !found.empty())) return E_NOT_SUFFICIENT_BUFFER;
  std::copy(found.begin(), found.end(), ranges);
  return S_OK;
}

BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const int* dx) {
  DcState s;
  // The upper limit is there because count is passed to Shape as an int.
  if ((count > 0 && !text) || count > INT32_MAX || !StateOf(dc, s)) return FALSE;
  if (!s.dib || (s.dib->plane.bitCount != 24 && s.dib->plane.bitCount != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const PixelPlane& plane = s.dib->plane;
  // Starts as the whole bitmap and is only ever narrowed, so whatever passes the clip is a valid
  // pixel.
  ClipBox clip{0, 0, plane.width, plane.height};
  if (rect && (options & ETO_CLIPPED)) {
    clip.left = std::max<int64_t>(clip.left, rect->left), clip.top = std::max<int64_t>(clip.top, rect->top);
    clip.right = std::min<int64_t>(clip.right, rect->right), clip.bottom = std::min<int64_t>(clip.bottom, rect->bottom);
  }
  const FontObject& f = *s.font;
  std::lock_guard<std::mutex> lock(f.face->lock);
  SetSize(f);
  ShapedLine line;
  if (options & ETO_GLYPH_INDEX) {
    // Glyph indices in visual order, each at its own advance or dx.
    for (UINT i = 0; i < count; ++i) {
      PlacedGlyph g;
      g.glyph = text[i];
      g.x = line.width;
      // text holds glyph numbers here, not characters, so neither shaping nor reordering takes
      // place.
      g.advance = dx ? dx[i] : GlyphAdvance(f, g.glyph);
      line.glyphs.push_back(g);
      line.width += g.advance;
    }
  } else {
    line = Shape(f, text, int(count));
    if (dx) {
      // Each cluster starts where the advances of the characters before it
      // put it.
      std::vector<int64_t> at(size_t(count) + 1, 0);
      // Running totals with one extra entry for the end: dx of 5, 6, 7 gives 0, 5, 11, 18. A
      // cluster starting at character 2 is placed at 11, and the line is 18 wide.
      for (UINT i = 0; i < count; ++i) at[i + 1] = at[i] + dx[i];
      for (PlacedGlyph& g : line.glyphs) g.x = at[size_t(std::clamp<int>(g.cluster, 0, int(count)))];
      line.width = at[count];
    }
  }
  const int64_t left = x, height = f.ascent + f.descent, width = line.width;
  // Painted in layers: rectangle, text background, glyphs, then the bars. A different order would
  // wipe out ink already drawn.
  if (rect && (options & ETO_OPAQUE)) FillBox(plane, {rect->left, rect->top, rect->right, rect->bottom}, clip, s.bkColor);
  if (s.bkMode == gdi::kOpaque) FillBox(plane, {left, y, left + width, y + height}, clip, s.bkColor);
  // y is the top of the character cell, so the baseline lies one ascent below it.
  const int64_t baseline = int64_t(y) + f.ascent;
  for (const PlacedGlyph& g : line.glyphs)
    DrawGlyph(f, g.glyph, (left + g.x) * 64 + g.xOffset, baseline * 64 - g.yOffset, plane, clip, s.textColor);
  if (f.logFont.lfUnderline) {
    const int64_t top = baseline - f.underlinePos;
    FillBox(plane, {left, top, left + width, top + f.underlineSize}, clip, s.textColor);
  }
  if (f.logFont.lfStrikeOut) {
    const int64_t top = baseline - f.strikePos;
    FillBox(plane, {left, top, left + width, top + f.strikeSize}, clip, s.textColor);
  }
  return TRUE;
}

// Reports glyphs in visual order together with arrays per character. lpOrder, lpClass, lpCaretPos
// and lpOutString are written for count characters; lpDx, lpGlyphs and lpOffsets for the number of
// glyphs. The unnamed extent argument is not used.
DWORD GetCharacterPlacement(HDC dc, LPCWSTR text, int count, int, GCP_RESULTS* results, DWORD flags) {
  DcState s;
  if (!results || count < 0 || (count > 0 && !text) || !StateOf(dc, s)) {
    if (s.dc) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const FontObject& f = *s.font;
  ShapedLine line;
  {
    std::lock_guard<std::mutex> lock(f.face->lock);
    SetSize(f);
    // lpClass is both input and output. Shape reads the forced directions here, before the loop
    // below overwrites the array with the resulting ones.
    line = Shape(f, text, count, (flags & GCP_CLASSIN) && results->lpClass ? results->lpClass : nullptr);
  }
  const size_t glyphCount = line.glyphs.size();
  // Offsets only for callers whose record has the field.
  POINT* offsets =
      results->lStructSize >= offsetof(GCP_RESULTS, lpOffsets) + sizeof(POINT*) ? results->lpOffsets : nullptr;
  // nGlyphs is the capacity on entry and the number of glyphs on return. When the capacity is too
  // small, the number needed is stored and none of the arrays is touched.
  if ((results->lpDx || results->lpGlyphs || offsets) && glyphCount > results->nGlyphs) {
    results->nGlyphs = UINT(glyphCount);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The leftmost glyph of each cluster, and the cluster of each character:
  // the cluster with the largest start not after it.
  std::map<int, size_t> firstGlyph;
  // emplace keeps the first entry for a key, and the glyphs run from left to right, so the
  // leftmost glyph of each cluster stays.
  for (size_t g = 0; g < glyphCount; ++g) firstGlyph.emplace(line.glyphs[g].cluster, g);
  for (int i = 0; i < count; ++i) {
    size_t g = 0;
    // Finds the last cluster starting at or before i. If a ligature covers characters 0 to 2 and
    // the next cluster starts at 3, characters 1 and 2 answer the ligature's glyph.
    auto it = firstGlyph.upper_bound(i);
    if (it != firstGlyph.begin()) g = std::prev(it)->second;
    const bool found = g < glyphCount;
    const bool rtl = found && line.glyphs[g].rtl;
    if (results->lpOrder) results->lpOrder[i] = UINT(g);
    if (results->lpClass) results->lpClass[i] = rtl ? GCPCLASS_HEBREW : GCPCLASS_LATIN;
    if (results->lpCaretPos) {
      // Characters of one cluster share one caret position: its left edge for left-to-right text.
      // Without any glyphs it is the line's width.
      int64_t x = found ? line.glyphs[g].x : line.width;
      if (rtl) {
        // The right edge: the glyph and the following ones of its cluster.
        const int cluster = line.glyphs[g].cluster;
        // A right-to-left character begins at its right edge, so the cluster's advances are added:
        // a glyph at 10 with advance 6 and a mark with advance 0 give 16.
        for (size_t k = g; k < glyphCount && line.glyphs[k].cluster == cluster; ++k) x += line.glyphs[k].advance;
      }
      results->lpCaretPos[i] = int(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
    }
  }
  for (size_t g = 0; g < glyphCount; ++g) {
    if (results->lpDx) results->lpDx[g] = line.glyphs[g].advance;
    if (results->lpGlyphs) results->lpGlyphs[g] = WCHAR(std::min<FT_UInt>(line.glyphs[g].glyph, 0xFFFF));
    if (offsets)
      offsets[g] = POINT{LONG(RoundHalfAway(line.glyphs[g].xOffset / 64.0)),
                         LONG(-RoundHalfAway(line.glyphs[g].yOffset / 64.0))};
  }
  if (results->lpOutString && count > 0) std::copy(text, text + count, results->lpOutString);
  results->nGlyphs = UINT(glyphCount);
  results->nMaxFit = count;
  const DWORD width = DWORD(std::clamp<int64_t>(line.width, 0, 0xFFFF));
  const DWORD height = DWORD(std::clamp(f.ascent + f.descent, 0, 0xFFFF));
  // Width in the low word, height in the high word. Both were limited to 65535, so a very wide
  // line cannot spill into the height.
  return width | height << 16;
}

namespace {

// Collects an outline as GGO_BEZIER records in pixels before the matrix;
// contours are closed implicitly, so a last line back to the start is
// dropped.
struct OutlineWriter {
  // Pixels with y upwards, converted from FreeType's 26.6 values.
  struct Point {
    double x, y;
  };
  // One run of segments of the same type. A line adds one point, a cubic three, so a spline's
  // point count is a multiple of 3.
  struct Curve {
    WORD type;
    std::vector<Point> points;
  };
  struct Contour {
    Point start;
    std::vector<Curve> curves;
  };
  std::vector<Contour> contours;
  // The current point, which FreeType's callbacks do not pass along; ConicTo needs it as the start
  // of the curve.
  Point last{0, 0};

  static Point Of(const FT_Vector* v) { return {v->x / 64.0, v->y / 64.0}; }
  void Add(WORD type, std::initializer_list<Point> points) {
    if (contours.empty()) contours.push_back({last, {}});
    Contour& c = contours.back();
    // Neighbouring segments of one type share a record; a change of type opens a new one.
    if (c.curves.empty() || c.curves.back().type != type) c.curves.push_back({type, {}});
    c.curves.back().points.insert(c.curves.back().points.end(), points);
    last = *(points.end() - 1);
  }
  void DropClosingLine() {
    if (contours.empty()) return;
    Contour& c = contours.back();
    if (c.curves.empty() || c.curves.back().type != TT_PRIM_LINE) return;
    std::vector<Point>& p = c.curves.back().points;
    // Exact comparison works because both points come from 26.6 integers divided by 64, which a
    // double holds without loss. A record left empty is removed, so none without points is written
    // out.
    if (p.back().x == c.start.x && p.back().y == c.start.y) p.pop_back();
    if (p.empty()) c.curves.pop_back();
  }
  static int MoveTo(const FT_Vector* to, void* user) {
    auto* w = static_cast<OutlineWriter*>(user);
    // A new contour is the sign that the previous one has ended. The last contour has no
    // successor, so GetGlyphOutline calls DropClosingLine once more after the decomposition.
    w->DropClosingLine();
    w->contours.push_back({Of(to), {}});
    w->last = Of(to);
    return 0;
  }
  static int LineTo(const FT_Vector* to, void* user) {
    static_cast<OutlineWriter*>(user)->Add(TT_PRIM_LINE, {Of(to)});
    return 0;
  }
  static int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* w = static_cast<OutlineWriter*>(user);
    // The quadratic raised to a cubic: C1 = P0 + 2/3 (Q - P0),
    // C2 = P2 + 2/3 (Q - P2).
    const Point p0 = w->last, q = Of(control), p2 = Of(to);
    // For a curve from (0, 0) over (3, 6) to (6, 0), the cubic control points are (2, 4) and (4,
    // 4).
    const Point c1{p0.x + (q.x - p0.x) * 2 / 3, p0.y + (q.y - p0.y) * 2 / 3};
    const Point c2{p2.x + (q.x - p2.x) * 2 / 3, p2.y + (q.y - p2.y) * 2 / 3};
    w->Add(TT_PRIM_CSPLINE, {c1, c2, p2});
    return 0;
  }
  static int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    static_cast<OutlineWriter*>(user)->Add(TT_PRIM_CSPLINE, {Of(c1), Of(c2), Of(to)});
    return 0;
  }
};

}  // namespace

DWORD GetGlyphOutline(HDC dc, UINT ch, UINT format, GLYPHMETRICS* metrics, DWORD size, void* buffer,
                      const MAT2* matrix) {
  DcState s;
  if (!StateOf(dc, s)) return GDI_ERROR;
  // Only Bezier outlines are answered; the glyph index and unhinted flags may be added to that
  // format, and any other value is refused.
  if ((format & ~(GGO_GLYPH_INDEX | GGO_UNHINTED)) != GGO_BEZIER) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return GDI_ERROR;
  }
  const FontObject& f = *s.font;
  if (!f.face->scalable) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return GDI_ERROR;
  }
  const double m11 = matrix ? FixedToDouble(matrix->eM11) : 1, m12 = matrix ? FixedToDouble(matrix->eM12) : 0;
  const double m21 = matrix ? FixedToDouble(matrix->eM21) : 0, m22 = matrix ? FixedToDouble(matrix->eM22) : 1;
  OutlineWriter writer;
  GLYPHMETRICS gm{};
  {
    std::lock_guard<std::mutex> lock(f.face->lock);
    SetSize(f);
    const FT_UInt glyph = (format & GGO_GLYPH_INDEX) ? FT_UInt(ch) : FT_Get_Char_Index(f.face->ft, ch);
    // Has to come before LoadGlyph, because measuring uses the face's single glyph slot, and the
    // outline read below must be the one loaded last.
    const GlyphBox box = MeasureGlyph(f, glyph);
    if (!LoadGlyph(f, glyph) || f.face->ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return GDI_ERROR;
    }
    FT_Outline& outline = f.face->ft->glyph->outline;
    FT_Outline_Funcs funcs{};
    funcs.move_to = &OutlineWriter::MoveTo;
    funcs.line_to = &OutlineWriter::LineTo;
    funcs.conic_to = &OutlineWriter::ConicTo;
    funcs.cubic_to = &OutlineWriter::CubicTo;
    if (outline.n_points > 0 && FT_Outline_Decompose(&outline, &funcs, &writer) != 0) {
      SetLastError(ERROR_GEN_FAILURE);
      return GDI_ERROR;
    }
    writer.DropClosingLine();
    FT_BBox cbox{};
    if (outline.n_points > 0) FT_Outline_Get_CBox(&outline, &cbox);
    // Sizes are rounded up to whole pixels and are at least 1: an extent of 130 in 26.6 gives 193
    // / 64 = 3. A space, which has no points, therefore reports a box of 1 by 1.
    gm.gmBlackBoxX = UINT(std::max<FT_Pos>(1, (cbox.xMax - cbox.xMin + 63) / 64));
    gm.gmBlackBoxY = UINT(std::max<FT_Pos>(1, (cbox.yMax - cbox.yMin + 63) / 64));
    gm.gmptGlyphOrigin = {LONG(cbox.xMin >> 6), LONG((cbox.yMax + 63) >> 6)};
    gm.gmCellIncX = short(std::clamp(box.advance, -32768, 32767));
  }
  // Filled in before the buffer is looked at, so a call that only asks for the size gets the
  // metrics too.
  if (metrics) *metrics = gm;
  auto point = [&](const OutlineWriter::Point& v) {
    const double x = v.x, y = v.y;
    return POINTFX{FixedFromDouble(m11 * x + m21 * y), FixedFromDouble(m12 * x + m22 * y)};
  };
  std::vector<uint8_t> out;
  auto put = [&out](const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + bytes);
  };
  for (const OutlineWriter::Contour& c : writer.contours) {
    // An offset and not a pointer, since the vector may move its storage as it grows. The header
    // goes out with size 0, and the real size, header included, is written over it once the
    // contour is complete.
    const size_t headerAt = out.size();
    TTPOLYGONHEADER header{0, TT_POLYGON_TYPE, point(c.start)};
    put(&header, sizeof header);
    for (const OutlineWriter::Curve& curve : c.curves) {
      // A record holds at most 65535 points; longer runs become several.
      for (size_t first = 0; first < curve.points.size();) {
        // The limit for splines is rounded down to a multiple of 3 so that a split cannot fall
        // inside a cubic.
        const size_t n = std::min<size_t>(curve.points.size() - first, curve.type == TT_PRIM_LINE ? 65535 : 65535 / 3 * 3);
        const WORD head[2] = {curve.type, WORD(n)};
        put(head, sizeof head);
        for (size_t k = 0; k < n; ++k) {
          const POINTFX p = point(curve.points[first + k]);
          put(&p, sizeof p);
        }
        first += n;
      }
    }
    const DWORD cb = DWORD(out.size() - headerAt);
    std::memcpy(out.data() + headerAt, &cb, sizeof cb);
  }
  // Without a buffer the answer is the number of bytes needed, which is 0 for a glyph without
  // contours.
  if (!buffer || size == 0) return DWORD(out.size());
  if (size < out.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return GDI_ERROR;
  }
  std::memcpy(buffer, out.data(), out.size());
  return DWORD(out.size());
}

namespace {

// Decodes UTF-8 to UTF-16. For C3 A9 the mask 0x3F >> 1 leaves 3 of the first byte, and 3 << 6 |
// 0x29 is U+00E9. Code points above 0xFFFF become a surrogate pair.
std::u16string FromUtf8Family(const FcChar8* name) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  while (*p) {
    uint32_t c = *p++;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) c &= 0x3F >> extra;
    // Stops at the first byte that is not a continuation, and the terminating zero is one such
    // byte, so a name cut short in the middle of a character is not read past its end.
    for (; extra > 0 && (*p & 0xC0) == 0x80; --extra) c = c << 6 | (*p++ & 0x3F);
    if (c > 0xFFFF) {
      out += char16_t(0xD800 + ((c - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

}  // namespace

bool FontFamilyInstalled(const std::u16string& family) {
  FontLibrary& lib = Library();
  std::lock_guard<std::mutex> lock(lib.lock);
  if (!EnsureLibrary(lib) || family.empty()) return false;
  FcPattern* pattern = FcPatternCreate();
  const std::string name = ToUtf8(family);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  // FcFontList returns just the fonts that have the family. FcFontMatch would not do here, as it
  // answers with a substitute for unknown names.
  FcFontSet* set = FcFontList(nullptr, pattern, objects);
  const bool found = set && set->nfont > 0;
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

std::vector<std::u16string> SortedFallbackFamilies(const std::string& language) {
  std::vector<std::u16string> families;
  FontLibrary& lib = Library();
  std::lock_guard<std::mutex> lock(lib.lock);
  if (!EnsureLibrary(lib)) return families;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  // Added before the substitutions, since configuration rules may depend on the language and the
  // default would otherwise be filled in from the environment.
  if (!language.empty()) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // FcTrue trims the list, leaving out fonts that add no characters to those before them.
  if (FcFontSet* set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result)) {
    for (int i = 0; i < set->nfont; ++i) {
      FcBool outline = FcFalse;
      FcChar8* family = nullptr;
      // Fonts without outlines are passed over, and so are entries that do not say whether they
      // have them.
      if (FcPatternGetBool(set->fonts[i], FC_OUTLINE, 0, &outline) != FcResultMatch || !outline) continue;
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch) continue;
      std::u16string name = FromUtf8Family(family);
      // Several styles of one family appear as separate fonts; keeping the first occurrence
      // preserves fontconfig's order of preference.
      if (std::find(families.begin(), families.end(), name) == families.end()) families.push_back(std::move(name));
    }
    FcFontSetDestroy(set);
  }
  FcPatternDestroy(pattern);
  return families;
}

BOOL gdi::GetNonClientMetrics(void* data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  NONCLIENTMETRICS& m = *static_cast<NONCLIENTMETRICS*>(data);
  // Two record sizes are accepted: the full one and the older one that ends before
  // iPaddedBorderWidth.
  if (m.cbSize != sizeof(NONCLIENTMETRICS) && m.cbSize != offsetof(NONCLIENTMETRICS, iPaddedBorderWidth)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const UINT size = m.cbSize;
  LOGFONT font{};
  // Nine points in pixels, negative because it is an em height: 96 dpi gives -12 and 120 dpi gives
  // -15.
  font.lfHeight = -RoundHalfAway(gdi::ScreenDpi() * 9 / 72.0);
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  // Shortened by one so that the zero-filled face name keeps its terminator.
  const std::u16string family = MessageFamily().substr(0, LF_FACESIZE - 1);
  std::copy(family.begin(), family.end(), font.lfFaceName);
  NONCLIENTMETRICS out{};
  out.cbSize = size;
  out.iBorderWidth = 1;
  out.iScrollWidth = out.iScrollHeight = 17;
  out.iCaptionWidth = out.iCaptionHeight = 23;
  out.iSmCaptionWidth = out.iSmCaptionHeight = 22;
  out.iMenuWidth = out.iMenuHeight = 19;
  out.lfCaptionFont = out.lfSmCaptionFont = out.lfMenuFont = out.lfStatusFont = out.lfMessageFont = font;
  // Copies only as many bytes as the caller declared, so a shorter record is not written past its
  // end.
  std::memcpy(&m, &out, size);
  return TRUE;
}

// Has to run before the first use of a font: EnsureLibrary starts fontconfig once, and a change of
// the variable after that has no effect on the loaded configuration.
void test::UseFontConfigFile(const char* path) { setenv("FONTCONFIG_FILE", path, 1); }

// A fixed light palette that does not follow the desktop's theme. An unknown index gives 0, which
// cannot be told apart from black.
COLORREF GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    default: return 0;
  }
}

}  // namespace os
