/*
 * Turns a command line into a token list and a store of options with their values, in two ways.
 * The lenient way gives each value to the option before it; ParseCommandLine feeds it split text,
 * ParseCommandArguments ready arguments. The strict way checks the arguments against rules in
 * ReadKnownArguments, and StoreKnownArguments then fills the same two structures from that
 * reading. PlainCommandArguments and HasSwitchToken work on the token list alone.
 */
#include "showdata/support/kxCommandLine.h"

#include <algorithm>
#include <cstdint>

#include "foundation/files/winFileAPI.h"
#include "foundation/strings/kxStringUtils.h"

String ProgramFileName;
String CommandLineText;
TStringList* CommandLineTokens = nullptr;
TCommandsStorage* CommandLineOptions = nullptr;

// ---------------------------------------------------------------------------
// TCommandItem, TCommandsStorage

int32_t TCommandItem::AsInteger(int32_t Default) const {
  // Decimal only: an optional sign, then digits ("x7" or "$7" are no numbers).
  size_t i = 0;
  bool negative = false;
  if (i < Value.size() && (Value[i] == u'-' || Value[i] == u'+')) negative = Value[i++] == u'-';
  // An empty value and a lone sign both end here, so neither counts as 0.
  if (i == Value.size()) return Default;
  int64_t v = 0;
  for (; i < Value.size(); ++i) {
    char16_t c = Value[i];
    if (c < u'0' || c > u'9') return Default;
    v = v * 10 + (c - u'0');
    // The bound is one above INT32_MAX so that the digits of -2147483648 get through. Testing
    // after each digit also keeps v far from the 64-bit limit, however long the text is.
    if (v > int64_t(INT32_MAX) + 1) return Default;
  }
  if (negative) v = -v;
  // 2147483648 passes the loop: without a sign it is turned down here, with '-' it is INT32_MIN
  // and stays.
  if (v > INT32_MAX || v < INT32_MIN) return Default;
  return int32_t(v);
}

// The casts from entries to TCommand in this file rely on this type.
TKeyItem* TCommandsStorage::CreateItem(THashItem* Bucket, const String& Key) {
  return TKeyItem::Create<TCommand>(Bucket, Key);
}

void TCommandsStorage::ItemRemoved(TKeyItem* Item) { THashList::ItemRemoved(Item); }

TCommand* TCommandsStorage::FindCommand(const String& Name) {
  TKeyItem* item = nullptr;
  if (!Find(Name, item)) return nullptr;
  return static_cast<TCommand*>(item);
}

bool TCommandsStorage::HasCommand(const String& Name) { return Exists(Name); }

void TCommandsStorage::Dispose() {
  Clear(true);
  THashList::Dispose();
}

// ---------------------------------------------------------------------------
// Tokens

void UnquoteToken(String& Token) {
  if (!Token.empty() && Token.front() == u'"') Token.erase(0, 1);
  if (!Token.empty() && Token.back() == u'"') Token.pop_back();
  std::erase(Token, u'"');
}

void SplitCommandLine(const String& Text, TStringList* List) {
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n) {
    while (i < n && Text[i] < 33) ++i;
    size_t start = i;
    bool quoted = false;
    // A quote flips the state wherever it stands, so a "b c"d gives the tokens a and b cd. An
    // unclosed quote runs to the end of the text.
    while (i < n && (quoted || Text[i] >= 33)) {
      if (Text[i] == u'"') quoted = !quoted;
      ++i;
    }
    // Trailing blanks add nothing, but a bare pair of quotes is two characters long and becomes an
    // empty token.
    if (i > start) {
      String token = Text.substr(start, i - start);
      UnquoteToken(token);
      List->Add(token);
    }
  }
}

