// Binding entry points of loaded libraries by name, and the rational helper
// of the media layer.
#pragma once

#include "foundation/runtime/SysObj.h"

extern "C" {
#include <libavutil/rational.h>
}

// Looks Name up in the library Handle and stores its address (nil when
// absent) in Proc. A missing entry point that is not Optional raises the
// assertion failure "Load function " + Name + " error". LibraryPath is not
// used.
void BindFunction(const String& LibraryPath, void* Handle, const String& Name, void*& Proc, bool Optional);
// num / den in double precision.
double RationalToReal(AVRational R);
