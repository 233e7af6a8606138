// Object property records: the parameter table and its checks, kinds, key
// frames with their modifiers and filters, reloads by GUID, time scaling and
// key-frame evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "show/objects/kvGlmObjectProps.h"
#include "tests/common/LogCapture.h"
#include "tests/show/ShowObjectsTestUtils.h"

using showtest::LoadRoot;
using showtest::ParseProject;
using showtest::TimeBase;
using showtest::U;
using showwriter::IniNode;
using showwriter::ShowBuilder;

namespace {

// Success has a text of its own, because some assertions carry an empty message and would
// otherwise look like a pass.
std::string AssertionText(std::span<const TAnimatedFieldDesk> Table) {
  try {
    InitAnimatedFieldTables(Table);
  } catch (const EAssertionFailed& e) {
    return U(e.Message());
  }
  return "(passed)";
}

// Answers a copy, so that a case can spoil an entry without touching the shared table.
std::vector<TAnimatedFieldDesk> BuiltInTable() {
  return std::vector<TAnimatedFieldDesk>(std::begin(AnimatedFieldTable), std::end(AnimatedFieldTable));
}

// Counts its disposals: stands for the show object of a record.
int gOwnerDisposed = 0;
class TCountedOwner : public TRefObject {
  KV_CLASS(TCountedOwner)
 protected:
  void Dispose() override {
    ++gOwnerDisposed;
    TRefObject::Dispose();
  }
};

// One slide with one object of the given type; the object node is answered.
struct OneObject {
  // Owns the node that obj points to, so obj is good for as long as this struct lives.
  ShowBuilder b;
  IniNode* obj;
  explicit OneObject(std::string_view type = "Image") {
    ShowBuilder::Slide& s = b.AddSlide(10000);
    obj = &b.AddObject(*s.root, "Obj", type);
  }
  Ref<TIniFile> Project() { return ParseProject(b); }
};

// The pointer is borrowed: it lasts while the root, or a reload that keeps the record, lasts.
TGlmObjectProps* Child(const Ref<TGlmObjectProps>& Root, int I = 0) { return Root->Children[I]; }

}  // namespace

// ---------------------------------------------------------------------------

TEST(ObjectPropsTable, StartUpChecksPassAndEachFiresOnABrokenTable) {
  EXPECT_EQ(AssertionText(AnimatedFieldTable), "(passed)");
  EXPECT_NO_THROW(CheckObjectKindNames());
  // The ranges are half-open: group 1 holds the parameters 1 to 3, group 7 holds 12 to 14. The
  // colour group is empty because it has a time but no values.
  EXPECT_EQ(AnimGroupRanges[1].Lo, 1);
  EXPECT_EQ(AnimGroupRanges[1].Hi, 4);
  EXPECT_TRUE(AnimGroupRanges[kColorGroup].IsEmpty());
  EXPECT_EQ(AnimGroupRanges[7].Lo, 12);
  EXPECT_EQ(AnimGroupRanges[7].Hi, 15);
  // Parameter 10 is the second part of the vector that begins at 9, hence slot 1. Parameter 3
  // belongs to no vector and has -1.
  EXPECT_EQ(AnimParamVectorBase[10], 9);
  EXPECT_EQ(AnimParamVectorSlot[10], 1);
  EXPECT_EQ(AnimParamVectorBase[3], -1);

  struct Case {
    const char* what;
    void (*breakIt)(std::vector<TAnimatedFieldDesk>&);
    const char* message;
  };
  const Case cases[] = {
      {"index", [](std::vector<TAnimatedFieldDesk>& t) { t[4].Index = 5; }, "Invalid glm keyframe param index"},
      {"scale", [](std::vector<TAnimatedFieldDesk>& t) { t[6].Scale = 0; }, "Invalid keyframe Value multiplier"},
      {"group", [](std::vector<TAnimatedFieldDesk>& t) { t[11].Group = 8; }, "Invalid Group Range"},
      {"second with key", [](std::vector<TAnimatedFieldDesk>& t) { t[2].Key = u"PosY"; }, ""},
      {"first without key", [](std::vector<TAnimatedFieldDesk>& t) { t[9].Key = nullptr; }, ""},
      {"one vector", [](std::vector<TAnimatedFieldDesk>& t) {
         t[10].Component = 0;
         t[10].Key = u"CenterY";
       }, ""},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one broken entry cannot trigger the check of the next
    // case.
    std::vector<TAnimatedFieldDesk> t = BuiltInTable();
    c.breakIt(t);
    // Where the expected message is empty the assertion must still fire, since a pass would read
    // "(passed)".
    EXPECT_EQ(AssertionText(t), c.message) << c.what;
  }
  // A refused table leaves the built tables as they were.
  EXPECT_EQ(AnimParamVectorBase[10], 9);

  const char* const broken[] = {"", "Frame", "Box", "Image"};
  EXPECT_THROW(CheckObjectKindNames(broken), EAssertionFailed);
}

