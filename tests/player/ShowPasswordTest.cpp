/*
 * Tests the password question that a show can ask before it opens. The fixture installs Answer as
 * the modal answerer; it records the questions in gScript and replies with the button and text a
 * test has put there. The tests build project settings in memory, call IsPasswordDenied or
 * CheckShowAccess, and then check the result and the recorded questions. gScript is shared by the
 * whole file, so the fixture resets it before and after a test.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvUTF8.h"
#include "platform/window/osWindow.h"
#include "player/kvBuildSettings.h"
#include "player/kvGlmDialogUtils.h"
#include "showdata/loader/kvGlmLoader2.h"
#include "tests/common/TempFolder.h"

namespace {

// The answerer's script and what it was asked.
struct TScript {
  int Button = 0;  // 0 OK, 1 Cancel
  String Entry;
  std::vector<os::ModalQuestion> Asked;
};
TScript gScript;

// Keeps a copy of the question, so a test can inspect it after the prompt has returned. The
// scripted reply is not used up: it stays the same until a test changes it.
bool Answer(const os::ModalQuestion& Question, os::ModalAnswer& Reply) {
  gScript.Asked.push_back(Question);
  Reply.button = gScript.Button;
  Reply.entry = gScript.Entry;
  return true;
}

using TOption = std::pair<const char16_t*, String>;

// An empty list gives a project with a title and no password options. That is not the same as a
// project whose opt_pass is stored as empty text, and the tests below rely on the difference.
Ref<TIniFile> ProjectWith(std::initializer_list<TOption> Options) {
  Ref<TIniFile> P = TIniFile::Create();
  P->WriteString(u"Main", u"opt_title", u"A show");
  for (const TOption& O : Options) P->WriteString(u"Main", O.first, O.second);
  return P;
}

class ShowPassword : public ::testing::Test {
 protected:
  ShowPassword() {
    // A fresh script means button 0, an empty entry and no recorded questions, so a test that sets
    // nothing answers OK with empty text.
    gScript = TScript();
    os::SetModalAnswerer(&Answer);
  }
  ~ShowPassword() override {
    // The answerer outlives the fixture object, so it is taken out here; otherwise it would go on
    // answering prompts in later tests.
    os::SetModalAnswerer(nullptr);
    gScript = TScript();
  }
  // Whether the show is refused when the user answers Button with Entry.
  static bool Denied(TIniFile* Project, int Button, const String& Entry) {
    // Asked is not cleared here, so the questions of several calls add up within one test.
    gScript.Button = Button;
    gScript.Entry = Entry;
    return IsPasswordDenied(nullptr, Project);
  }
};

TEST_F(ShowPassword, AShowThatAsksForNothingOpensWithoutABox) {
  EXPECT_FALSE(IsPasswordDenied(nullptr, ProjectWith({}).Get()));
  // A stored password alone does not matter: with opt_usepass at 0 the question is not asked.
  EXPECT_FALSE(IsPasswordDenied(nullptr, ProjectWith({{u"opt_usepass", u"0"}, {u"opt_pass", u"x"}}).Get()));
  Ref<TGlmShowLocator> Locator = New<TGlmShowLocator>();
  Locator->Project = ProjectWith({});
  // CheckShowAccess has the opposite sense to IsPasswordDenied: true means that the show may open.
  EXPECT_TRUE(CheckShowAccess(nullptr, Locator.Get()));
  EXPECT_TRUE(gScript.Asked.empty());
}

TEST_F(ShowPassword, OnlyTheExactPasswordOpens) {
  Ref<TIniFile> P = ProjectWith({{u"opt_usepass", u"1"}, {u"opt_pass", u"Secret1"}});
  struct TCase {
    int Button;
    const char16_t* Entry;
    bool Denied;
  };
  // The comparison is exact: other case, a blank at either end, a missing last letter or no text
  // at all is refused. With the right text, button 1 and the undefined button -1 are refused as
  // well, so the button must be 0.
  const TCase Cases[] = {
      {0, u"Secret1", false}, {0, u"secret1", true},  {0, u"Secret1 ", true}, {0, u" Secret1", true},
      {0, u"Secret", true},   {0, u"", true},         {1, u"Secret1", true},  {-1, u"Secret1", true},
  };
  for (const TCase& C : Cases) EXPECT_EQ(Denied(P.Get(), C.Button, C.Entry), C.Denied) << C.Button;
  // One box per attempt.
  EXPECT_EQ(gScript.Asked.size(), std::size(Cases));
}

TEST_F(ShowPassword, TheBoxShowsTheShowsTextsOrTheDefaultsMasked) {
  // The first project sets no texts and must get the defaults; the second replaces all four. Both
  // are cancelled, because the recorded questions are what counts here.
  Denied(ProjectWith({{u"opt_usepass", u"1"}}).Get(), 1, String());
  Denied(ProjectWith({{u"opt_usepass", u"1"},
                      {u"opt_lng_password_caption", u"Kennwort"},
                      {u"opt_lng_password_label", u"Bitte eingeben:"},
                      {u"opt_lng_button_ok", u"Weiter"},
                      {u"opt_lng_button_cancel", u"Abbrechen"}})
             .Get(),
         1, String());
  // Has to be an ASSERT, since the loop below indexes both recorded questions.
  ASSERT_EQ(gScript.Asked.size(), 2u);
  struct TExpected {
    const char16_t* Caption;
    const char16_t* Text;
    const char16_t* Ok;
    const char16_t* Cancel;
  };
  const TExpected Expected[] = {{u"Password required", u"Enter password:", u"OK", u"Cancel"},
                                {u"Kennwort", u"Bitte eingeben:", u"Weiter", u"Abbrechen"}};
  for (size_t i = 0; i < 2; ++i) {
    const os::ModalQuestion& Q = gScript.Asked[i];
    EXPECT_EQ(Q.kind, os::ModalKind::InputBox);
    EXPECT_TRUE(Q.masked);
    EXPECT_TRUE(Q.entry.empty());
    EXPECT_EQ(Q.caption, Expected[i].Caption);
    EXPECT_EQ(Q.text, Expected[i].Text);
    ASSERT_EQ(Q.buttons.size(), 2u);
    EXPECT_EQ(Q.buttons[0], Expected[i].Ok);
    EXPECT_EQ(Q.buttons[1], Expected[i].Cancel);
  }
}

TEST_F(ShowPassword, AShowWithoutItsPasswordTakesTheBuildSetting) {
  const String Default = kDefaultShowPassword;
  // The cases below need a default that is not empty: an empty entry must be refused, and
  // substr(1) must give a shorter text.
  ASSERT_FALSE(Default.empty());
  Ref<TIniFile> P = ProjectWith({{u"opt_usepass", u"1"}});
  EXPECT_FALSE(Denied(P.Get(), 0, Default));
  EXPECT_TRUE(Denied(P.Get(), 0, String()));
  EXPECT_TRUE(Denied(P.Get(), 0, Default.substr(1)));
  EXPECT_TRUE(Denied(P.Get(), 0, Default + u" "));
}

// An opt_pass that is present but empty is the password itself and does not fall back to the build
// setting. Cancel still refuses, although the empty entry would match.
TEST_F(ShowPassword, AnEmptyStoredPasswordAcceptsAnEmptyEntry) {
  Ref<TIniFile> P = ProjectWith({{u"opt_usepass", u"1"}, {u"opt_pass", String()}});
  EXPECT_FALSE(Denied(P.Get(), 0, String()));
  EXPECT_TRUE(Denied(P.Get(), 0, u" "));
  EXPECT_TRUE(Denied(P.Get(), 0, kDefaultShowPassword));
  EXPECT_TRUE(Denied(P.Get(), 1, String()));
}

// A null locator and one without a project are refused quietly, without a question.
// IsPasswordDenied instead raises an assertion when its project is null.
TEST_F(ShowPassword, AccessNeedsAProject) {
  Ref<TGlmShowLocator> Locator = New<TGlmShowLocator>();
  EXPECT_FALSE(CheckShowAccess(nullptr, Locator.Get()));
  EXPECT_FALSE(CheckShowAccess(nullptr, nullptr));
  EXPECT_TRUE(gScript.Asked.empty());
  EXPECT_THROW(IsPasswordDenied(nullptr, nullptr), EAssertionFailed);
  // Through the locator the answer is the prompt's.
  Locator->Project = ProjectWith({{u"opt_usepass", u"1"}, {u"opt_pass", u"Secret1"}});
  // Button is still 0 from the fixture's reset, so the entry alone decides the next two results.
  gScript.Entry = u"Secret1";
  EXPECT_TRUE(CheckShowAccess(nullptr, Locator.Get()));
  gScript.Entry = u"Secret2";
  EXPECT_FALSE(CheckShowAccess(nullptr, Locator.Get()));
}

// Covers a stored and a built-in password, with a right and a wrong entry for both, between two
// marker lines. Finding the last marker shows that the log was in use all along; without that
// check an empty file would pass the search for secrets.
TEST_F(ShowPassword, NeitherTheEntryNorThePasswordReachesTheLog) {
  testfs::TempFolder Folder;
  const std::string LogPath = Folder / "player.log";
  std::u16string WidePath;
  Utf8ToWide(WidePath, LogPath);
  SetLog(TFileLog::Create(WidePath, false).Detach());
  GetLog()->WriteLine(u"before the prompt");
  Ref<TIniFile> Stored = ProjectWith({{u"opt_usepass", u"1"}, {u"opt_pass", u"Stored-Pass-9"}});
  Ref<TIniFile> Built = ProjectWith({{u"opt_usepass", u"1"}});
  Denied(Stored.Get(), 0, u"Stored-Pass-9");
  Denied(Stored.Get(), 0, u"Typed-Wrong-7");
  Denied(Built.Get(), 0, kDefaultShowPassword);
  Denied(Built.Get(), 0, u"Typed-Wrong-8");
  GetLog()->WriteLine(u"after the prompt");
  SetLog(nullptr);  // closes the file
  const std::string Text = testfs::ReadFile(LogPath);
  ASSERT_NE(Text.find("after the prompt"), std::string::npos);
  std::string DefaultUtf8;
  // The log is searched as bytes, so the wide default password is converted to UTF-8 first.
  WideToUtf8(DefaultUtf8, kDefaultShowPassword);
  for (const std::string& Secret : {std::string("Stored-Pass-9"), std::string("Typed-Wrong-7"),
                                    std::string("Typed-Wrong-8"), DefaultUtf8})
    EXPECT_EQ(Text.find(Secret), std::string::npos) << Secret;
}

}  // namespace
