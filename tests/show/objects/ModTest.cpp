/*
 * Checks formula modifiers: the test fixture writes a node with a destination and a formula, loads
 * it into a modifier and reads the result through GetValue. Names in a formula go to a resolver
 * backed by two maps, one for group times and one for parameters, and each request is logged so
 * that a test can see what was asked and in what order. The getters point into those maps, so a
 * value changed after loading shows in the next result. Later tests cover failing formulas,
 * parameter descriptions, display names and chains of several modifiers.
 */
#include <gtest/gtest.h>

#include <map>

#include "foundation/ini/kvIni.h"
#include "show/objects/kvGlmObjectMods.h"
#include "tests/show/CalcTestUtils.h"

namespace {

// A variable of the fake property record.
class TFakeGetter : public TParamGetter {
  KV_CLASS(TFakeGetter)
  double* Source;
  TFakeGetter(const TByteString& AName, double* ASource) : TParamGetter(AName), Source(ASource) {}
  double GetValue() override { return *Source; }
  void SetValue(double Value) override { *Source = Value; }
};

// The owner's resolver: group times and parameters by name.
struct TFakeProps {
  std::map<std::string, double> Times;   // "Pos" -> T
  std::map<std::string, double> Fields;  // "Opacity" -> value
  std::vector<std::string> Asked;
  // Logs every request before the lookup, so unknown names appear in Asked too. A null answer
  // marks the name as unresolved, and the formula then fails to compile.
  Ref<TCalcFunc> Resolve(const TByteString& Name, int32_t Start, int32_t Count, bool Time) {
    std::string n(Name.View().substr(size_t(Start), size_t(Count)));
    Asked.push_back((Time ? "time " : "field ") + n);
    auto& m = Time ? Times : Fields;
    auto it = m.find(n);
    if (it == m.end()) return nullptr;
    // The getter keeps the address of the map's value. A std::map never moves its elements, so the
    // address stays good when a test adds further names later.
    return New<TFakeGetter>(TByteString(std::string_view(n)), &it->second);
  }
  TModVariableResolver Method() { return TModVariableResolver::Of<&TFakeProps::Resolve>(this); }
};

class Mods : public ::testing::Test {
 protected:
  Ref<TIniObject> Key = TIniObject::Create(nullptr, u"KeyPoint", u"KeyPoint");
  TFakeProps Props;

