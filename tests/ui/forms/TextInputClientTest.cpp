// The text input client: inserting over a selection, offering text keys,
// selection notifications and the navigation table.
#include <gtest/gtest.h>

#include <vector>

#include "ui/forms/kvInputTypes.h"
#include "ui/forms/kvTextInputClient.h"

namespace {

// Keeps its text in a plain string, so a test can set it and read it back without a control.
class TStringClient : public TTextInputClient {
  KV_CLASS(TStringClient)
  String Text;
  void ReplaceText(const String& T, int32_t Start, int32_t Length) override {
    Text.replace(size_t(Start), size_t(Length), T);
  }
  void GetText(String& T, int32_t Start, int32_t Length) override { T = Text.substr(size_t(Start), size_t(Length)); }
  int32_t GetTextLength() override { return int32_t(Text.size()); }
};

// Notes the kind of each notification in order. Only a text key gets an answer, written to the
// sender's Result, which is how a handler tells the client that it took the key.
struct TRecorder {
  std::vector<int32_t> Kinds;
  int32_t Answer = 0;
  void Event(TObject* Sender, int32_t Kind, void*) {
    Kinds.push_back(Kind);
    if (Kind == ickTextKey) static_cast<TTextInputClient*>(Sender)->Result = Answer;
  }
  // The handler points at this recorder, which must outlive its use by the client.
  TInputClientHandler Method() { return TInputClientHandler::Of<&TRecorder::Event>(this); }
};

TEST(TextInputClient, InsertReplacesTheSelectionWhateverItsOrder) {
  Ref<TStringClient> c = New<TStringClient>();
  TRecorder r;
  c->Handler = r.Method();
  c->Text = u"0123456789";
  // The range is given backwards. It still covers characters 2 to 4, so "234" goes, "ab" comes in
  // at 2 and the caret lands at 2 + 2 = 4.
  c->Selection = TTextRange{5, 2};
  InsertClientText(c.Get(), u"ab");
  EXPECT_EQ(c->Text, u"01ab56789");
  EXPECT_EQ(c->Selection.Start, 4);
  EXPECT_EQ(c->Selection.End, 4);
  EXPECT_EQ(r.Kinds, (std::vector<int32_t>{ickSelectionChanged}));
}

TEST(TextInputClient, TheSameSelectionNotifiesNothing) {
  Ref<TStringClient> c = New<TStringClient>();
  TRecorder r;
  c->Handler = r.Method();
  EXPECT_TRUE(c->SetSelection(TTextRange{1, 3}));
  // An unchanged selection answers true without a second notification.
  EXPECT_TRUE(c->SetSelection(TTextRange{1, 3}));
  EXPECT_EQ(r.Kinds.size(), 1u);
  c->Handler = nullptr;
  EXPECT_FALSE(c->SetSelection(TTextRange{3, 1}));  // changed, but nobody heard
  // A null client is allowed and counts as not heard.
  EXPECT_FALSE(NotifyInputClient(nullptr, 0));
}

TEST(TextInputClient, HandleTextKey) {
  Ref<TStringClient> c = New<TStringClient>();
  TRecorder r;
  c->Handler = r.Method();
  struct Refused {
    int32_t Key;
    uint8_t Shift;
  };
  // Refused before the handler is asked: a letter with Ctrl, Tab, Return, Escape, and the paging,
  // Home, End and arrow keys 33 to 40, with Shift as well.
  const Refused refused[] = {{65, ssCtrl}, {9, 0}, {13, 0}, {27, 0}, {33, 0}, {34, 0}, {35, 0},
                             {36, 0},      {37, 0}, {38, 0}, {39, 0}, {40, 0}, {37, ssShift}};
  for (const Refused& k : refused) {
    SCOPED_TRACE(k.Key);
    EXPECT_FALSE(HandleTextKey(c.Get(), k.Key, k.Shift));
  }
  EXPECT_TRUE(r.Kinds.empty());
  EXPECT_FALSE(HandleTextKey(c.Get(), 65, ssShift));  // offered, nobody took it
  r.Answer = 1;
  EXPECT_TRUE(HandleTextKey(c.Get(), 65, ssShift));
  // The key and its shift state stay in the client, where the handler can read them.
  EXPECT_EQ(c->Key, 65);
  EXPECT_EQ(c->Shift, ssShift);
  EXPECT_EQ(r.Kinds, (std::vector<int32_t>{ickTextKey, ickTextKey}));
  EXPECT_FALSE(HandleTextKey(nullptr, 65, 0));
}

TEST(TextInputClient, ExchangeInputHandler) {
  Ref<TStringClient> c = New<TStringClient>();
  TRecorder a, b;
  c->Handler = a.Method();
  TInputClientHandler previous;
  ExchangeInputHandler(previous, c.Get(), b.Method());
  EXPECT_TRUE(previous == a.Method());
  EXPECT_TRUE(c->Handler == b.Method());
  // Without a client there is nothing to exchange, and the previous handler comes back empty
  // instead of keeping its old value.
  ExchangeInputHandler(previous, nullptr, a.Method());
  EXPECT_FALSE(previous);
}

TEST(TextInputClient, NavigationKindOf) {
  struct Case {
    int32_t Key;
    uint8_t Shift;
    int32_t Kind;
  };
  // Shift doesn't change the kind, as it extends the same movement. Ctrl turns Left from 1 into 11
  // and Home from 5 into 7, yet leaves key 33 at 9. A key that doesn't navigate, such as 112,
  // gives 0.
  const Case cases[] = {{37, 0, 1},      {37, ssCtrl, 11}, {39, 0, 2},      {39, ssCtrl, 12}, {38, ssCtrl, 3},
                        {40, 0, 4},      {36, 0, 5},       {36, ssCtrl, 7}, {35, 0, 6},       {35, ssCtrl, 8},
                        {33, 0, 9},      {33, ssCtrl, 9},  {34, ssCtrl, 10}, {112, 0, 0},     {37, ssShift, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key);
    EXPECT_EQ(NavigationKindOf(c.Key, c.Shift), c.Kind);
  }
}

TEST(TextInputClient, CursorHooksDefaultToTheArrow) {
  EXPECT_EQ(CursorFromNameHook(u"@Hand"), 0);
  EXPECT_EQ(CursorFromBitmapHook(nullptr, TCursorHotSpot{1, 1}), 0);
}

}  // namespace
