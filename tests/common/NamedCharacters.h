#pragma once
// The characters a question names rather than shows, and how each is
// named: the controls, tab and line feed too (their pictures are no glyph of
// the box's font); the format characters: bidirectional ones, which would
// reorder what stands around them, zero-width ones, the soft hyphen, the
// byte order mark, the tag characters and the musical format symbols, which
// show nothing; the line and paragraph separators, which break a line; the
// other default-ignorable code points (variation selectors, fillers); and
// around them, characters that show as they are.

#include <string>

namespace namedchars {

struct NamedCharacter {
  char32_t C;
  const char16_t* Shown;  // null: shown as it is
};

inline constexpr NamedCharacter kNamedCharacters[] = {
    // Bidirectional formatting.
    {0x200E, u"<U+200E>"}, {0x200F, u"<U+200F>"}, {0x061C, u"<U+061C>"}, {0x202A, u"<U+202A>"},
    {0x202B, u"<U+202B>"}, {0x202C, u"<U+202C>"}, {0x202D, u"<U+202D>"}, {0x202E, u"<U+202E>"},
    {0x2066, u"<U+2066>"}, {0x2067, u"<U+2067>"}, {0x2068, u"<U+2068>"}, {0x2069, u"<U+2069>"},
    // Line breaks and controls.
    {0x2028, u"<U+2028>"}, {0x2029, u"<U+2029>"}, {0x0080, u"<U+0080>"}, {0x0085, u"<U+0085>"},
    {0x009F, u"<U+009F>"}, {0x0009, u"<U+0009>"}, {0x000A, u"<U+000A>"}, {0x000D, u"<U+000D>"},
    {0x0001, u"<U+0001>"}, {0x007F, u"<U+007F>"},
    // Zero-width and other format characters.
    {0x200B, u"<U+200B>"}, {0x200C, u"<U+200C>"}, {0x200D, u"<U+200D>"}, {0x00AD, u"<U+00AD>"},
    {0x2060, u"<U+2060>"}, {0x2064, u"<U+2064>"}, {0xFEFF, u"<U+FEFF>"}, {0x180E, u"<U+180E>"},
    {0x206F, u"<U+206F>"}, {0xFFF9, u"<U+FFF9>"}, {0x0600, u"<U+0600>"},
    // Outside the basic plane: tags, musical format symbols, shorthand
    // format controls.
    {0xE0000, u"<U+E0000>"}, {0xE0001, u"<U+E0001>"}, {0xE0041, u"<U+E0041>"}, {0xE007F, u"<U+E007F>"},
    {0x1D173, u"<U+1D173>"}, {0x1D17A, u"<U+1D17A>"}, {0x1BCA0, u"<U+1BCA0>"},
    // Default-ignorable: variation selectors, fillers, the grapheme joiner.
    {0xFE0F, u"<U+FE0F>"}, {0xE0100, u"<U+E0100>"}, {0x034F, u"<U+034F>"}, {0x3164, u"<U+3164>"},
    {0x115F, u"<U+115F>"}, {0xFFA0, u"<U+FFA0>"}, {0x2065, u"<U+2065>"},
    // Shown as they are: letters of either direction, spaces, "&" and the
    // neighbours of the named ranges.
    {u'&', nullptr}, {0x05D0, nullptr}, {0x00A0, nullptr}, {0x00A1, nullptr}, {0x2027, nullptr},
    {0x2070, nullptr}, {0x1D172, nullptr}, {0x1D17B, nullptr}, {0xE1000, nullptr}, {0x1F600, nullptr},
};

// The character in UTF-16.
inline std::u16string Utf16(char32_t C) {
  if (C < 0x10000) return std::u16string(1, char16_t(C));
  return {char16_t(0xD800 + ((C - 0x10000) >> 10)), char16_t(0xDC00 + ((C - 0x10000) & 0x3FF))};
}

// How the question shows it.
inline std::u16string Shown(const NamedCharacter& N) { return N.Shown ? std::u16string(N.Shown) : Utf16(N.C); }

}  // namespace namedchars
