// Sound captured by SDL's disk driver (SDL_AUDIODRIVER=disk,
// SDL_DISKAUDIOFILE): raw 16-bit little-endian samples, channels
// interleaved, and the share of one frequency in a stretch of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

std::vector<int16_t> ReadSamples(const std::string& path);

// The share (0..1) of the stretch's power at frequency in the first
// channel: about 1 for a pure tone of that frequency, about 0 for other
// tones, noise or silence. The stretch is clamped to the samples.
double ToneShare(const std::vector<int16_t>& interleaved, int channels, int rate, double frequency,
                 size_t firstFrame, size_t frames);

}  // namespace e2e
