// The effect definitions of a project and the effect reference of each
// slide: Main's "TheEffect" object holds the show's effect time and the
// definitions; each slide section's "TheEffect" names the definition it uses
// (or "default", "defowntime", "quick") and may override its values.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/SysObj.h"

class TGLMEffectManager;

// The tri-state of a check string: 2 all '1', 0 no '1' (and empty), else 1.
int32_t CheckStringState(const String& S);

// A view of one definition (Kind -1) or of one slide's reference (Kind 1).
class TEffectProp : public TRefObject {
  KV_CLASS(TEffectProp)
  std::vector<String> KeyList;
  int32_t Kind = 0;  // 0 not yet known
  TGLMEffectManager* Manager = nullptr;  // not counted
  Ref<TIniObject> Obj;

  static Ref<TEffectProp> Create(TIniObject* Obj, TGLMEffectManager* Manager);

  bool IsSlideRef();
  // The definition a slide reference names (nil when none); a definition
  // answers itself.
  TEffectProp* Definition();
  String RefName();
  TIniItem* FindItem(const String& Key, bool Create);
  String EffectType();
  int32_t StdIdx();
  String GetValue(const String& Key);
  int32_t CheckState();
  std::vector<String> SectionFields();
  int32_t VariantCount();
  bool IsVariantChecked(int32_t Index);
  TIniItem* GetVariantItem(int32_t Index);
  // The copy of the variant's "effect_" section, completed with the user
  // properties and the background; nil when the variant has no item.
  Ref<TIniSection> MakeEffectDescription(int32_t Index);

  virtual TIniSection* GetVariantSection(int32_t Index, bool Create);
  virtual TIniSection* GetEffectSection(const String& Name, bool Create);
  virtual double GetTime();
  // Copies Source's object into this one (nothing when Source is this prop).
  // Two slide references: KeyList comes again from the named definition,
  // which must exist (assertion). Two definitions: with WithVariants, each
  // of Source's variant sections is copied into this definition's, as long
  // as this definition has a variant item for the index; KeyList is read
  // again. A definition tells its manager of the change.
  virtual void Assign(TEffectProp* Source, bool WithVariants);
  virtual void WriteBackground(TIniList* Section);
  // Gives the object a new name and type. A slide reference renames the
  // definition it names and follows it: its "ref" becomes the new name (the
  // slide's own object keeps its name, so the slide still finds it).
  virtual void Rename(const String& Name, const String& Value);

 protected:
  void ReadKeyList();
};

class TGLMEffectManager : public TRefObject {
  KV_CLASS(TGLMEffectManager)
  TIniFile* Ini = nullptr;  // not owned
  int32_t Width = 0;
  int32_t Height = 0;
  String BasePath;

  // A missing Ini fails "There is no IniFile for EffectRuller"; sizes below
  // 1 come from "opt_scr_width" / "opt_scr_height" of "Main".
  static Ref<TGLMEffectManager> Create(TIniFile* Ini, int32_t Width, int32_t Height);

  // Main's "TheEffect", made (with "time" 2000) when missing.
  TIniObject* MainEffect();
  int32_t MainTime();
  String MainTimeText();
  int32_t PropCount();
  TEffectProp* GetProp(int32_t Index);
  int32_t FindPropIndex(const String& Name);
  int32_t PropIndexOf(TEffectProp* Prop);
  TEffectProp* GetNamedProp(const String& Name);
  // The standard definition of that name ("default", "defowntime", "quick").
  TEffectProp* StandardProp(const String& Name);
  TEffectProp* GetSlideEffect(int32_t SlideIndex);
  double GetEffectTime(int32_t SlideIndex);
  bool AnyChecked();

  virtual int32_t SlidesCount();
  virtual int32_t GetWidth() { return Width; }
  virtual int32_t GetHeight() { return Height; }
  virtual String GetBasePath() { return BasePath; }
  virtual TIniFile* GetIni() { return Ini; }
  virtual Ref<TEffectProp> CreateSlideEffect(int32_t SlideIndex);
  virtual Ref<TEffectProp> CreateProp(TIniObject* Obj);
  virtual void Changed() {}
  virtual void ClearCaches();
  // Takes a definition's object out of the tree and drops its cached view
  // (Prop is gone afterwards); False when Prop is no cached definition.
  virtual bool RemoveProp(TEffectProp* Prop);
  // The base path and the name's folder, each with a trailing backslash
  // (an empty part stays empty).
  virtual String GetFolder(const String& Name);
  // Name as a folder: with a trailing backslash, empty when empty.
  virtual String NameToFolder(const String& Name);

 protected:
  void Dispose() override;

 private:
  std::vector<Ref<TEffectProp>> DefCache;
  std::vector<Ref<TEffectProp>> SlideCache;
  Ref<TEffectProp> StdProps[3];
};
