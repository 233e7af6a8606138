// A picture provider whose every answer throws: out of memory
// (std::bad_alloc, no exception of ours) or an Exception, registered on a
// file source while it lives, for tests of jobs that must end whatever a
// picture's making throws.
#pragma once

#include <new>

#include "foundation/runtime/kxExceptions.h"
#include "showdata/loader/kvGlmFileAccessor2.h"

namespace testpictures {

class ThrowingProvider {
 public:
  ThrowingProvider(TFileSource* Source, bool OutOfMemory)
      : FOutOfMemory(OutOfMemory),
        FHandle(RegisterImageProvider(Source, TImageProviderProc::Of<&ThrowingProvider::Answer>(this))) {}
  ThrowingProvider(const ThrowingProvider&) = delete;
  ThrowingProvider& operator=(const ThrowingProvider&) = delete;

 private:
  Ref<TBitmapStore> Answer(TFileSource*, const String&) {
    if (FOutOfMemory) throw std::bad_alloc();
    throw Exception(u"unreadable");
  }

  bool FOutOfMemory;
  Ref<TCallbackHandle> FHandle;
};

}  // namespace testpictures
