// A command line as the player reads it: the input's lines as the process's
// arguments (each one token, as at start-up, also read against a set of
// options the way a shell's user types them), and the whole input as an
// action's command text split into tokens; from each, the options the player
// asks for read (the start slide or time, the show's name, the numbers), as
// the program's own store.
#include <algorithm>
#include <vector>

#include "fuzz/FuzzCommon.h"
#include "foundation/lists/kvStrings.h"
#include "player/MainUnit.h"
#include "player/kvPlayerUtils.h"
#include "showdata/support/kxCommandLine.h"

namespace {

void ReadCommandStore(TStringList* tokens, TCommandsStorage* options) {
  bool isTime = false;
  GetStartPosition(options, isTime);
  static const char16_t* const kNames[] = {u"",     u"filename", u"exename", u"icc",   u"display",
                                           u"slide", u"time",     u"cover",   u"noicc", u"filelog"};
  for (const char16_t* name : kNames) {
    options->HasCommand(name);
    TCommand* command = options->FindCommand(name);
    for (int32_t i = 0; command && i < command->GetCount() && i < 4; ++i) command->GetItem(i)->AsInteger(-1);
    String value;
    for (int32_t i = 0; i < 3; ++i) GetCommandValue(options, name, i, value);
  }
  PlainCommandArguments(tokens);
  HasSwitchToken(tokens, u"-nomouse");
  // The show's name comes from the program's own store.
  TStringList* savedTokens = CommandLineTokens;
  TCommandsStorage* savedOptions = CommandLineOptions;
  CommandLineTokens = tokens;
  CommandLineOptions = options;
  try {
    bool fromProject = false;
    GetStartupShowName(fromProject);
  } catch (...) {
    CommandLineTokens = savedTokens;
    CommandLineOptions = savedOptions;
    throw;
  }
  CommandLineTokens = savedTokens;
  CommandLineOptions = savedOptions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  const String text = FuzzText(Data, Size);
  FuzzGuard([&] {
    std::vector<String> args;
    for (size_t start = 0; start <= text.size();) {
      const size_t end = std::min(text.find(u'\n', start), text.size());
      args.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    Ref<TStringList> argTokens = New<TStringList>();
    Ref<TCommandsStorage> argOptions = New<TCommandsStorage>();
    ParseCommandArguments(args, argTokens.Get(), argOptions.Get());
    ReadCommandStore(argTokens.Get(), argOptions.Get());
    // The same arguments read against a program's options, as typed.
    static constexpr TOptionRule kRules[] = {
        {u"slide", TOptionValue::Number}, {u"icc", TOptionValue::Text}, {u"log", TOptionValue::None},
        {u"/s", TOptionValue::None}};
    TKnownArguments read;
    String wrong;
    if (ReadKnownArguments(args, kRules, read, wrong).empty()) {
      Ref<TStringList> readTokens = New<TStringList>();
      Ref<TCommandsStorage> readOptions = New<TCommandsStorage>();
      StoreKnownArguments(read, readTokens.Get(), readOptions.Get());
      ReadCommandStore(readTokens.Get(), readOptions.Get());
    }
    Ref<TStringList> tokens = New<TStringList>();
    Ref<TCommandsStorage> options = New<TCommandsStorage>();
    ParseCommandLine(text, tokens.Get(), options.Get());
    ReadCommandStore(tokens.Get(), options.Get());
  });
  return 0;
}
