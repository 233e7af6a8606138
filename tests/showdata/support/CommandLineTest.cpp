// The command-line tokeniser and option store, on texts and on the
// process's own command line.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <iterator>
#include <string>
#include <vector>

#include "platform/kernel/osEnvironment.h"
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

// Arguments as a process receives them: each stays one token with its text
// unchanged (quotes, backslashes, blanks, a dash inside), none opens an
// option it only holds the text of.
TEST(CommandLine, ArgumentsStayWhole) {
  const V names[] = {
      {u"/home/u/Downloads/inj\" -log -slide 3 x.glmav"},
      {u"quo\"te.glmav"},
      {u"D/back\\slash.glmav"},
      {u"tail\\\\\"q", u"\"", u"\"quoted\""},
      {u"my show.glmav", u"tab\there", u""},
  };
  for (const V& args : names) {
    V all{u"/usr/bin/vesperine"};
    all.insert(all.end(), args.begin(), args.end());
    Ref<TStringList> tokens = New<TStringList>();
    Ref<TCommandsStorage> options = New<TCommandsStorage>();
    ParseCommandArguments(all, tokens.Get(), options.Get());
    V got;
    for (int32_t i = 0; i < tokens->GetCount(); ++i) got.push_back(tokens->GetString(i));
    EXPECT_EQ(got, all) << os::Utf16ToUtf8(args.front());
    // Every one a value of the option with the empty name; no option opened.
    TCommand* plain = options->FindCommand(String());
    ASSERT_NE(plain, nullptr);
    V values;
    for (int32_t i = 0; i < plain->GetCount(); ++i) values.push_back(plain->GetItem(i)->Value);
    V nonEmpty = all;
    std::erase(nonEmpty, String());
    EXPECT_EQ(values, nonEmpty);
    EXPECT_FALSE(options->HasCommand(u"log"));
    EXPECT_FALSE(options->HasCommand(u"slide"));
    EXPECT_EQ(PlainCommandArguments(tokens.Get()), args);
  }
}

