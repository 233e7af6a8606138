// How the layer compares names ignoring letter case: both sides upper-cased
// unit by unit, as the Windows file system compares them. Used by the path
// matching, the folder listings and the environment's names.
#pragma once

#include <string>
#include <string_view>

namespace os {

std::u16string UpperName(std::u16string_view name);

}  // namespace os