TEST(ObjectPropsTable, KindsAndNames) {
  const struct {
    const char* name;
    uint8_t kind;
  } names[] = {{"AniImage", 5}, {"viewport", 9}, {"FRAME", 1}, {"MaskContent", 11}, {"", 0},
               {"\xC3\x89tiquette", 0}, {"Picture", 0}, {"ViewPort", 9}};
  // Names match as a whole and without regard to case. Anything else gives kind 0, including the
  // empty name and a name with non-ASCII letters.
  for (const auto& n : names) EXPECT_EQ(ObjectKindFromName(TByteString(std::string_view(n.name))), n.kind) << n.name;

  OneObject o("Image");
  o.obj->Add("AnimEnable", "1");
  Ref<TIniFile> ini = o.Project();
  // "AnimEnable" turns a plain Image into an animated one. The root is a temporary that lives to
  // the end of this statement, long enough to read Kind.
  EXPECT_EQ(Child(LoadRoot(ini.Get(), TimeBase(1000)))->Kind, pot_AniImage);

  EXPECT_EQ(AnimGroupFromName(TByteString(std::string_view("pos")), 3), 1);
  EXPECT_EQ(AnimGroupFromName(TByteString(std::string_view("Position")), 3), 1);
  // Short and long spellings name the same group, but a mere beginning such as "Po" does not. The
  // second argument is the length of the name.
  EXPECT_EQ(AnimGroupFromName(TByteString(std::string_view("Po")), 2), -1);
  EXPECT_EQ(AnimParamFromName(4, TByteString(std::string_view("center.y"))), 10);
  // The search stays within the given group: Pos.X exists, but not in group 4.
  EXPECT_EQ(AnimParamFromName(4, TByteString(std::string_view("Pos.X"))), -1);

  const struct {
    const char* dst;
    int32_t group, param;
  } dsts[] = {{"Pos.t", 1, -1}, {"Pos.Q", -1, -1}, {"Color.T", 6, -1}, {"Scale.Y", 2, 5},
              {"Angle", 3, 6},  {"", -1, -1},      {"Opacity", 0, 0},  {"Frame.X", 7, 13}};
  for (const auto& d : dsts) {
    // A start value that no row expects proves that the parameter is written in every case, the
    // failing ones included.
    int32_t param = 99;
    // Group and parameter together tell the target: a group with parameter -1 is a group time,
    // both set is a value, and -1 for both is a name that could not be read.
    EXPECT_EQ(ParseModDestination(TByteString(std::string_view(d.dst)), param), d.group) << d.dst;
    EXPECT_EQ(param, d.param) << d.dst;
  }
}

// ---------------------------------------------------------------------------

TEST(ObjectPropsKeyFrames, TimeGroupsAndVectorsAsRead) {
  ShowBuilder b;
  ShowBuilder::Slide& s = b.AddSlide(10000);
  IniNode& image = b.AddObject(*s.root, "Image1", "Image");
  // Position has one field here, so its second component takes the default 0. The next key frame
  // leaves the first field empty, which has the same effect.
  b.AddKeyPoint(image, "K0", 0).Set("Time", "1500.75").Add("Origin", "PrevEffectEnd").Add("Position", "12.5");
  b.AddKeyPoint(image, "K1", 3000).Add("Position", ",7").Add("Origin", "slideend");
  IniNode* kinds[] = {&b.AddObject(*s.root, "T", "Text"), &b.AddObject(*s.root, "B", "Box"),
                      &b.AddObject(*s.root, "S", "Splitter"), &b.AddObject(*s.root, "M", "MaskStencil"),
                      &b.AddObject(*s.root, "V", "Video")};
  for (IniNode* k : kinds) b.AddKeyPoint(*k, "K", 100);
  Ref<TIniFile> ini = ParseProject(b);
  Ref<TGlmObjectProps> root = LoadRoot(ini.Get(), TimeBase(8000, 1000, 500));

  TGlmObjectProps* img = Child(root, 0);
  ASSERT_EQ(img->KeyFrames.Count, 2);
  TGlmKeyFrame* k0 = img->KeyFrames[0];
  // The origin adds 1000, and the fraction of 1500.75 is cut off, not rounded.
  EXPECT_EQ(k0->Time, 2500);
  EXPECT_EQ(img->KeyFrames[1]->Time, 8000 + 3000);
  // Without a "grps" item the key frame takes every group that its kind of object supports, for an
  // image all eight.
  EXPECT_EQ(k0->Groups, 0xFFu);
  float v;
  EXPECT_TRUE(k0->GetValue(ap_PosX, v));
  EXPECT_EQ(v, 12.5f);
  EXPECT_TRUE(k0->GetValue(ap_PosY, v));
  EXPECT_EQ(v, 0.0f);
  img->KeyFrames[1]->GetValue(ap_PosX, v);
  EXPECT_EQ(v, 0.0f);
  img->KeyFrames[1]->GetValue(ap_PosY, v);
  EXPECT_EQ(v, 7.0f);
  // The missing "CenterPos" was created empty: both components default.
  EXPECT_NE(FindItem(k0->Node, u"CenterPos"), nullptr);
  k0->GetValue(ap_CenterY, v);
  EXPECT_EQ(v, 0.0f);

  EXPECT_EQ(Child(root, 1)->KeyFrames[0]->Groups, 0x7Fu);  // text: no Frame
  EXPECT_EQ(Child(root, 2)->KeyFrames[0]->Groups, 0x3Fu);  // box: no Color, no Frame
  EXPECT_EQ(Child(root, 5)->KeyFrames[0]->Groups, 0xFFu);  // video
  // Splitter and mask stencil support no groups.
  for (int i : {3, 4}) {
    TGlmKeyFrame* k = Child(root, i)->KeyFrames[0];
    EXPECT_EQ(k->Groups, 0u);
    const int32_t changes = Child(root, i)->KeyFrames.Changes;
    // On such a key frame the call must do nothing: no item is written, no group is added and no
    // change is counted.
    k->SetValue(ap_Opacity, 50);
    EXPECT_EQ(FindItem(k->Node, u"Opacity"), nullptr);
    EXPECT_EQ(k->Groups, 0u);
    EXPECT_EQ(Child(root, i)->KeyFrames.Changes, changes);
    // The answer is false, but the variable still receives the default, so a caller that ignores
    // the answer gets a usable value.
    EXPECT_FALSE(k->GetValue(ap_Opacity, v));
    EXPECT_EQ(v, 100.0f);
  }
}

