// Lenient conversion between the UTF-16 texts of the interface and the UTF-8
// of Linux system calls. Invalid input never fails: a broken UTF-8 sequence
// becomes U+FFFD, a lone surrogate is encoded as its own three bytes.
#pragma once

#include <string>
#include <string_view>

namespace os {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace os