namespace {

// The token that ends the options.
constexpr char16_t kOptionsEnd[] = u"--";

// Stores the options and values of Tokens from First on in Options.
void StoreCommandOptions(TStringList* Tokens, int32_t First, TCommandsStorage* Options) {
  // The option that receives the next value. The tokens player, -Slide, 3, --, -x store player and
  // -x under the empty name and 3 under "slide".
  String current;
  bool optionsEnded = false;
  for (int32_t i = First; i < Tokens->GetCount(); ++i) {
    const String token = Tokens->GetString(i);
    // An empty argument stays in the token list but becomes no value; front() below needs at least
    // one character.
    if (token.empty()) continue;
    if (!optionsEnded && token == kOptionsEnd) {
      optionsEnded = true;
      current.clear();
    } else if (!optionsEnded && token.front() == u'-') {
      // Just one dash is dropped, so "--name" is stored as "-name". The entry is made even when no
      // value follows, which lets HasCommand find a bare switch; a repeated option collects its
      // values in one entry.
      WideLowerCase(current, token.substr(1));
      Options->FindOrAdd(current);
    } else {
      auto* command = static_cast<TCommand*>(Options->FindOrAdd(current));
      command->Add(New<TCommandItem>(token).Detach());
    }
  }
}

}  // namespace

void ParseCommandLine(const String& Text, TStringList* Tokens, TCommandsStorage* Options) {
  // Tokens may already hold entries; only those added from here on are read as options.
  const int32_t first = Tokens->GetCount();
  SplitCommandLine(Text, Tokens);
  StoreCommandOptions(Tokens, first, Options);
}

void ParseCommandArguments(const std::vector<String>& Args, TStringList* Tokens, TCommandsStorage* Options) {
  const int32_t first = Tokens->GetCount();
  for (const String& arg : Args) Tokens->Add(arg);
  StoreCommandOptions(Tokens, first, Options);
}

std::vector<String> PlainCommandArguments(TStringList* Tokens) {
  std::vector<String> plain;
  for (int32_t i = 1; Tokens && i < Tokens->GetCount(); ++i) {
    const String token = Tokens->GetString(i);
    if (token == kOptionsEnd) {
      // What was gathered so far may be option values: player -slide 3 -- a gives a alone, but
      // without the marker both 3 and a.
      plain.clear();
      for (int32_t j = i + 1; j < Tokens->GetCount(); ++j) plain.push_back(Tokens->GetString(j));
      return plain;
    }
    if (token.empty() || token.front() != u'-') plain.push_back(token);
  }
  return plain;
}

bool HasSwitchToken(TStringList* Tokens, const String& Switch) {
  for (int32_t i = 0; Tokens && i < Tokens->GetCount(); ++i) {
    const String token = Tokens->GetString(i);
    // The first token is the program's name, so it cannot end the options.
    if (i > 0 && token == kOptionsEnd) return false;
    if (token == Switch) return true;
  }
  return false;
}

namespace {

// The rule of Token: a whole token's, else (Option set when Token begins
// with '-' and is more than that) the option's by its name; nil for none.
const TOptionRule* FindOptionRule(std::span<const TOptionRule> Rules, const String& Token, bool& Option) {
  for (const TOptionRule& rule : Rules)
    if (rule.Name[0] == u'/' && Token == rule.Name) {
      Option = false;
      return &rule;
    }
  // A lone "-" fails the size test and is left to the caller as a plain argument.
  Option = Token.size() > 1 && Token.front() == u'-';
  if (!Option) return nullptr;
  String name;
  WideLowerCase(name, Token.substr(Token.starts_with(kOptionsEnd) ? 2 : 1));
  for (const TOptionRule& rule : Rules)
    if (name == rule.Name) return &rule;
  return nullptr;
}

// Text in single quotes, as a message names an argument.
String Quoted(const String& Text) { return u"'" + Text + u"'"; }

}  // namespace

namespace {

// Why Value is no number for an option named Name: out of the 32-bit
// range when it is all digits (with a sign), else no number at all.
String WhyNotANumber(const String& Name, const String& Value) {
  const size_t digits = Value.starts_with(u'-') || Value.starts_with(u'+') ? 1 : 0;
  // all_of is true for an empty range, so the size test is what keeps "" and "+" from counting as
  // digits.
  const bool allDigits = Value.size() > digits &&
                         std::all_of(Value.begin() + ptrdiff_t(digits), Value.end(),
                                     [](char16_t c) { return c >= u'0' && c <= u'9'; });
  if (allDigits)
    return u"option " + Quoted(Name) + u" takes a number from -2147483648 to 2147483647, not " + Quoted(Value);
  return u"option " + Quoted(Name) + u" needs a number, not " + Quoted(Value);
}

}  // namespace

