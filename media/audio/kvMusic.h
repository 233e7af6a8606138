// Music sources for the audio player: composite descriptions made into a
// mixing source.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "media/audio/kvAudioSource.h"
#include "media/audio/kvCompositeAudioSource.h"

// The mixing source of a description text starting at StartMs, members
// opened through OpenSource (nil: from files). Nil when Text is not a
// description, does not read, or StartMs is not before its duration. The
// description's main volume is not applied.
Ref<TCompositeAudioSource> CreateCompositeSource(const String& Text, double StartMs, int32_t SampleRate,
                                                 TOpenSourceMethod OpenSource);
