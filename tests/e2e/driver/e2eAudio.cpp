/*
 * Turns captured sound bytes into samples and measures with a one-frequency filter how much of a
 * stretch is a given tone.
 */
#include "tests/e2e/driver/e2eAudio.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tests/e2e/driver/e2eProcess.h"

namespace e2e {

std::vector<int16_t> ReadSamples(const std::string& path) {
  const std::string bytes = ReadText(path);
  // An odd last byte, from a capture still being written for instance, is dropped: 5 bytes give 2
  // samples.
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = int16_t(uint16_t(uint8_t(bytes[2 * i])) | uint16_t(uint8_t(bytes[2 * i + 1])) << 8);
  return samples;
}

double ToneShare(const std::vector<int16_t>& interleaved, int channels, int rate, double frequency,
                 size_t firstFrame, size_t frames) {
  if (channels <= 0 || rate <= 0) return 0;
  const size_t total = interleaved.size() / size_t(channels);
  if (firstFrame >= total) return 0;
  // Cannot wrap below zero, as firstFrame is less than total here.
  frames = std::min(frames, total - firstFrame);
  // Goertzel's filter at the frequency; against the stretch's energy, a
  // pure tone at it gives 2|X|^2 / (N * sum x^2) = 1.
  const double coeff = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
  double s1 = 0, s2 = 0, energy = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double x = interleaved[(firstFrame + i) * size_t(channels)];
    const double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += x * x;
  }
  if (energy <= 0 || frames == 0) return 0;
  // Both s1 and s2 start at 0, so this is |X|^2 without computing the phase. At frequency 0 a
  // constant signal would score 2, hence the cap.
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return std::min(1.0, 2 * power / (double(frames) * energy));
}

}  // namespace e2e
