/*
 * Copies the name and upper-cases the copy in place, keeping its length.
 */
#include "platform/files/osFileNames.h"

#include "platform/kernel/text/osCaseMap.h"

namespace os {

std::u16string UpperName(std::u16string_view name) {
  std::u16string s(name);
  CharUpperBuff(s.data(), DWORD(s.size()));
  return s;
}

}  // namespace os