TEST(ObjectPropsKeyFrames, SetValueWritesTheItemsBack) {
  OneObject o("Image");
  // Bit 0 alone: this key frame starts with the opacity group, although it has a Position item
  // too.
  o.b.AddKeyPoint(*o.obj, "K", 0).Set("grps", 1).Add("Position", "3");
  Ref<TIniFile> ini = o.Project();
  Ref<TGlmObjectProps> root = LoadRoot(ini.Get(), TimeBase(1000));
  TGlmObjectProps* p = Child(root);
  TGlmKeyFrame* k = p->KeyFrames[0];
  const int32_t changes = p->KeyFrames.Changes;

  k->SetValue(ap_PosY, 5);
  // The Y part is added to the existing text and the X part stays as it was.
  EXPECT_EQ(GetBytes(FindItem(k->Node, u"Position")).View(), "3,5");
  // Writing a value switches its group on: 1 for opacity plus 2 for the position gives 3.
  EXPECT_EQ(GetBytes(FindItem(k->Node, u"grps")).View(), "3");
  float v;
  k->GetValue(ap_PosY, v);
  EXPECT_EQ(v, 5.0f);
  EXPECT_EQ(p->KeyFrames.Changes, changes + 1);

  k->SetValue(ap_CenterY, 0.25f);  // missing fields in front become empty
  EXPECT_EQ(GetBytes(FindItem(k->Node, u"CenterPos")).View(), ",0.25");

  k->SetValue(ap_Blur, 1.5f);
  EXPECT_EQ(GetBytes(FindItem(k->Node, u"Blur")).View(), "1.5");
  k->SetValue(ap_Opacity, 1.0f / 3);
  // Numbers are written with six significant digits, so a third does not come back exactly from
  // the text.
  EXPECT_EQ(GetBytes(FindItem(k->Node, u"Opacity")).View(), "0.333333");
  k->SetValue(ap_ScaleX, 200);
  EXPECT_EQ(GetBytes(FindItem(k->Node, u"ScaleX")).View(), "200");
  // Opacity, position, scale, centre and blur are on, together 55. The angle, worth 8, was never
  // written.
  EXPECT_EQ(GetBytes(FindItem(k->Node, u"grps")).View(), std::to_string(1 | 2 | 4 | 16 | 32));
  // The parameters end at 14, so 15 is the first index to be refused.
  EXPECT_THROW(k->SetValue(15, 0), EAssertionFailed);
}

TEST(ObjectPropsKeyFrames, OutOfOrderKeyFramesAreSortedStably) {
  OneObject o;
  o.b.AddKeyPoint(*o.obj, "A", 500).Add("Opacity", 1);
  o.b.AddKeyPoint(*o.obj, "B", 100).Add("Opacity", 2);
  o.b.AddKeyPoint(*o.obj, "C", 500).Add("Opacity", 3);
  o.b.AddKeyPoint(*o.obj, "D", 100).Add("Opacity", 4);
  Ref<TIniFile> ini = o.Project();
  Ref<TGlmObjectProps> root = LoadRoot(ini.Get(), TimeBase(1000));
  TGlmObjectProps* p = Child(root);
  std::string order;
  // The index of every key frame has to follow the sorted order, not the order of reading.
  for (int i = 0; i < p->KeyFrames.Count; ++i) {
    order += U(p->KeyFrames[i]->Node->GetName());
    EXPECT_EQ(p->KeyFrames[i]->Index, i);
  }
  // Times 100 before 500, and equal times in document order: B before D, A before C.
  EXPECT_EQ(order, "BDAC");
  EXPECT_EQ(p->Reordered, 1);

  OneObject sorted;
  sorted.b.AddKeyPoint(*sorted.obj, "A", 100);
  sorted.b.AddKeyPoint(*sorted.obj, "B", 100);
  Ref<TIniFile> ini2 = sorted.Project();
  // Equal times that are already in document order do not count as reordered.
  EXPECT_EQ(Child(LoadRoot(ini2.Get(), TimeBase(1000)))->Reordered, 0);
}

