// The command-line tokeniser and option store, on texts and on the
// process's own command line.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "platform/kernel/text/osText.h"
#include "showdata/support/kxCommandLine.h"

extern char** environ;

namespace {

struct Parsed {
  Ref<TStringList> Tokens = New<TStringList>();
  Ref<TCommandsStorage> Options = New<TCommandsStorage>();
  explicit Parsed(const String& Text) { ParseCommandLine(Text, Tokens.Get(), Options.Get()); }

  // The option's values, or {"<none>"} when the option is missing.
  std::vector<String> Values(const String& Name) {
    TCommand* c = Options->FindCommand(Name);
    if (!c) return {u"<none>"};
    std::vector<String> v;
    for (int32_t i = 0; i < c->GetCount(); ++i) v.push_back(c->GetItem(i)->Value);
    return v;
  }
};

std::vector<String> Tokens(const String& Text) {
  Ref<TStringList> list = New<TStringList>();
  SplitCommandLine(Text, list.Get());
  std::vector<String> v;
  for (int32_t i = 0; i < list->GetCount(); ++i) v.push_back(list->GetString(i));
  return v;
}

using V = std::vector<String>;

TEST(CommandLine, OptionsAndValues) {
  Parsed p(u"prog -Slide 5 \"/tmp/my show.glmav\"");
  EXPECT_EQ(p.Values(u"slide"), (V{u"5", u"/tmp/my show.glmav"}));
  EXPECT_EQ(p.Options->FindCommand(u"Slide"), nullptr);
  EXPECT_EQ(p.Values(u""), (V{u"prog"}));
  EXPECT_TRUE(p.Options->HasCommand(u"slide"));
  EXPECT_FALSE(p.Options->HasCommand(u"Slide"));
  EXPECT_FALSE(p.Options->HasCommand(u"time"));
}

TEST(CommandLine, OptionForms) {
  struct Case {
    const char16_t* Text;
    const char16_t* Option;
    V Values;
  } cases[] = {
      {u"prog \"-Cover\"", u"cover", {}},
      {u"prog -display 2 -display 3", u"display", {u"2", u"3"}},
      {u"prog -name=value", u"name=value", {}},
      {u"prog -name=value", u"name", {u"<none>"}},
      {u"prog - x", u"", {u"prog", u"x"}},
      {u"prog \"\" -a \"\" b", u"a", {u"b"}},
  };
  for (const Case& c : cases) {
    Parsed p(c.Text);
    EXPECT_EQ(p.Values(c.Option), c.Values) << os::Utf16ToUtf8(c.Text);
  }
}

TEST(CommandLine, OptionWithoutValues) {
  Parsed p(u"prog -cover");
  TCommand* cover = p.Options->FindCommand(u"cover");
  ASSERT_NE(cover, nullptr);
  EXPECT_EQ(cover->GetCount(), 0);
  EXPECT_EQ(cover->GetItem(0), nullptr);
  EXPECT_TRUE(p.Options->HasCommand(u"cover"));
}

TEST(CommandLine, AsInteger) {
  struct Case {
    const char16_t* Value;
    int32_t Expected;
  } cases[] = {{u"x7", 1}, {u"7", 7}, {u"-12", -12}, {u"", 1}, {u"99999999999", 1}};
  for (const Case& c : cases) EXPECT_EQ(New<TCommandItem>(c.Value)->AsInteger(1), c.Expected) << os::Utf16ToUtf8(c.Value);
}

TEST(CommandLine, Tokens) {
  struct Case {
    const char16_t* Text;
    V Expected;
  } cases[] = {
      {u"a \"b c\" \"-x\"", {u"a", u"b c", u"-x"}},
      {u"ab\"c d\"e", {u"abc de"}},
      {u"a\tb\x01" u"c\r\nd", {u"a", u"b", u"c", u"d"}},
      {u"   ", {}},
      {u"\"unterminated x", {u"unterminated x"}},
      {u"\"\"\"a\"\"\"", {u"a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.Text), c.Expected) << os::Utf16ToUtf8(c.Text);
}

TEST(CommandLine, UnquoteToken) {
  struct Case {
    const char16_t* In;
    const char16_t* Out;
  } cases[] = {{u"\"a\"", u"a"}, {u"\"a", u"a"}, {u"a\"", u"a"}, {u"a\"b\"c", u"abc"}, {u"\"", u""}};
  for (const Case& c : cases) {
    String t = c.In;
    UnquoteToken(t);
    EXPECT_EQ(t, c.Out);
  }
}

// The test process's own line: the tokens give back argv (gtest has taken
// its own flags out of argv, not out of the process's command line).
TEST(CommandLine, ProcessCommandLine) {
  ASSERT_NE(CommandLineTokens, nullptr);
  ASSERT_GE(CommandLineTokens->GetCount(), 1);
  EXPECT_FALSE(ProgramFileName.empty());
  Ref<TStringList> tokens = New<TStringList>();
  SplitCommandLine(CommandLineText, tokens.Get());
  ASSERT_EQ(tokens->GetCount(), CommandLineTokens->GetCount());
  for (int32_t i = 0; i < tokens->GetCount(); ++i) EXPECT_EQ(tokens->GetString(i), CommandLineTokens->GetString(i));
}

// Started as a child with an argument holding a blank: its own command line
// gives that argument back as one token.
TEST(CommandLineChild, DISABLED_ArgumentWithBlank) {
  ASSERT_GE(CommandLineTokens->GetCount(), 2);
  EXPECT_EQ(CommandLineTokens->GetString(CommandLineTokens->GetCount() - 1), u"/tmp/my show.glmav");
  EXPECT_EQ(CommandLineTokens->GetString(CommandLineTokens->GetCount() - 2), u"--gtest_also_run_disabled_tests");
  EXPECT_EQ(CommandLineOptions->FindCommand(u"-gtest_also_run_disabled_tests")->GetItem(0)->Value,
            u"/tmp/my show.glmav");
}

TEST(CommandLine, ArgumentWithBlankInChild) {
  std::vector<std::string> args{"/proc/self/exe", "--gtest_filter=CommandLineChild.DISABLED_ArgumentWithBlank",
                                "--gtest_also_run_disabled_tests", "/tmp/my show.glmav"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
