// The template and XML-entity tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "showdata/support/kvTemplateIniUtils.h"
#include "showdata/support/xmlEntity.h"

namespace {

// Copies the list into a vector so that one EXPECT_EQ compares count, order and content together
// and prints both sides on a mismatch. The pointer is read without a null check, so the list
// passed in must exist.
std::vector<String> Texts(TStringList* list) {
  std::vector<String> v;
  for (int32_t i = 0; i < list->GetCount(); ++i) v.push_back(list->GetString(i));
  return v;
}

TEST(TemplateTables, GroupsInOrder) {
  ASSERT_NE(TemplateKeyGroups, nullptr);
  EXPECT_EQ(Texts(TemplateKeyGroups),
            (std::vector<String>{u"Pan", u"Zoom", u"Rotate", u"Opacity", u"Text", u"Font", u"Shadow", u"AutoKey",
                                 u"AutoImage", u"OpenImage", u"AutoMainImage"}));
  EXPECT_EQ(Texts(FindTemplateKeyGroup(u"Font")),
            (std::vector<String>{u"TextColor", u"TextColorHover", u"TextColorClick", u"FontName", u"FontStyle",
                                 u"TextAlign"}));
  // A known group without keys gives an empty list, while an unknown name gives null. Callers have
  // to tell the two apart.
  ASSERT_NE(FindTemplateKeyGroup(u"AutoKey"), nullptr);
  EXPECT_EQ(FindTemplateKeyGroup(u"AutoKey")->GetCount(), 0);
  EXPECT_EQ(FindTemplateKeyGroup(u"Missing"), nullptr);
  EXPECT_EQ(TemplateObjectTags->GetCount(), 11);
  EXPECT_EQ(TemplateObjectTags->GetString(10), u"MASK");
  EXPECT_EQ(Texts(TemplatePictureKeys), (std::vector<String>{u"ImageName", u"Picture", u"FileName"}));
  EXPECT_EQ(TemplateObjectKinds->GetString(5), u"AutoKey");
}

TEST(XmlEntities, PredefinedAndReplaced) {
  ASSERT_NE(XmlEntities, nullptr);
  struct Case {
    const char16_t* Name;
    const char16_t* Value;
  } cases[] = {{u"&lt;", u"<"}, {u"&gt;", u">"}, {u"&amp;", u"&"}, {u"&apos;", u"'"}, {u"&quot;", u"\""}};
  for (const Case& c : cases) {
    TXMLEntity* e = XmlEntities->FindEntity(c.Name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Name, c.Name);
    EXPECT_EQ(e->Value, c.Value);
  }
  // Lookup respects case: the lower-case name is found in the loop above, the upper-case one is
  // not.
  EXPECT_EQ(XmlEntities->FindEntity(u"&AMP;"), nullptr);

  Ref<TEntityStorage> storage = New<TEntityStorage>();
  AddXmlEntity(storage.Get(), u"&x;", u"1");
  AddXmlEntity(storage.Get(), u"&x;", u"2");
  TKeyItem* item = nullptr;
  ASSERT_TRUE(storage->Find(u"&x;", item));
  // The second add under the same name replaces the first instead of joining it, so the key holds
  // one entry and its value is "2".
  EXPECT_EQ(item->Count(), 1);
  EXPECT_EQ(storage->FindEntity(u"&x;")->Value, u"2");
}

}  // namespace
