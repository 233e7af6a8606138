// The command line, read once at start-up: the program's file name, the
// command-line text, its tokens in order (the program's name first) and the
// option store, which maps each option (a token beginning with '-', its name
// in lower case) to the values that follow it. The tokens are the arguments
// as the process received them, each one whole: a file name holding blanks,
// quotes or backslashes stays one token with its text unchanged. Texts that
// are not a process's arguments (an action's command) are split at blanks
// outside double quotes.
//
// Names in the store are compared exactly, so callers ask in lower case.
// Values before any option, the program's name first, belong to the option
// with the empty name. Nothing splits at '=': "-name=value" is the option
// "name=value". The token "--" ends the options: every token after it is a
// value of the option with the empty name, whatever it begins with.
// Whole-token switches ("-startup") are looked for in CommandLineTokens
// before that marker.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "foundation/lists/kvHashLists.h"
#include "foundation/lists/kvStrings.h"

// One value of an option.
class TCommandItem : public TRefObject {
  KV_CLASS(TCommandItem)
  explicit TCommandItem(const String& Value) : Value(Value) {}

  // The value as a decimal 32-bit integer, Default when it is not one.
  int32_t AsInteger(int32_t Default) const;

  String Value;
};

// One option: the name as key, its values (TCommandItem) as the list items.
class TCommand : public TKeyItem {
  KV_CLASS(TCommand)
  using TKeyItem::TKeyItem;

  int32_t GetCount() const { return Count(); }
  // Nil outside 0..GetCount-1.
  TCommandItem* GetItem(int32_t Index) const { return static_cast<TCommandItem*>(Get(Index)); }
};

// The option store: 251 buckets of TCommand entries.
class TCommandsStorage : public THashList {
  KV_CLASS(TCommandsStorage)
  TCommandsStorage() : THashList(251) {}

  TKeyItem* CreateItem(THashItem* Bucket, const String& Key) override;
  void ItemRemoved(TKeyItem* Item) override;

  // Nil when the store has no option of that exact name.
  TCommand* FindCommand(const String& Name);
  // Whether the option is present (with or without values).
  virtual bool HasCommand(const String& Name);

 protected:
  // Frees every option with its values.
  void Dispose() override;
};

// Drops a leading double quote, then a trailing one, then every other one.
void UnquoteToken(String& Token);
// Appends the tokens of Text to List: characters below 33 outside double
// quotes separate; each token is unquoted.
void SplitCommandLine(const String& Text, TStringList* List);
// Splits Text into Tokens and stores its options and values in Options.
void ParseCommandLine(const String& Text, TStringList* Tokens, TCommandsStorage* Options);
// Appends the arguments to Tokens as they are and stores their options and
// values in Options.
void ParseCommandArguments(const std::vector<String>& Args, TStringList* Tokens, TCommandsStorage* Options);
// The plain arguments after the first token (the program's name), in order:
// every token after "--" when the tokens hold that marker, else the tokens
// that do not begin with '-' (an option's values among them). Empty tokens
// are kept.
std::vector<String> PlainCommandArguments(TStringList* Tokens);
// Whether Switch is one of the tokens before "--", compared exactly.
bool HasSwitchToken(TStringList* Tokens, const String& Switch);

// One option a program takes, for ReadKnownArguments: its name in lower case
// without the leading '-', or a whole token beginning with '/' ("/s",
// compared exactly),
// and what follows it.
enum class TOptionValue : uint8_t { None, Text, Number };
struct TOptionRule {
  const char16_t* Name;
  TOptionValue Value;
};

// A program's arguments as ReadKnownArguments read them: its name, each
// option as its rule names it ("slide", "/s") with its value when its rule
// takes one, in the order given, and the plain arguments.
struct TKnownArguments {
  struct TOption {
    String Name;
    std::optional<String> Value;
  };
  String Program;
  std::vector<TOption> Options;
  std::vector<String> Plain;

  // The program's name, each option as "-name" (with its value), each whole
  // token, then "--" and the plain arguments: the tokens of this reading.
  std::vector<String> Tokens() const;
};

// Reads a program's arguments (its own name first) as a shell's user types
// them, against the options it takes: "--name" stands for "-name", a name
// is compared in lower case, an option with a value takes the next argument
// whatever it begins with (or, in the long form, "--name=value") (a Number
// value is a decimal 32-bit integer), "--" ends the options, and a lone "-"
// is a plain argument. Answers why not (an unknown option, a value missing,
// not a number or out of the 32-bit range, each named as given, Wrong :=
// that argument), or empty with Read := the reading.
String ReadKnownArguments(const std::vector<String>& Args, std::span<const TOptionRule> Rules,
                          TKnownArguments& Read, String& Wrong);
// Fills Tokens with Read's tokens and Options with Read as it stands: each
// option under its name with its value, the program's name and the plain
// arguments under the empty name. Nothing is read a second time, so a value
// beginning with '-' stays a value and a value is never a plain argument.
void StoreKnownArguments(const TKnownArguments& Read, TStringList* Tokens, TCommandsStorage* Options);

extern String ProgramFileName;
extern String CommandLineText;
extern TStringList* CommandLineTokens;
extern TCommandsStorage* CommandLineOptions;

// Reads the process's command line into the structures above (once).
void InitCommandLine();
