/*
 * Resolves single entry points of a loaded library, raising for a missing required one, and turns
 * FFmpeg rationals into doubles.
 */
#include "media/_MyUtils.h"

#include "foundation/runtime/kxExceptions.h"
#include "foundation/system/kvLibUtils.h"

void BindFunction(const String& /*LibraryPath*/, void* Handle, const String& Name, void*& Proc, bool Optional) {
  Proc = GetProcAddr(static_cast<os::HMODULE>(Handle), Name);
  if (!Proc && !Optional) KvAssertFail(u"Load function " + Name + u" error");
}

double RationalToReal(AVRational R) { return double(R.num) / double(R.den); }