TEST(ObjectPropsKeyFrames, ModifierDestinationsAndFilterOrder) {
  OneObject o;
  IniNode& k = o.b.AddKeyPoint(*o.obj, "K", 0);
  k.Object("M1", "Mod").Add("dst", "Pos.t").Add("fn", "0.5");
  k.Object("M2", "Mod").Add("dst", "Pos.Q").Add("fn", "1");
  k.Object("M3", "Mod").Add("dst", "Color.T").Add("fn", "1");
  k.Object("M4", "Mod").Add("dst", "Scale.Y").Add("fn", "1");
  k.Object("Levels", "Filter").Add("Min", 10);
  k.Object("HSL", "Filter").Add("Hue", 20);
  k.Object("Nothing", "Filter");
  Ref<TIniFile> ini = o.Project();
  Ref<TGlmObjectProps> root = LoadRoot(ini.Get(), TimeBase(1000));
  TGlmKeyFrame* kf = Child(root)->KeyFrames[0];
  // Pos.Q names no parameter, so M2 is dropped and three of the four modifiers remain.
  EXPECT_EQ(kf->Mods.size(), 3u);
  EXPECT_NE(kf->TimeMods.Get(1), nullptr);
  EXPECT_NE(kf->TimeMods.Get(6), nullptr);
  EXPECT_EQ(kf->TimeMods.Range.Lo, 1);
  // The range runs from the lowest used group to one past the highest, groups 1 and 6 giving 1 to
  // 7. Groups in between may have no modifier.
  EXPECT_EQ(kf->TimeMods.Range.Hi, 7);
  EXPECT_NE(kf->ValueMods.Get(ap_ScaleY), nullptr);
  EXPECT_EQ(kf->ValueMods.Range.Lo, ap_ScaleY);
  EXPECT_EQ(kf->ValueMods.Range.Hi, ap_ScaleY + 1);
  // The record joins the ranges of its key frames. With a single key frame they are the same.
  EXPECT_EQ(Child(root)->TimeModRange.Lo, 1);
  EXPECT_EQ(Child(root)->ValueModRange.Hi, ap_ScaleY + 1);
  // Reverse document order; the unknown filter is skipped.
  ASSERT_NE(kf->Filters, nullptr);
  EXPECT_EQ(U(kf->Filters->Node->GetName()), "HSL");
  ASSERT_NE(kf->Filters->Next, nullptr);
  EXPECT_EQ(U(kf->Filters->Next->Node->GetName()), "Levels");
  EXPECT_EQ(kf->Filters->Next->Next, nullptr);
}

TEST(ObjectPropsKeyFrames, ReloadKeepsUnchangedFiltersAndModifiers) {
  OneObject o;
  IniNode& k = o.b.AddKeyPoint(*o.obj, "K", 0);
  k.Object("M1", "Mod").Add("dst", "Pos.X").Add("fn", "10").Add("id", "{M1}").Add("$rev", 1);
  k.Object("M2", "Mod").Add("dst", "Pos.X").Add("fn", "20").Add("id", "{M2}").Add("$rev", 1);
  k.Object("Levels", "Filter").Add("id", "{F1}").Add("$rev", 1);
  k.Object("HSL", "Filter").Add("id", "{F2}").Add("$rev", 1);
  Ref<TIniFile> ini = o.Project();
  TIniList* rootNode = showtest::SlideRoot(ini.Get());
  Ref<TGlmObjectProps> root = New<TGlmObjectProps>();
  root->Load(rootNode, TimeBase(1000));
  TGlmKeyFrame* kf = Child(root)->KeyFrames[0];
  TObjectFilter* m1 = kf->Mods[0];
  TObjectFilter* m2 = kf->Mods[1];
  TObjectFilter* hsl = kf->Filters.Get();
  TObjectFilter* levels = kf->Filters->Next.Get();
  // Several modifiers of one destination: the last in the document heads
  // the chain.
  EXPECT_EQ(kf->ValueMods.Get(ap_PosX), m2);

  // Nothing has changed in the nodes, so the key frame, both modifiers and both filters must be
  // the same instances, still linked in the same order.
  root->Load(rootNode, TimeBase(1000));
  ASSERT_EQ(Child(root)->KeyFrames[0], kf);
  EXPECT_EQ(kf->Mods[0], m1);
  EXPECT_EQ(kf->Mods[1], m2);
  EXPECT_EQ(kf->ValueMods.Get(ap_PosX), m2);
  EXPECT_EQ(kf->Filters.Get(), hsl);
  EXPECT_EQ(kf->Filters->Next.Get(), levels);

  // A new revision of the first filter and the first modifier: both are
  // read anew, the others stay.
  TIniObject* kNode = kf->Node->FirstObject();
  // The first object of the key frame's node is M1, so M2 keeps its old revision.
  SetInteger(FindItem(kNode, u"$rev"), 2);
  TIniObject* levelsNode = FindObject(kf->Node, u"Levels");
  SetInteger(FindItem(levelsNode, u"$rev"), 2);
  // Holding references keeps the replaced objects alive. Otherwise a new one could be placed at a
  // freed address, and the comparison of pointers would prove nothing.
  Ref<TObjectFilter> keep[] = {Ref<TObjectFilter>(hsl), Ref<TObjectFilter>(levels), Ref<TObjectFilter>(m1),
                               Ref<TObjectFilter>(m2)};
  root->Load(rootNode, TimeBase(1000));
  EXPECT_NE(kf->Filters->Next.Get(), levels);
  EXPECT_EQ(kf->Filters->Next->Revision, 2);
  EXPECT_NE(kf->Mods[0], m1);
  EXPECT_EQ(kf->Mods[0]->Revision, 2);
  // The new modifier takes the place of the old one and is not appended.
  EXPECT_EQ(kf->Mods.size(), 2u);
}

// ---------------------------------------------------------------------------

