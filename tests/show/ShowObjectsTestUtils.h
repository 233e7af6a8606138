// Helpers of the show-object tests: project texts made with the show writer
// read into a tree, the slide roots found in it, and property records loaded
// from them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/kvIni.h"
#include "foundation/kvStream.h"
#include "show/loader/kvGlmUtils.h"
#include "show/objects/kvGlmObjectProps.h"
#include "tests/show/ShowTestUtils.h"

namespace showtest {

inline Ref<TIniFile> ParseProject(const std::string& text) {
  Ref<TMemoryStream> m = New<TMemoryStream>();
  m->WriteData(TReadBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size()), int32_t(text.size()));
  m->SetPosition(0);
  Ref<TIniFile> ini = TIniFile::Create();
  EXPECT_TRUE(ini->LoadFromStream(m.Get()));
  return ini;
}

inline Ref<TIniFile> ParseProject(const showwriter::ShowBuilder& b) { return ParseProject(b.Project().ToText(false)); }

// The "Root" container of slide N (from 1).
inline TIniList* SlideRoot(TIniFile* Project, int N = 1) {
  return FindRootContainer(Project->FindSection(W("Slide" + std::to_string(N))));
}

inline TKeyFrameTimeBase TimeBase(int32_t Length, int32_t In = 0, int32_t Out = 0) {
  TKeyFrameTimeBase t;
  t.SlideLength = Length;
  t.InEffectDuration = In;
  t.OutEffectDuration = Out;
  return t;
}

// The record of a slide's root, loaded with a time base.
inline Ref<TGlmObjectProps> LoadRoot(TIniFile* Project, const TKeyFrameTimeBase& Base, int N = 1) {
  Ref<TGlmObjectProps> p = New<TGlmObjectProps>();
  p->Load(SlideRoot(Project, N), Base);
  return p;
}

}  // namespace showtest
