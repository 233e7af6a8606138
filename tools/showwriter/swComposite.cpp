/*
 * Turns a composite piece of music into structured text: a main section, a numbered section per
 * item and separate sections for the points of the volume envelopes. Items and the main volume
 * share WriteEnvelopes, which tells them apart by owner name.
 */
#include "tools/showwriter/swComposite.h"

#include "tools/showwriter/swIniText.h"

namespace showwriter {

namespace {

// "FadeCount" in the owner section, then one section per point named
// Vol_<owner>_<envelope>_<point> with keys "0" (time) and "1" (volume).
void WriteEnvelopes(IniText& doc, IniNode& owner, const std::string& ownerName,
                    const std::vector<VolumeEnvelope>& envelopes) {
  // Counts envelopes, not points, and is written even when 0. The second point of item 0's first
  // envelope goes to "Vol_0_0_1".
  owner.Add("FadeCount", int64_t(envelopes.size()));
  for (size_t e = 0; e < envelopes.size(); ++e)
    for (size_t p = 0; p < envelopes[e].size(); ++p)
      doc.Section("Vol_" + ownerName + "_" + std::to_string(e) + "_" + std::to_string(p))
          .Add("0", envelopes[e][p].first)
          .Add("1", envelopes[e][p].second);
}

}  // namespace

std::string CompositeDescription(const CompositeMusic& music) {
  IniText doc;
  doc.Section("Main").Add("Duration", music.duration);
  for (size_t i = 0; i < music.items.size(); ++i) {
    const CompositeItem& item = music.items[i];
    const std::string name = std::to_string(i);
    IniNode& section = doc.Section(name);
    section.Add("FileName", item.fileName)
        .Add("TimeLine", item.timeLine)
        .Add("BeginTime", item.beginTime)
        .Add("Duration", item.duration);
    WriteEnvelopes(doc, section, name, item.envelopes);
  }
  // Without main envelopes the whole section is left out, unlike an item's "FadeCount" of 0.
  if (!music.mainVolume.empty())
    WriteEnvelopes(doc, doc.Section("MainVolume"), "MainVolume", music.mainVolume);
  return kCompositeMarker + doc.ToValueText();
}

}  // namespace showwriter