// "--" ends the options: what follows is plain, also when it begins with
// '-', and names the show in place of the options' values before it.
TEST(CommandLine, DoubleDashEndsTheOptions) {
  struct Case {
    V Args;
    V Plain;
    V Slide;
    bool Log;
  } cases[] = {
      {{u"prog", u"--", u"-x.glmav"}, {u"-x.glmav"}, {u"<none>"}, false},
      {{u"prog", u"-slide", u"2", u"--", u"-x.glmav", u"-log"}, {u"-x.glmav", u"-log"}, {u"2"}, false},
      {{u"prog", u"a.glmav", u"-slide", u"2", u"-log"}, {u"a.glmav", u"2"}, {u"2"}, true},
      {{u"prog", u"--", u"--", u"-slide"}, {u"--", u"-slide"}, {u"<none>"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::Utf16ToUtf8(c.Args.back()));
    Ref<TStringList> tokens = New<TStringList>();
    Ref<TCommandsStorage> options = New<TCommandsStorage>();
    ParseCommandArguments(c.Args, tokens.Get(), options.Get());
    EXPECT_EQ(PlainCommandArguments(tokens.Get()), c.Plain);
    TCommand* slide = options->FindCommand(u"slide");
    V values;
    for (int32_t i = 0; slide && i < slide->GetCount(); ++i) values.push_back(slide->GetItem(i)->Value);
    EXPECT_EQ(slide ? values : V{u"<none>"}, c.Slide);
    EXPECT_EQ(options->HasCommand(u"log"), c.Log);
    EXPECT_EQ(HasSwitchToken(tokens.Get(), u"-log"), c.Log);
  }
  // An action's command text is split, and "--" ends its options the same.
  Parsed p(u"prog -- -slide 2");
  EXPECT_FALSE(p.Options->HasCommand(u"slide"));
  EXPECT_EQ(p.Values(u""), (V{u"prog", u"-slide", u"2"}));
}

// A program's arguments read against the options it takes: "--name" as
// "-name" in lower case, "--name=value" as "-name value", options before or
// after the plain arguments, an option's value whatever it begins with; what
// it does not know, a missing value and a value that is no number or out of
// range are named as given. The store holds the reading as it stands: each
// value under its option, never as a plain argument, and the plain ones
// after "--".
TEST(CommandLine, ReadKnownArguments) {
  static constexpr TOptionRule rules[] = {
      {u"slide", TOptionValue::Number}, {u"icc", TOptionValue::Text}, {u"log", TOptionValue::None},
      {u"/s", TOptionValue::None}};
  struct Case {
    V Args;
    V Tokens;
    const char16_t* Error;
    const char16_t* Wrong;
  } cases[] = {
      {{u"p", u"--slide", u"3", u"a.glmav"}, {u"p", u"-slide", u"3", u"--", u"a.glmav"}, u"", u""},
      {{u"p", u"a.glmav", u"--SLIDE", u"3"}, {u"p", u"-slide", u"3", u"--", u"a.glmav"}, u"", u""},
      {{u"p", u"-icc", u"-log", u"-", u"/s"}, {u"p", u"-icc", u"-log", u"/s", u"--", u"-"}, u"", u""},
      {{u"p", u"-log", u"--", u"-x.glmav", u"--foo"}, {u"p", u"-log", u"--", u"-x.glmav", u"--foo"}, u"", u""},
      {{u"p", u"--foo", u"a.glmav"}, {}, u"unknown option '--foo'", u"--foo"},
      {{u"p", u"-q"}, {}, u"unknown option '-q'", u"-q"},
      {{u"p", u"--slide=3", u"--ICC=a=b", u"x"}, {u"p", u"-slide", u"3", u"-icc", u"a=b", u"--", u"x"}, u"", u""},
      {{u"p", u"--icc="}, {u"p", u"-icc", u"", u"--"}, u"", u""},
      {{u"p", u"--slide=x"}, {}, u"option '--slide' needs a number, not 'x'", u"--slide=x"},
      {{u"p", u"--log=1"}, {}, u"option '--log' takes no value", u"--log=1"},
      {{u"p", u"--foo=3"}, {}, u"unknown option '--foo'", u"--foo=3"},
      {{u"p", u"-slide=3"}, {}, u"unknown option '-slide=3'", u"-slide=3"},
      {{u"p", u"/S"}, {u"p", u"--", u"/S"}, u"", u""},
      {{u"p", u"a.glmav", u"-slide"}, {}, u"option '-slide' needs a value", u"-slide"},
      {{u"p", u"--slide", u"x"}, {}, u"option '--slide' needs a number, not 'x'", u"--slide"},
      {{u"p", u"--slide", u"99999999999999999999"}, {},
       u"option '--slide' takes a number from -2147483648 to 2147483647, not '99999999999999999999'", u"--slide"},
      {{u"p", u"-slide", u"-2147483649"}, {},
       u"option '-slide' takes a number from -2147483648 to 2147483647, not '-2147483649'", u"-slide"},
      {{u"p", u"-slide", u"-2"}, {u"p", u"-slide", u"-2", u"--"}, u"", u""},
      // A value is never a plain argument, whatever it looks like.
      {{u"p", u"--slide", u"2"}, {u"p", u"-slide", u"2", u"--"}, u"", u""},
      {{u"p", u"-icc", u"-log", u"a.glmav"}, {u"p", u"-icc", u"-log", u"--", u"a.glmav"}, u"", u""},
      {{u"p", u"-icc", u"--", u"-log", u"--", u"b"}, {u"p", u"-icc", u"--", u"-log", u"--", u"b"}, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::Utf16ToUtf8(c.Args.back()));
    TKnownArguments read;
    String wrong = u"?";
    EXPECT_EQ(ReadKnownArguments(c.Args, rules, read, wrong), c.Error);
    EXPECT_EQ(wrong, c.Wrong);
    if (*c.Error != 0) continue;
    EXPECT_EQ(read.Tokens(), c.Tokens);
    // The store: what each option holds, and the plain arguments.
    Ref<TStringList> tokens = New<TStringList>();
    Ref<TCommandsStorage> options = New<TCommandsStorage>();
    StoreKnownArguments(read, tokens.Get(), options.Get());
    TCommand* plain = options->FindCommand(u"");
    ASSERT_NE(plain, nullptr);
    V stored;
    for (int32_t i = 0; i < plain->GetCount(); ++i) stored.push_back(plain->GetItem(i)->Value);
    V expected{c.Args[0]};
    expected.insert(expected.end(), read.Plain.begin(), read.Plain.end());
    EXPECT_EQ(stored, expected);
    for (const TKnownArguments::TOption& option : read.Options) {
      TCommand* command = options->FindCommand(option.Name);
      ASSERT_NE(command, nullptr) << os::Utf16ToUtf8(option.Name);
      if (!option.Value) continue;
      ASSERT_NE(command->GetItem(0), nullptr) << os::Utf16ToUtf8(option.Name);
      EXPECT_EQ(command->GetItem(0)->Value, *option.Value);
    }
  }
}

// The test process's own line: the tokens are the process's arguments, and
// the command-line text splits back into them by the Windows rules the
// platform layer quotes with (gtest has taken its own flags out of argv, not
// out of the process's command line).
TEST(CommandLine, ProcessCommandLine) {
  ASSERT_NE(CommandLineTokens, nullptr);
  ASSERT_GE(CommandLineTokens->GetCount(), 1);
  EXPECT_FALSE(ProgramFileName.empty());
  const std::vector<std::u16string>& args = os::GetCommandLineArguments();
  ASSERT_EQ(size_t(CommandLineTokens->GetCount()), args.size());
  for (int32_t i = 0; i < CommandLineTokens->GetCount(); ++i) EXPECT_EQ(CommandLineTokens->GetString(i), args[size_t(i)]);
  EXPECT_EQ(CommandLineText, os::BuildCommandLine(args));
}

// Started as a child with file names that hold blanks, quotes, backslashes
// and option words: its own command line gives each back as one token.
const char* const kChildNames[] = {"/tmp/my show.glmav", "/tmp/inj\" -log -slide 3 x.glmav", "quo\"te.glmav",
                                   "D/back\\slash.glmav", "tail\\\\\"q"};

TEST(CommandLineChild, DISABLED_ArgumentsAsGiven) {
  const int32_t count = CommandLineTokens->GetCount();
  const int32_t names = int32_t(std::size(kChildNames));
  ASSERT_GE(count, names + 1);
  for (int32_t i = 0; i < names; ++i)
    EXPECT_EQ(CommandLineTokens->GetString(count - names + i), os::Utf8ToUtf16(kChildNames[i]));
  EXPECT_EQ(CommandLineTokens->GetString(count - names - 1), u"--gtest_also_run_disabled_tests");
  EXPECT_EQ(CommandLineOptions->FindCommand(u"-gtest_also_run_disabled_tests")->GetItem(0)->Value,
            u"/tmp/my show.glmav");
  EXPECT_FALSE(CommandLineOptions->HasCommand(u"log"));
  EXPECT_FALSE(CommandLineOptions->HasCommand(u"slide"));
}

TEST(CommandLine, ArgumentsAsGivenInChild) {
  std::vector<std::string> args{"/proc/self/exe", "--gtest_filter=CommandLineChild.DISABLED_ArgumentsAsGiven",
                                "--gtest_also_run_disabled_tests"};
  args.insert(args.end(), std::begin(kChildNames), std::end(kChildNames));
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