  // Builds the node under Key, so Key must outlive the modifiers made here.
  Ref<TGlmObjectMod> Make(std::initializer_list<std::pair<const char16_t*, String>> Items) {
    Ref<TIniObject> n = TIniObject::Create(Key.Get(), u"Mod", u"Mod");
    for (auto& [k, v] : Items) SetString(ForceItem(n.Get(), k), v);
    Ref<TGlmObjectMod> m = New<TGlmObjectMod>();
    // The resolver must be set before Load, because Load compiles the formula and looks up its
    // variables there.
    m->Resolver = Props.Method();
    m->Load(n.Get());
    return m;
  }
};

TEST_F(Mods, TimeModifierSquaresTheGroupTime) {
  Props.Times["Pos"] = 0.5;
  Ref<TGlmObjectMod> m = Make({{u"dst", u"Pos.T"}, {u"fn", u"T * T"}});
  EXPECT_EQ(fk_Value, m->GetKind());
  EXPECT_DOUBLE_EQ(0.25, m->GetValue());
  Props.Times["Pos"] = 0.1;  // variables are live
  EXPECT_DOUBLE_EQ(0.01, m->GetValue());
  Props.Times["Color"] = 0.4;
  // The resolver receives the bare group name with Time set, whichever case the ".T" has. The sum
  // is 0.4 + 0.1, the second being the changed time of Pos.
  Ref<TGlmObjectMod> other = Make({{u"dst", u"Pos.T"}, {u"fn", u"Color.t + Pos.T"}});
  EXPECT_DOUBLE_EQ(0.5, other->GetValue());
}

TEST_F(Mods, ValueResolvesTheDestinationAndItemsFold) {
  Props.Fields["Opacity"] = 0.75;
  Props.Fields["Scale.Y"] = 3;
  // VALUE stands for the destination, here Opacity: 0.75 * 2 + 3 = 4.5.
  Ref<TGlmObjectMod> v = Make({{u"dst", u"Opacity"}, {u"fn", u"VALUE * 2 + Scale.Y"}});
  EXPECT_DOUBLE_EQ(4.5, v->GetValue());
  EXPECT_EQ("field Opacity", Props.Asked.front());
  // An item of the node is a constant folded into the formula.
  Ref<TGlmObjectMod> k = Make({{u"dst", u"Angle"}, {u"fn", u"spd * 2"}, {u"spd", u"20"}});
  EXPECT_EQ("load 40", CalcListing(k->Formula));
  EXPECT_DOUBLE_EQ(40, k->GetValue());
  // Changing the item and raising "$rev" reads the parameters again.
  SetString(FindItem(k->Node, u"spd"), u"30");
  Ref<TGlmObjectMod> same = k;
  // The revision is unchanged, so Load succeeds but keeps the formula folded from 20, and the
  // value stays 20 * 2 = 40 although the item now says 30.
  EXPECT_TRUE(same->Load(k->Node));
  EXPECT_DOUBLE_EQ(40, same->GetValue());
  k->BumpRevision();
  Ref<TGlmObjectMod> fresh = New<TGlmObjectMod>();
  fresh->Resolver = Props.Method();
  ASSERT_TRUE(fresh->Load(k->Node));
  EXPECT_DOUBLE_EQ(60, fresh->GetValue());
  // Built-in names come first: "Pi" is not asked of the owner.
  Props.Asked.clear();
  Ref<TGlmObjectMod> pi = Make({{u"dst", u"Angle"}, {u"fn", u"pi"}});
  EXPECT_TRUE(Props.Asked.empty());
  EXPECT_EQ("load 3.141592653589793", CalcListing(pi->Formula));
}

TEST_F(Mods, FailuresGiveNoFormulaAndZero) {
  Props.Fields["Opacity"] = 1;
  const String longFn = u"1" + String(255, u' ') + u"+1";  // 258 bytes
  // 1 + 252 + 3 characters make 256, which still compiles, while the 258 of longFn do not.
  const String fitFn = u"1" + String(252, u' ') + u"+ 1";  // 256 bytes
  struct TCase {
    const char16_t* Dst;
    String Fn;
    bool Compiles;
    double Value;
  };
  const TCase cases[] = {
      {u"Opacity", longFn, false, 0},
      {u"Opacity", fitFn, true, 2},
      {u"", u"1 + 1", false, 0},
      {u"Opacity", u"", false, 0},
      {u"Opacity", u"nobody + 1", false, 0},
      {u"Opacity", u"1 +", false, 0},
      {u"Opacity", u"Sqrt(value - 10)", true, 0},  // NaN
      {u"Opacity", u"1 / (value - 1)", true, 0},   // infinity
      {u"Opacity", u"value * 3", true, 3},
  };
  for (const TCase& c : cases) {
    Ref<TGlmObjectMod> m = Make({{u"dst", c.Dst}, {u"fn", c.Fn}});
    // Compiling and value are checked apart, because the NaN and infinity rows do compile and yet
    // answer 0, just like the rows without a formula.
    EXPECT_EQ(c.Compiles, m->Formula.Count > 0) << std::string(c.Fn.begin(), c.Fn.end());
    EXPECT_EQ(c.Value, m->GetValue()) << std::string(c.Fn.begin(), c.Fn.end());
  }
  // Without an owner's resolver a variable is unresolved.
  Ref<TIniObject> n = TIniObject::Create(Key.Get(), u"Mod", u"Mod");
  SetString(ForceItem(n.Get(), u"dst"), u"Opacity");
  SetString(ForceItem(n.Get(), u"fn"), u"value + T");
  Ref<TGlmObjectMod> bare = New<TGlmObjectMod>();
  bare->Load(n.Get());
  EXPECT_EQ(0, bare->Formula.Count);
  EXPECT_EQ(0, bare->GetValue());
}

TEST_F(Mods, ParameterDescriptionsFromPinfo) {
  Ref<TGlmObjectMod> m = Make({{u"dst", u"Angle"},
                               {u"fn", u"spd"},
                               {u"pcount", u"4"},
                               {u"pinfo0", u"name:Speed;id:spd;type:Float;range:0,10,5;"},
                               {u"pinfo1", u"name:On;id:on;type:Bool;"},
                               {u"pinfo2", u"name:Label;id:lbl;type:string;"},
                               {u"pinfo3", u"broken"},
                               {u"spd", u"4"}});
  // Four descriptions are announced, but the Bool one and the unreadable one are left out, so p[1]
  // below is the Label entry.
  ASSERT_EQ(2, m->GetParamCount());
  TFilterParamInfoArray p;
  m->GetParams(p);
  ASSERT_EQ(2u, p.size());
  EXPECT_EQ(u"Speed", p[0].Caption);
  EXPECT_EQ("spd", std::string(p[0].Name.View()));
  EXPECT_EQ(fpk_Float, p[0].Kind);
  EXPECT_EQ(0, p[0].Min);
  EXPECT_EQ(10, p[0].Max);
  EXPECT_EQ(5, p[0].Default);
  EXPECT_EQ(fpk_String, p[1].Kind);
  TFilterParamInfo info;
  // A range that is not numeric leaves the limits at 0 and 100 and does not fail the description.
  ASSERT_TRUE(ParseModParamInfo(TByteString(std::string_view("type:int;range:x")), info));
  EXPECT_EQ(fpk_Int, info.Kind);
  EXPECT_EQ(0, info.Min);
  EXPECT_EQ(100, info.Max);
  // A huge "pcount" walks only what the node holds.
  Ref<TGlmObjectMod> huge = Make({{u"dst", u"Angle"}, {u"fn", u"1"}, {u"pcount", u"2000000000"}});
  EXPECT_EQ(0, huge->GetParamCount());
  // Setting a parameter drops the preset and answers 2.
  SetString(ForceItem(m->Node, u"Preset"), u"Objects#Ease");
  String text;
  m->GetParamText(0, text);
  EXPECT_EQ(u"4", text);
  // Writing the text that is already there answers 0, for no change.
  EXPECT_EQ(0, m->SetParamText(0, u"4"));
  EXPECT_EQ(2, m->SetParamText(0, u"6"));
  EXPECT_EQ(nullptr, FindItem(m->Node, u"Preset"));
}

TEST_F(Mods, DisplayNames) {
  Ref<TGlmObjectMod> a = Make({{u"dst", u"Opacity"}, {u"fn", u"1"}});
  a->DisplayName = u"Formula";
  String s;
  a->GetDisplayName(s);
  EXPECT_EQ(u"Opacity: Formula", s);
  Ref<TGlmObjectMod> b = Make({{u"dst", u"Pos.X"}, {u"fn", u"1"}});
  b->DisplayName = u"Formula";
  b->GetDisplayName(s);
  // For a component destination the part after the dot is shown, X instead of Pos.X.
  EXPECT_EQ(u"X: Formula", s);
  Ref<TGlmObjectMod> c = Make({{u"dst", u"Pos.T"}, {u"fn", u"1"}, {u"Preset", u"Objects#Ease in"}});
  c->DisplayName = u"Formula";
  c->GetDisplayName(s);
  EXPECT_EQ(u"Formula: Ease in", s);
}

TEST_F(Mods, ValueChainsRunInDocumentOrderAndRefuseColourFilters) {
  Props.Fields["Opacity"] = 2;
  Ref<TObjectFilter> chain;
  // PushFilter puts the new filter at the head, so the chain is linked in reverse document order
  // and ApplyValueChain has to run it from the tail.
  PushFilter(Make({{u"dst", u"Opacity"}, {u"fn", u"value + 1"}}), chain);
  PushFilter(Make({{u"dst", u"Opacity"}, {u"fn", u"value * 10"}}), chain);
  double v = 0;
  // Here "value" reads Opacity from the resolver, not the running result: the filters give 2 + 1 =
  // 3 and then 2 * 10 = 20, not 30.
  ApplyValueChain(chain.Get(), v);
  EXPECT_EQ(20, v);  // the last filter of the document decides
  float f = 0;
  ApplyValueChain(chain.Get(), f);
  EXPECT_EQ(20.0f, f);
  EXPECT_EQ(fk_Value, GetChainKind(chain.Get()));
  // A colour filter met after a value filter is reported.
  Ref<TIniObject> inv = TIniObject::Create(Key.Get(), u"Invert", u"Filter");
  Ref<TObjectFilter> mixed;
  PushFilter(CreateFilter(inv.Get()), mixed);
  PushFilter(Make({{u"dst", u"Opacity"}, {u"fn", u"1"}}), mixed);
  EXPECT_THROW(GetChainKind(mixed.Get()), std::exception);
  // The colour filter was pushed first and so is the second link. Once disabled it no longer
  // counts for the kind of the chain.
  mixed->Next->Disabled = 1;
  EXPECT_EQ(fk_Value, GetChainKind(mixed.Get()));
}

}  // namespace
