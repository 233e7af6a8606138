// Composite-music descriptions: audio files placed on one time line with
// volume envelopes, written as the 36-character marker followed by a
// structured text document in its escaped one-line form. The audio player
// accepts such a text wherever it expects a file name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace showwriter {

// Points (time in ms from the item's start, volume in thousandths).
using VolumeEnvelope = std::vector<std::pair<int32_t, int32_t>>;

struct CompositeItem {
  std::string fileName;
  int32_t timeLine = 0;
  int32_t beginTime = 0;
  int32_t duration = 0;
  std::vector<VolumeEnvelope> envelopes;
};

struct CompositeMusic {
  int32_t duration = 0;
  std::vector<CompositeItem> items;
  std::vector<VolumeEnvelope> mainVolume;  // written only when not empty
};

inline constexpr char kCompositeMarker[] = "9213AB40-17BB-458F-9C4C-1806F44BEB65";

std::string CompositeDescription(const CompositeMusic& music);

}  // namespace showwriter
