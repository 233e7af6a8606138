/*
 * Holds the fixed word lists of slide templates and answers which object keys a parameter group
 * covers. The constant table is copied into a list of group names whose data pointers are lists of
 * keys, so a lookup is one search for the name and one fetch of its data. InitTemplateIniUtils has
 * to run before the lists are used; DoneTemplateIniUtils frees them and sets them to nil, after
 * which they can be built again.
 */
#include "showdata/support/kvTemplateIniUtils.h"

#include <initializer_list>

TStringList* TemplateKeyGroups = nullptr;
TStringList* TemplatePictureKeys = nullptr;
TStringList* TemplateObjectKinds = nullptr;
TStringList* TemplateObjectTags = nullptr;

namespace {

struct TKeyGroup {
  const char16_t* Name;
  std::initializer_list<const char16_t*> Keys;
};

const TKeyGroup kKeyGroups[] = {
    {u"Pan", {u"Position"}},
    {u"Zoom", {u"ScaleX", u"ScaleY"}},
    {u"Rotate", {u"Angle"}},
    {u"Opacity", {u"Opacity"}},
    {u"Text", {u"Text"}},
    {u"Font", {u"TextColor", u"TextColorHover", u"TextColorClick", u"FontName", u"FontStyle", u"TextAlign"}},
    {u"Shadow",
     {u"ShadowEnable", u"ShadowColor", u"ShadowOpacity", u"ShadowAngle", u"ShadowDistance", u"ShadowSize",
      u"ShadowSpreadIndex"}},
    {u"AutoKey", {}},
    {u"AutoImage", {u"ImageName"}},
    {u"OpenImage", {u"ImageName"}},
    {u"AutoMainImage", {u"Picture"}},
};

// Detach hands the new list over as a bare pointer, so whoever stores it has to free it. No texts
// give an empty list, not nil.
TStringList* MakeList(std::initializer_list<const char16_t*> Texts) {
  TStringList* list = New<TStringList>().Detach();
  for (const char16_t* t : Texts) list->Add(t);
  return list;
}

}  // namespace

TStringList* FindTemplateKeyGroup(const String& Group) {
  if (!TemplateKeyGroups) return nullptr;
  int32_t i = TemplateKeyGroups->IndexOf(Group);
  return i < 0 ? nullptr : static_cast<TStringList*>(TemplateKeyGroups->GetData(i));
}

void InitTemplateIniUtils() {
  if (TemplateKeyGroups) return;
  TemplateKeyGroups = New<TStringList>().Detach();
  for (const TKeyGroup& g : kKeyGroups) TemplateKeyGroups->AddData(g.Name, MakeList(g.Keys));
  TemplatePictureKeys = MakeList({u"ImageName", u"Picture", u"FileName"});
  TemplateObjectKinds = MakeList({u"KeyPoint", u"Shadow", u"Font", u"Text", u"Image", u"AutoKey"});
  TemplateObjectTags = MakeList({u"SLIDE", u"KEYPOINT", u"TEXT", u"BUTTON", u"IMAGE", u"BOX", u"MAINIMAGE",
                                 u"MAINVIDEO", u"VIDEO", u"VIEWPORT", u"MASK"});
}

void DoneTemplateIniUtils() {
  // The key lists hang on the groups as plain data pointers, so they have to go while the list
  // that holds them still exists.
  if (TemplateKeyGroups) TemplateKeyGroups->Clear(true);
  FreeAndNil(TemplateKeyGroups);
  FreeAndNil(TemplatePictureKeys);
  FreeAndNil(TemplateObjectKinds);
  FreeAndNil(TemplateObjectTags);
}
