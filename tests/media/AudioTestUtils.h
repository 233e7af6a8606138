// Helpers of the audio source tests: a memory stream that counts its
// disposals, and a guard that keeps the factory's source and converter
// hooks for the length of a test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/streams/kvStream.h"
#include "media/audio/kvAudioSource.h"
#include "tools/showwriter/swBytes.h"

namespace audiotest {

// How many TCountedStream objects were freed; a test resets it.
inline int gStreamDisposals = 0;

class TCountedStream : public TMemoryStream {
  KV_CLASS(TCountedStream)
 protected:
  void Dispose() override {
    ++gStreamDisposals;
    TMemoryStream::Dispose();
  }
};

// A counted stream holding Prefix bytes 0xAB then the bytes, positioned
// just past the prefix.
inline Ref<TCountedStream> StreamOf(const showwriter::Bytes& bytes, size_t prefix = 0) {
  Ref<TCountedStream> s = New<TCountedStream>();
  showwriter::Bytes all(prefix, 0xAB);
  all.insert(all.end(), bytes.begin(), bytes.end());
  if (!all.empty()) s->Write(TReadBuffer(all.data(), all.size()), 0, int32_t(all.size()));
  s->SetPosition(int64_t(prefix));
  return s;
}

// Keeps CreateAudioSourceHook and CreateAudioConverterHook as they were at
// construction and puts them back when it goes.
struct TAudioHooksGuard {
  TAudioHooksGuard() = default;
  TAudioHooksGuard(const TAudioHooksGuard&) = delete;
  TAudioHooksGuard& operator=(const TAudioHooksGuard&) = delete;
  ~TAudioHooksGuard() {
    CreateAudioSourceHook = savedSource;
    CreateAudioConverterHook = savedConverter;
  }
  TCreateAudioSourceHook savedSource = CreateAudioSourceHook;
  TCreateAudioConverterHook savedConverter = CreateAudioConverterHook;
};

}  // namespace audiotest