TEST(ObjectPropsReload, ChildrenAreFoundAgainByGuid) {
  ShowBuilder b;
  ShowBuilder::Slide& s = b.AddSlide(10000);
  for (const char* n : {"A", "B", "C", "D", "E", "F"}) b.AddObject(*s.root, n, "Box");
  Ref<TIniFile> ini = ParseProject(b);
  TIniList* rootNode = showtest::SlideRoot(ini.Get());
  Ref<TGlmObjectProps> root = New<TGlmObjectProps>();
  root->Load(rootNode, TimeBase(1000));
  ASSERT_EQ(root->Children.Count, 6);
  std::map<std::string, TGlmObjectProps*> before;
  for (int i = 0; i < 6; ++i) {
    before[U(Child(root, i)->Node->GetName())] = Child(root, i);
    // Detach gives up the local reference, so the record holds it from here on and frees the owner
    // when it goes.
    Child(root, i)->Obj = New<TCountedOwner>().Detach();
  }

  // Reverse the order, drop "C", add "G".
  std::vector<Ref<TIniItem>> objs;
  while (TIniObject* c = rootNode->FirstObject()) objs.push_back(c->Detach());
  // The nodes are added again from last to first. The vector keeps them alive in the meantime, and
  // C stays out.
  for (auto it = objs.rbegin(); it != objs.rend(); ++it)
    if (U((*it)->GetName()) != "C") static_cast<TIniList*>(rootNode)->Add(it->Get());
  Ref<TIniObject> g = TIniObject::Create(rootNode, u"G", u"Box");
  SetString(ForceItem(g.Get(), u"GUID"), u"{NEW}");
  // Reset just before the reload, so that the count covers what this Load frees.
  gOwnerDisposed = 0;
  root->Load(rootNode, TimeBase(1000));

  // Five kept records and the new one for G.
  ASSERT_EQ(root->Children.Count, 6);
  EXPECT_EQ(gOwnerDisposed, 1);  // C's record went with its owner
  const char* order[] = {"F", "E", "D", "B", "A"};
  for (int i = 0; i < 5; ++i) {
    // The record is found by GUID, so it moves to its new place with its owner, and index and
    // parent are set again.
    EXPECT_EQ(Child(root, i), before[order[i]]) << order[i];
    EXPECT_EQ(Child(root, i)->IndexInParent, i);
    EXPECT_EQ(Child(root, i)->Parent, root.Get());
  }
  EXPECT_EQ(U(Child(root, 5)->Node->GetName()), "G");
  root = nullptr;
  // The one from C plus the five that were kept. G never had an owner here.
  EXPECT_EQ(gOwnerDisposed, 6);
}

TEST(ObjectPropsReload, AChildWithoutGuidGetsOneAndALogLine) {
  ShowBuilder b;
  ShowBuilder::Slide& s = b.AddSlide(10000);
  // Written directly as a node, without the GUID that the reload needs to recognise a child.
  s.root->Object("NoGuid", "Box");
  Ref<TIniFile> ini = ParseProject(b);
  testlog::LogCapture log;
  Ref<TGlmObjectProps> root = LoadRoot(ini.Get(), TimeBase(1000));
  ASSERT_EQ(root->Children.Count, 1);
  const TByteString guid = GetBytes(FindItem(Child(root)->Node, u"GUID"));
  EXPECT_EQ(guid.Length(), 38u);
  // The new GUID is in the node as well as in the record, so the next load of the same node finds
  // the record again.
  EXPECT_EQ(Child(root)->GUID, guid);
  ASSERT_EQ(testlog::gLogged.size(), 1u);
  EXPECT_NE(U(testlog::gLogged[0]).find("GlmObject GUID not Assigned"), std::string::npos);
}

TEST(ObjectPropsReload, ScaleTimesRoundsAndKeepsThePendingState) {
  OneObject o;
  for (int t : {0, 1, 3, 1000}) o.b.AddKeyPoint(*o.obj, "K", t);
  Ref<TIniFile> ini = o.Project();
  Ref<TGlmObjectProps> root = LoadRoot(ini.Get(), TimeBase(1000));
  TGlmObjectProps* p = Child(root);

  EXPECT_TRUE(p->KeyFrames.Changed());
  // A factor of 0 counts as 1: the times stay, and so does the pending change from loading.
  root->ScaleTimes(TimeBase(1000), 0);
  EXPECT_EQ(p->TimeScale, 1.0);
  EXPECT_EQ(p->KeyFrames[3]->Time, 1000);
  EXPECT_TRUE(p->KeyFrames.Changed());

  // Clears the pending state, so that the next check shows whether scaling raises one.
  p->KeyFrames.Acknowledge();
  p->DeltaTime[0] = 10;
  root->ScaleTimes(TimeBase(3000), 1.5f);
  // The times do move, but scaling does not report it as a change of the key frames.
  EXPECT_FALSE(p->KeyFrames.Changed());
  EXPECT_EQ(p->TimeBase.SlideLength, 3000);
  EXPECT_EQ(p->KeyFrames[1]->Time, 2);  // 1.5 to even
  EXPECT_EQ(p->KeyFrames[2]->Time, 4);  // 4.5 to even
  EXPECT_EQ(p->KeyFrames[3]->Time, 1500);
  EXPECT_EQ(p->GetDeltaTime(0), 15.0);
  // The cursors have to be worked out again, since they were found with the old times.
  EXPECT_EQ(p->CursorSnapshot, 0);

  root->ScaleTimes(TimeBase(3000), 2);
  // Scaling builds on the times as they stand: 1500 * 2 = 3000, not 1000 * 2.
  EXPECT_EQ(p->KeyFrames[3]->Time, 3000);
}

