#pragma once
// The characters a question names rather than shows, and how each is
// named: the bidirectional formatting characters, which would reorder what
// stands around them, the line and paragraph separators and C1 controls,
// which would break a line or show nothing.

namespace namedchars {

struct NamedCharacter {
  char16_t C;
  const char16_t* Shown;
};

inline constexpr NamedCharacter kNamedCharacters[] = {
    {0x200E, u"<U+200E>"}, {0x200F, u"<U+200F>"}, {0x061C, u"<U+061C>"}, {0x202A, u"<U+202A>"},
    {0x202B, u"<U+202B>"}, {0x202C, u"<U+202C>"}, {0x202D, u"<U+202D>"}, {0x202E, u"<U+202E>"},
    {0x2066, u"<U+2066>"}, {0x2067, u"<U+2067>"}, {0x2068, u"<U+2068>"}, {0x2069, u"<U+2069>"},
    {0x2028, u"<U+2028>"}, {0x2029, u"<U+2029>"}, {0x0080, u"<U+0080>"}, {0x0085, u"<U+0085>"},
    {0x009F, u"<U+009F>"},
};

}  // namespace namedchars
