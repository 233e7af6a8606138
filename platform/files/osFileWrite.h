// Writing a whole small file the program makes for itself, created anew and
// never through a link planted at its name.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/osTypes.h"

namespace os {

// Creates (or truncates) the file and writes all bytes. A link at that name
// is refused. FALSE with the last error on any failure.
BOOL WriteNewFile(std::u16string_view path, std::span<const uint8_t> bytes);

}  // namespace os
