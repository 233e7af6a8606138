#include "platform/files/osFileNames.h"

namespace os {

std::u16string UpperName(std::u16string_view name) {
  std::u16string s(name);
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return s;
}

}  // namespace os
