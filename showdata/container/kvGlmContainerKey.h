// The key of the show container's pack method 2.
//
// Items stored with pack method 2 are enciphered by exclusive or with this
// key, repeated: the item byte at offset i inside the item is combined with
// key byte i mod 32. The key bytes are the 32 ASCII characters themselves.
// The container reader and the test-show writer both take the key from here,
// so that a container written by one can be read by the other.
//
// Setting: any 32 upper-case hexadecimal characters. Containers whose method-2
// items were enciphered with another key cannot be read with this one.
#pragma once

#include <string_view>

inline constexpr std::string_view ContainerKey = "5B1E0C7A93D24F68A0E1B7C3D94F2A86";
