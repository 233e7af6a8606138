// The fixed vocabularies of slide templates: which template parameter group
// covers which keys of a show object, the picture keys, the object kinds of
// a template, the object tags and the preset-mask prefix. Built at start-up.
#pragma once

#include "foundation/lists/kvStrings.h"

// One entry per group, in table order: the group's name, with a TStringList
// of the object keys it covers as data (empty for "AutoKey").
extern TStringList* TemplateKeyGroups;
// "ImageName", "Picture", "FileName".
extern TStringList* TemplatePictureKeys;
// "KeyPoint", "Shadow", "Font", "Text", "Image", "AutoKey".
extern TStringList* TemplateObjectKinds;
// "SLIDE", "KEYPOINT", "TEXT", ...
extern TStringList* TemplateObjectTags;

inline constexpr char16_t PresetMaskPrefixUpper[] = u"PRESETEDMASK:";
inline constexpr char16_t PresetMaskPrefixLower[] = u"presetedmask:";

// The keys a group covers; nil for an unknown group.
TStringList* FindTemplateKeyGroup(const String& Group);

void InitTemplateIniUtils();
void DoneTemplateIniUtils();
