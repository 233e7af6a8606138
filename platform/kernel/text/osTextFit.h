// Shortening texts and lists for boxes that must fit on the screen: a long
// name keeps its start and its end around an ellipsis, a long list keeps
// its first items and its last one around a line that counts the others,
// and a text is wrapped to a number of columns for a box that lays out
// lines as given. The program's own message box, the system box and the
// question before a program starts share these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace os {

inline constexpr char16_t kEllipsis = u'\u2026';

// Text itself when it has at most maxUnits UTF-16 units, else its start and
// its end with kEllipsis between, maxUnits units in all (a surrogate pair is
// never cut; at least the ellipsis).
std::u16string ShortenMiddle(std::u16string_view text, size_t maxUnits);

// How a list of count items shows in at most maxShown lines: its first head
// items, then (when omitted > 0) one line standing for the omitted ones,
// then its last tail items.
struct ListCut {
  size_t head = 0;
  size_t omitted = 0;
  size_t tail = 0;
};
ListCut CutList(size_t count, size_t maxShown);

// Text ("\n" between its paragraphs) as lines of at most columns units:
// broken after blanks, a longer word inside itself; each paragraph first
// shortened in its middle to paragraphUnits, and the lines cut to maxLines
// with a line of kEllipsis for those left out.
std::u16string WrapToColumns(std::u16string_view text, size_t columns, size_t paragraphUnits, size_t maxLines);

}  // namespace os