std::vector<String> TKnownArguments::Tokens() const {
  std::vector<String> tokens{Program};
  for (const TOption& option : Options) {
    tokens.push_back(option.Name.starts_with(u'/') ? option.Name : u"-" + option.Name);
    if (option.Value) tokens.push_back(*option.Value);
  }
  // Needed even when Plain is empty: without the marker PlainCommandArguments would count the
  // options' values as plain arguments.
  tokens.push_back(kOptionsEnd);
  tokens.insert(tokens.end(), Plain.begin(), Plain.end());
  return tokens;
}

String ReadKnownArguments(const std::vector<String>& Args, std::span<const TOptionRule> Rules,
                          TKnownArguments& Read, String& Wrong) {
  Read = TKnownArguments();
  Wrong.clear();
  size_t i = 0;
  if (i < Args.size()) Read.Program = Args[i++];
  for (; i < Args.size(); ++i) {
    const String& token = Args[i];
    if (token == kOptionsEnd) {
      Read.Plain.insert(Read.Plain.end(), Args.begin() + ptrdiff_t(i) + 1, Args.end());
      break;
    }
    // "--name=value": the long form with its value in the same argument.
    const size_t equals = token.starts_with(kOptionsEnd) ? token.find(u'=') : String::npos;
    const String name = equals == String::npos ? token : token.substr(0, equals);
    bool option = false;
    const TOptionRule* rule = FindOptionRule(Rules, name, option);
    if (!rule && !option) {
      Read.Plain.push_back(token);
      continue;
    }
    // Set ahead of the checks, so that every failing return below leaves the option's argument
    // here, even when its separate value is at fault. Success clears it after the loop.
    Wrong = token;
    if (!rule) return u"unknown option " + Quoted(name);
    Read.Options.push_back({rule->Name, std::nullopt});
    if (!option) continue;
    if (rule->Value == TOptionValue::None) {
      if (equals != String::npos) return u"option " + Quoted(name) + u" takes no value";
      continue;
    }
    if (equals == String::npos && i + 1 == Args.size()) return u"option " + Quoted(token) + u" needs a value";
    // Advancing i consumes the next argument, so the loop never reads it as an option. "--name="
    // gives an empty value, which a Text rule accepts and a Number rule refuses.
    const String value = equals == String::npos ? Args[++i] : token.substr(equals + 1);
    const Ref<TCommandItem> item = New<TCommandItem>(value);
    // AsInteger reports failure only through its default, so it is asked with two: "12" gives 12
    // both times, while "x7" gives 0 and 1, and the difference marks it as no number.
    if (rule->Value == TOptionValue::Number && item->AsInteger(0) != item->AsInteger(1))
      return WhyNotANumber(name, value);
    Read.Options.back().Value = value;
  }
  Wrong.clear();
  return String();
}

void StoreKnownArguments(const TKnownArguments& Read, TStringList* Tokens, TCommandsStorage* Options) {
  for (const String& token : Read.Tokens()) Tokens->Add(token);
  auto* plain = static_cast<TCommand*>(Options->FindOrAdd(String()));
  // The program's name goes in before the plain arguments, so it is the first value this call adds
  // under the empty name, as in the lenient way.
  plain->Add(New<TCommandItem>(Read.Program).Detach());
  for (const String& value : Read.Plain) plain->Add(New<TCommandItem>(value).Detach());
  for (const TKnownArguments::TOption& option : Read.Options) {
    auto* command = static_cast<TCommand*>(Options->FindOrAdd(option.Name));
    if (option.Value) command->Add(New<TCommandItem>(*option.Value).Detach());
  }
}

void InitCommandLine() {
  // The token list doubles as the mark that the command line was read.
  if (CommandLineTokens) return;
  ProgramFileName = FileAPI->GetModuleFileName(nullptr);
  CommandLineText = FileAPI->GetCommandLine();
  CommandLineTokens = New<TStringList>().Detach();
  CommandLineOptions = New<TCommandsStorage>().Detach();
  // The store is filled from the separate arguments, not from CommandLineText, whose splitting
  // would strip quotes that belong to a file name.
  ParseCommandArguments(FileAPI->GetCommandLineArguments(), CommandLineTokens, CommandLineOptions);
}
