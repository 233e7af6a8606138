// Control styles: every self-drawn control takes its look from a styles
// text (the structured text format) with two palettes, one section per kind
// of control, state objects ("def", "hot", "down", ...) giving background,
// foreground, frame width and corner radius, per-kind sizes, and the vector
// icons of section "icons". "styles.txt" beside the program is read when it
// exists, else the built-in text, once per palette, into a TStylesStore.
// Controls ask the store for a TStyleItem by section name, the item for a
// TStyleState by state name at their scale, and the state for a TStageView
// of one size. UI thread only; the stores are process-wide and unlocked.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "graphics/colour/kvColorTypes.h"
#include "ui/styles/kvControlStylesUtils.h"
#include "ui/styles/kvMaps.h"

class TIniFile;
class TIniList;
class TIniObject;
class TIniSection;
class TList;
class TStream;
class TStylesStore;
class TVectorIcon;

class TStyleState : public TRefObject {
  KV_CLASS(TStyleState)
  TStylesStore* Store = nullptr;  // not counted
  float Scale = 0;                // 0: made but not built
  TIniObject* Obj = nullptr;
  TFColorA FrameColor;
  TFColorA Fone;
  TFontParams Font;
  uint8_t Kind = 0;  // 0 box, 1 9patch
  Ref<TStageGenerator> Generator;

  // Colours, font and kind from Obj.
  void Load();
  // The generator at Scale (assertion "TStyleState.Scale=0" without one).
  // A 9patch state is drawn as a box.
  void Build();
  // Key of Obj read as colour text.
  TFColorA ReadColor(const String& Key, TFColorA Default);
  // A view of W × H with one reference for the caller.
  Ref<TStageView> GetView(int32_t W, int32_t H);
  // Replaces View by State's view of W × H (none without State); true when
  // it changed.
  static bool UpdateView(TStyleState* State, Ref<TStageView>& View, int32_t W, int32_t H);
};

class TStyleItem : public TRefObject {
  KV_CLASS(TStyleItem)
  TByteString Name;               // as asked for
  TStylesStore* Store = nullptr;  // not counted
  TStyleItem* Next = nullptr;     // the store's chain
  TIniList* Section = nullptr;    // the section the name resolved to
  Ref<TList> List;                // objects attached to the style, owned

  // List, made on first use.
  TList* GetList();
  TStyleState* GetState(const String& StateName, float Scale);

 protected:
  void Dispose() override;
};

// Answers the section for a style name, or nil to leave it to the store.
using TStyleSectionHook = TIniSection* (*)(TStylesStore* Store, const String& Name);
extern TStyleSectionHook StyleSectionHook;

class TStylesStore : public TRefObject {
  KV_CLASS(TStylesStore)
  // Reads the styles text from Stream with the palette section PaletteName.
  static Ref<TStylesStore> Create(TStream* Stream, const String& PaletteName);

  Ref<TIniFile> Ini;
  TObjMap Items;  // section name to TStyleItem
  TStyleItem* FirstItem = nullptr;
  TIniSection* Palette = nullptr;
  TIniSection* DefaultSection = nullptr;
  TIniObject* DefObject = nullptr;
  std::vector<Ref<TStyleState>> States;  // a state's index never changes
  TFColorA MinColor;
  TFColorA MaxColor;
  TFColorA DefColor;
  TFColorA DefFone;
  TFontParams Font;
  Ref<TVectorIcon> Icon;
  bool IsDark = false;
  std::array<TFColorA, 256> Ramp{};

  // Min + round((Max − Min) × F) per byte, clamped to 0..255.
  TFColorA ColorByFactor(float F);
  // A colour text: empty the default, "#RRGGBB[,A]", a factor, or a palette
  // name (followed at most 16 times, else the default).
  TFColorA ParseColor(const TByteString& Text, TFColorA Default);
  // The palette key's value as colour text, or Key itself when the palette
  // lacks it.
  TFColorA ReadColor(const String& Key, TFColorA Default);
  // The hook's section, else the section of that name, else "default".
  TIniList* FindStyleSection(const String& Name);
  TStyleItem* GetStyleItem(const String& Name);
  TStyleState* GetState(const String& SectionName, const String& StateName, float Scale);
  // The state of StateName in Section (an object or an alias key), else in
  // "default", else "default"'s "def"; never nil.
  TStyleState* GetStyleState(TIniList* Section, const String& StateName, float Scale);
  // The icon of section "icons" rendered at W × H, or nil.
  Ref<TImage> DrawIcon(const String& Name, int32_t W, int32_t H, TFColorA Default, int32_t Angle);

 protected:
  void Dispose() override;

 private:
  TFColorA ParseColorDepth(const TByteString& Text, TFColorA Default, int32_t Depth);
  TFColorA ResolveIconColor(const String& Name, TFColorA& Default) { return ReadColor(Name, Default); }
  TIniObject* FindState(TIniList* Section, const String& StateName);
  // The states made, by object and scale key (the key of 1.0, round(scale
  // × 100), or 0 for a state not built yet).
  std::map<std::pair<TIniObject*, int32_t>, int32_t> FStateIndex;
};

// The built-in styles text (CR LF line ends).
const TByteString& BuiltInStylesText();
// The process-wide store of that palette, loaded on first use.
TStylesStore* GetStylesStore(bool Dark);
// A new store from "styles.txt" beside the program, the development tree's
// copy, or the built-in text.
Ref<TStylesStore> LoadStylesStore(bool Dark);
// Module start-up: the hook that gives the light store's "btn" and
// "spdbtn" their "light_" sections.
void InitControlStyles();