TEST(ObjectPropsReload, AspectAndVariables) {
  OneObject o;
  o.obj->Add("EnableAspect", "1").Add("Aspect", "2");
  Ref<TIniFile> ini = o.Project();
  Ref<TGlmObjectProps> root = LoadRoot(ini.Get(), TimeBase(1000));
  TGlmObjectProps* p = Child(root);
  // The slide's ratio is 1 and the wanted one is 2, so Y becomes 0.01 * 2 / 1 = 0.02 and X stays
  // at 0.01.
  p->UpdateAspect(TFloatPoint{100, 100});  // 1 <= 2: taller
  EXPECT_FLOAT_EQ(p->AspectX, 0.01f);
  EXPECT_FLOAT_EQ(p->AspectY, 0.02f);
  // Now the slide's ratio is 4, so X becomes 0.01 * 4 / 2 = 0.02 and Y stays at 0.01.
  p->UpdateAspect(TFloatPoint{400, 100});  // 4 > 2: wider
  EXPECT_FLOAT_EQ(p->AspectX, 0.02f);
  EXPECT_FLOAT_EQ(p->AspectY, 0.01f);
  // A zero width must not spoil the X factor, which goes back to 0.01.
  p->UpdateAspect(TFloatPoint{0, 100});
  EXPECT_FLOAT_EQ(p->AspectX, 0.01f);

  const TByteString text(std::string_view("xPos.X+Pos"));
  // Start and length cut the name out of the whole formula text: five characters from 1 are
  // "Pos.X", three from 7 are "Pos".
  Ref<TCalcFunc> f = p->ResolveVariable(text, 1, 5, false);
  ASSERT_NE(dynamic_cast<TFieldGetter*>(f.Get()), nullptr);
  EXPECT_EQ(static_cast<TFieldGetter*>(f.Get())->Param, ap_PosX);
  static_cast<TFieldGetter*>(f.Get())->SetValue(0.1);
  // Values are floats, so the double 0.1 is narrowed when it is stored.
  EXPECT_EQ(p->Values[ap_PosX], 0.1f);
  Ref<TCalcFunc> t = p->ResolveVariable(text, 7, 3, true);
  ASSERT_NE(dynamic_cast<TTimeGetter*>(t.Get()), nullptr);
  // Set after the getter was made: the getter reads the cursor on each call and keeps no copy.
  p->Cursors[1].T = 0.75;
  EXPECT_EQ(static_cast<TTimeGetter*>(t.Get())->GetValue(), 0.75);
  EXPECT_EQ(p->ResolveVariable(TByteString(std::string_view("Pos.Q")), 0, 5, false), nullptr);
  // A name with a component is no group time, so it is refused when a time is asked for.
  EXPECT_EQ(p->ResolveVariable(TByteString(std::string_view("Pos.X")), 0, 5, true), nullptr);
  EXPECT_NE(p->ResolveVariable(TByteString(std::string_view("Opacity")), 0, 7, false), nullptr);
}

// ---------------------------------------------------------------------------

TEST(ObjectPropsEvaluate, LinearOpacityClampedToTheSlide) {
  OneObject o;
  o.b.AddKeyPoint(*o.obj, "A", 0).Add("Opacity", 0);
  o.b.AddKeyPoint(*o.obj, "B", 1000).Add("Opacity", 100);
  Ref<TIniFile> ini = o.Project();
  Ref<TGlmObjectProps> root = LoadRoot(ini.Get(), TimeBase(2000));
  TGlmObjectProps* p = Child(root);
  const struct {
    double t;
    float opacity;
  } cases[] = {{250, 25}, {-50, 0}, {1500, 100}, {999, 99.9f}, {0, 0}, {1000, 100}, {500, 50}};
  for (const auto& c : cases) {
    // The call on the root passes down to the children. The times jump forwards and backwards, so
    // the cursor has to move both ways.
    root->Evaluate(c.t, true);
    EXPECT_FLOAT_EQ(p->Values[ap_Opacity], c.opacity) << c.t;
    // The values are clamped to the key frames, but the time is kept as given, even -50.
    EXPECT_EQ(p->CurrentTime, c.t);
  }
}

TEST(ObjectPropsEvaluate, AGroupOfOneKeyFrameHoldsAndItsTRunsToTheEnd) {
  OneObject o;
  // Key frame A covers opacity alone, so the position group has B as its single key frame.
  o.b.AddKeyPoint(*o.obj, "A", 0).Set("grps", 1).Add("Opacity", 10);
  o.b.AddKeyPoint(*o.obj, "B", 1000).Add("Opacity", 20).Add("Position", "40,60");
  Ref<TIniFile> ini = o.Project();
  Ref<TGlmObjectProps> p = LoadRoot(ini.Get(), TimeBase(3000));
  TGlmObjectProps* c = Child(p);
  c->Evaluate(500, false);
  // Before its first key frame the group already has that key frame's value, with T at 0.
  EXPECT_EQ(c->Values[ap_PosX], 40.0f);
  EXPECT_EQ(c->Cursors[1].T, 0.0);
  c->Evaluate(2000, false);
  EXPECT_EQ(c->Values[ap_PosY], 60.0f);
  // After its last key frame T runs on to the end of the slide: (2000 - 1000) / (3000 - 1000) =
  // 0.5. Modifiers can use this T although the value itself stands still.
  EXPECT_DOUBLE_EQ(c->Cursors[1].T, 0.5);
  c->Evaluate(3000, false);
  EXPECT_DOUBLE_EQ(c->Cursors[1].T, 1.0);
  EXPECT_EQ(c->Cursors[0].Cur, 1);
  EXPECT_DOUBLE_EQ(c->Cursors[0].T, 1.0);
}

