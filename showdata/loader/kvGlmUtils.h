// Small searches over a project tree: the video clip a video object uses, a
// slide's root container, whether a slide uses a clip or a slowly decoded
// picture, when a clip is first used, a slide's main picture, and the keys
// under which video clips are shared.
#pragma once

#include <cstdint>

#include "foundation/ini/kvIni.h"

// One picture reference below a slide.
struct TIniObjectWrapper {
  TIniObject* Node = nullptr;
  TIniObject* Clip = nullptr;
  String FileName;
  int32_t ImageIndex = 0;
};

TIniObject* FindVideoClip(TIniList* Parent, const String& ClipGuid);
// The first "Root" child; one named "Container" is added when there is none.
TIniObject* FindRootContainer(TIniList* Parent);
bool TreeHasClipOrSlowImage(TIniList* Parent, const String& ClipGuid, bool CheckImages);
// -1 when unused or the project lacks "Main" or "Times".
double GetClipStartTime(TIniFile* Project, const String& ClipGuid);
// The file of the reference with the smallest "ImageIndex" (the last of
// equals); empty when none.
void GetMainImageName(String& Result, TIniList* Node, TIniList* ProjectRoot);
void MakeClipKey(String& Result, const String& FileName, int32_t Number);
void SplitClipKey(String& Result, const String& Key);
