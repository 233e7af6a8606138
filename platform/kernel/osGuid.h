// New GUIDs for the program: random (version 4) identifiers from the
// kernel's random source.
#pragma once

#include "platform/osTypes.h"

namespace os {

// Fills *guid with 16 random bytes, with the version-4 and RFC 4122 variant
// bits set. S_OK, or E_FAIL (guid untouched) when no random bytes can be had;
// E_POINTER for a nil guid.
HRESULT CoCreateGuid(GUID* guid);

namespace test {
// Makes the next CoCreateGuid calls fail (true) or work again (false), so the
// callers' fallbacks can be tested.
void SetGuidSourceFails(bool fails);
}  // namespace test

}  // namespace os
