// Helpers of the tests of the frame-source factory chains: a memory stream
// that tells when its last reference is gone, and a factory link that
// records what it was asked, releases an owned stream it does not keep and
// answers a new source of the test's class.
#pragma once

#include <vector>

#include "foundation/streams/kvStream.h"
#include "render3d/videosource/kvVideoSource.h"

namespace videotest {

// Set when a TWatchedStream is freed; a test resets it.
inline bool gStreamFreed = false;

class TWatchedStream : public TMemoryStream {
  KV_CLASS(TWatchedStream)

 protected:
  void Dispose() override {
    gStreamFreed = true;
    TMemoryStream::Dispose();
  }
};

struct FactoryCall {
  TStream* Stream;
  bool OwnsStream;
  String FileName;
  bool UseHW;
  bool MultiThreaded;
};
// The calls of RecordingFactoryOf, oldest first; a test resets it.
inline std::vector<FactoryCall> gCalls;

template <class TSource>
Ref<TFrameSource> RecordingFactoryOf(TStream* Stream, bool OwnsStream, const String& FileName, bool UseHW,
                                     bool MultiThreaded) {
  gCalls.push_back({Stream, OwnsStream, FileName, UseHW, MultiThreaded});
  if (OwnsStream) Ref<TStream> released = Ref<TStream>::Adopt(Stream);
  return New<TSource>();
}

// A filter that takes ".clip" names only.
inline bool OnlyClips(const String& FileName) { return FileName.ends_with(u".clip"); }

// Forgets the calls and the freed stream.
inline void ResetRecording() {
  gCalls.clear();
  gStreamFreed = false;
}

}  // namespace videotest