TEST(ObjectPropsEvaluate, EqualTimesSwitchAndSkippedKeyFramesAndJumps) {
  OneObject o;
  o.b.AddKeyPoint(*o.obj, "A", 0).Add("Opacity", 0).Add("Position", "0,0");
  // Bit 2 is the scale group, so B is no stop for opacity and position.
  o.b.AddKeyPoint(*o.obj, "B", 1000).Set("grps", 1 << 2).Add("ScaleX", 50);
  o.b.AddKeyPoint(*o.obj, "C", 2000).Add("Opacity", 10).Add("Position", "100,200");
  o.b.AddKeyPoint(*o.obj, "D", 2000).Add("Opacity", 90).Add("Position", "100,200");
  o.b.AddKeyPoint(*o.obj, "E", 4000).Add("Opacity", 100).Add("Position", "100,200");
  Ref<TIniFile> ini = o.Project();
  Ref<TGlmObjectProps> root = LoadRoot(ini.Get(), TimeBase(5000));
  TGlmObjectProps* p = Child(root);

  p->Evaluate(1000, false);  // Pos runs from A to C across B
  EXPECT_FLOAT_EQ(p->Values[ap_PosX], 50);
  EXPECT_FLOAT_EQ(p->Values[ap_PosY], 100);
  EXPECT_FLOAT_EQ(p->Values[ap_ScaleX], 50);
  p->Evaluate(1999.5, false);
  // Just before 2000 the value still runs towards C's 10, not towards D's 90.
  EXPECT_NEAR(p->Values[ap_Opacity], 10 * 1999.5 / 2000, 1e-4);
  p->Evaluate(2000, false);  // the later of two equal times holds from then on
  EXPECT_FLOAT_EQ(p->Values[ap_Opacity], 90);
  p->Evaluate(3000, false);
  // Halfway from D at 2000 to E at 4000, between 90 and 100.
  EXPECT_FLOAT_EQ(p->Values[ap_Opacity], 95);
  // One call back over several key frames.
  p->Evaluate(500, false);
  // Back in the first stretch: 10 * 500 / 2000 = 2.5.
  EXPECT_FLOAT_EQ(p->Values[ap_Opacity], 2.5f);
  EXPECT_EQ(p->Cursors[0].Cur, 0);
  // The next key frame for opacity is C at index 2, as B does not have this group.
  EXPECT_EQ(p->Cursors[0].Next, 2);
  p->Evaluate(4500, false);
  EXPECT_FLOAT_EQ(p->Values[ap_Opacity], 100);
  // Past the last key frame the cursor rests on it, and its value holds.
  EXPECT_EQ(p->Cursors[0].Cur, 4);
}

TEST(ObjectPropsEvaluate, FrameOffsetFollowsTheZoom) {
  for (int zoomB : {200, 100}) {
    OneObject o;
    o.b.AddKeyPoint(*o.obj, "A", 0).Add("OffsX", 10).Add("Zoom", 100);
    o.b.AddKeyPoint(*o.obj, "B", 1000).Add("OffsX", 30).Add("Zoom", zoomB);
    Ref<TIniFile> ini = o.Project();
    Ref<TGlmObjectProps> root = LoadRoot(ini.Get(), TimeBase(2000));
    TGlmObjectProps* p = Child(root);
    p->Evaluate(500, false);
    EXPECT_FLOAT_EQ(p->Values[ap_Zoom], zoomB == 200 ? 150 : 100);
    // With equal zooms the offset is the plain middle of 10 and 30. When the zoom grows from 100
    // to 200, the offset no longer runs evenly with time and stands at 30 already halfway.
    EXPECT_FLOAT_EQ(p->Values[ap_OffsX], zoomB == 200 ? 30 : 20) << zoomB;
  }
}

TEST(ObjectPropsEvaluate, OneKeyFrameWithAndWithoutModifiers) {
  OneObject plain;
  plain.b.AddKeyPoint(*plain.obj, "A", 0).Set("grps", 1).Add("Opacity", 40);
  Ref<TIniFile> ini = plain.Project();
  Ref<TGlmObjectProps> root = LoadRoot(ini.Get(), TimeBase(1000));
  TGlmObjectProps* p = Child(root);
  // Loading alone already fills the values, before any Evaluate.
  EXPECT_EQ(p->Values[ap_Opacity], 40);
  p->SetParamValue(ap_Opacity, 7);
  p->Evaluate(100, false);
  // With one key frame and no modifiers the evaluation is skipped until something changes, so a
  // value set by hand survives.
  EXPECT_EQ(p->Values[ap_Opacity], 7);  // no change since the last evaluation
  p->KeyFrames[0]->SetValue(ap_ScaleX, 50);
  p->Evaluate(100, false);
  // The write to the key frame counts as a change. All its values are applied again, and the 7 set
  // by hand is lost.
  EXPECT_EQ(p->Values[ap_Opacity], 40);
  EXPECT_EQ(p->Values[ap_ScaleX], 50);
  EXPECT_EQ(p->Cursors[kColorGroup].Last, -1);  // "grps" 1|4: no Color

  OneObject modded;
  IniNode& k = modded.b.AddKeyPoint(*modded.obj, "A", 200).Add("Position", "5,6");
  k.Object("M", "Mod").Add("dst", "Pos.X").Add("fn", "Pos.T*100");
  Ref<TIniFile> ini2 = modded.Project();
  Ref<TGlmObjectProps> root2 = LoadRoot(ini2.Get(), TimeBase(1200));
  TGlmObjectProps* q = Child(root2);
  EXPECT_EQ(q->Cursors[kColorGroup].Last, 0);
  q->Evaluate(100, false);  // before the key frame: the stored value
  // The modifier does not act yet. With T = 0 it would have given 0 instead of the stored 5.
  EXPECT_EQ(q->Values[ap_PosX], 5);
  q->Evaluate(700, false);
  // T is (700 - 200) / (1200 - 200) = 0.5, times 100.
  EXPECT_FLOAT_EQ(q->Values[ap_PosX], 50);
  EXPECT_EQ(q->Values[ap_PosY], 6);
  q->Evaluate(950, false);  // every call, without a change
  // A modifier can depend on the time, so the shortcut for a single key frame must not apply here:
  // T is now 0.75.
  EXPECT_FLOAT_EQ(q->Values[ap_PosX], 75);
}

