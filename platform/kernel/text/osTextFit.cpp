#include "platform/kernel/text/osTextFit.h"

#include <algorithm>
#include <vector>

namespace os {

namespace {

bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

// Where a line of text from start may end: after the last blank that is
// followed by more text within columns units, else at columns (a pair kept
// whole), else at the text's end.
size_t ColumnLineEnd(std::u16string_view text, size_t start, size_t columns) {
  if (text.size() - start <= columns) return text.size();
  const size_t limit = start + columns;
  for (size_t i = limit; i > start + 1; --i)
    if (text[i - 1] <= u' ' && text[i] > u' ') return i;
  if (IsLowSurrogate(text[limit]) && limit > start + 1) return limit - 1;
  return limit;
}

}  // namespace

std::u16string ShortenMiddle(std::u16string_view text, size_t maxUnits) {
  if (text.size() <= maxUnits) return std::u16string(text);
  const size_t kept = maxUnits > 0 ? maxUnits - 1 : 0;
  size_t head = kept - kept / 2;
  size_t tailFrom = text.size() - kept / 2;
  if (head > 0 && IsLowSurrogate(text[head])) --head;
  if (tailFrom < text.size() && IsLowSurrogate(text[tailFrom])) ++tailFrom;
  std::u16string r(text.substr(0, head));
  r += kEllipsis;
  r += text.substr(tailFrom);
  return r;
}

ListCut CutList(size_t count, size_t maxShown) {
  if (count <= maxShown) return ListCut{count, 0, 0};
  // One line goes to the count of those left out; the last item stays when
  // there is room for it beside the first.
  const size_t shown = maxShown > 0 ? maxShown - 1 : 0;
  const size_t tail = shown >= 2 ? 1 : 0;
  return ListCut{shown - tail, count - (shown - tail) - tail, tail};
}

std::u16string WrapToColumns(std::u16string_view text, size_t columns, size_t paragraphUnits, size_t maxLines) {
  columns = std::max<size_t>(columns, 1);
  std::vector<std::u16string> lines;
  for (size_t from = 0;;) {
    const size_t end = std::min(text.find(u'\n', from), text.size());
    const std::u16string paragraph = ShortenMiddle(text.substr(from, end - from), paragraphUnits);
    size_t start = 0;
    do {
      const size_t stop = ColumnLineEnd(paragraph, start, columns);
      lines.push_back(paragraph.substr(start, stop - start));
      start = stop;
    } while (start < paragraph.size());
    if (end >= text.size()) break;
    from = end + 1;
  }
  const ListCut cut = CutList(lines.size(), maxLines);
  std::u16string r;
  const auto add = [&r](std::u16string_view line) {
    if (!r.empty()) r += u'\n';
    r += line;
  };
  for (size_t i = 0; i < cut.head; ++i) add(lines[i]);
  if (cut.omitted > 0) add(std::u16string(1, kEllipsis));
  for (size_t i = lines.size() - cut.tail; i < lines.size(); ++i) add(lines[i]);
  return r;
}

}  // namespace os