TEST(ObjectPropsEvaluate, ModifiersRewriteTimesAndValues) {
  OneObject o;
  IniNode& a = o.b.AddKeyPoint(*o.obj, "A", 0).Add("Opacity", 0).Add("ScaleX", 100);
  a.Object("T", "Mod").Add("dst", "Opacity.T").Add("fn", "Opacity.T*Opacity.T");
  a.Object("V", "Mod").Add("dst", "Scale.X").Add("fn", "value*2");
  o.b.AddKeyPoint(*o.obj, "B", 1000).Add("Opacity", 100).Add("ScaleX", 100);
  Ref<TIniFile> ini = o.Project();
  Ref<TGlmObjectProps> root = LoadRoot(ini.Get(), TimeBase(2000));
  TGlmObjectProps* p = Child(root);
  p->Evaluate(500, false);
  // The time modifier acts before the values are mixed: T = 0.5 becomes 0.25, and the opacity
  // follows it.
  EXPECT_FLOAT_EQ(p->Values[ap_Opacity], 25);
  // The value modifier acts on the mixed result: 100 * 2.
  EXPECT_FLOAT_EQ(p->Values[ap_ScaleX], 200);
  p->Evaluate(1500, false);  // past A: B's chains (none) apply
  EXPECT_FLOAT_EQ(p->Values[ap_Opacity], 100);
  EXPECT_FLOAT_EQ(p->Values[ap_ScaleX], 100);
}

TEST(ObjectPropsEvaluate, NoKeyFramesLeaveTheValues) {
  OneObject o;
  Ref<TIniFile> ini = o.Project();
  Ref<TGlmObjectProps> root = LoadRoot(ini.Get(), TimeBase(1000));
  TGlmObjectProps* p = Child(root);
  EXPECT_EQ(p->Values[ap_ScaleX], 100);
  p->SetParamValue(ap_ScaleX, 42);
  root->Evaluate(500, true);
  // Without key frames there is nothing to compute from, so the value set by hand stays, as the
  // defaults did before.
  EXPECT_EQ(p->Values[ap_ScaleX], 42);
}

TEST(ObjectPropsEvaluate, RemovingKeyFramesRenumbersAndResetsCursors) {
  OneObject o;
  for (int t : {0, 100, 200}) o.b.AddKeyPoint(*o.obj, "K", t).Add("Opacity", t / 10);
  Ref<TIniFile> ini = o.Project();
  Ref<TGlmObjectProps> root = LoadRoot(ini.Get(), TimeBase(1000));
  TGlmObjectProps* p = Child(root);
  const int32_t changes = p->KeyFrames.Changes;
  // The key frame takes itself out of the list, so the others move up and their indexes follow.
  Free(p->KeyFrames[0]);
  EXPECT_EQ(p->KeyFrames.Count, 2);
  EXPECT_EQ(p->KeyFrames[0]->Index, 0);
  EXPECT_EQ(p->KeyFrames[1]->Index, 1);
  EXPECT_EQ(p->KeyFrames.Changes, changes + 1);
  p->Evaluate(150, false);
  // Halfway between the remaining key frames at 100 and 200, with 10 and 20. A cursor kept from
  // before the removal could pick the wrong pair.
  EXPECT_FLOAT_EQ(p->Values[ap_Opacity], 15);
}

TEST(ObjectPropsEvaluate, ModifiersOfOneDestinationActInDocumentOrder) {
  for (int adds : {1, 17}) {  // a short chain and one longer than the stack buffer
    OneObject o;
    IniNode& k = o.b.AddKeyPoint(*o.obj, "A", 0).Add("Position", "0,0");
    for (int i = 0; i < adds; ++i) k.Object("Add", "Mod").Add("dst", "Pos.X").Add("fn", "value+1");
    k.Object("Times", "Mod").Add("dst", "Pos.X").Add("fn", "value*10");
    Ref<TIniFile> ini = o.Project();
    Ref<TGlmObjectProps> root = LoadRoot(ini.Get(), TimeBase(1000));
    TGlmObjectProps* p = Child(root);
    p->Evaluate(500, false);
    // Here "value" is the result of the modifier before: 17 additions give 17, and the last one
    // makes 170. In the reverse order the result would be 17.
    EXPECT_FLOAT_EQ(p->Values[ap_PosX], adds * 10.0f) << adds;
  }
}
