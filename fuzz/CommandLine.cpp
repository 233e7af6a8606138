// A command line as the player reads it at start-up: split into tokens and
// options, then the options the player asks for read (the start slide or
// time, the show's name, the numbers), as the program's own store.
#include "fuzz/FuzzCommon.h"
#include "foundation/lists/kvStrings.h"
#include "player/MainUnit.h"
#include "player/kvPlayerUtils.h"
#include "showdata/support/kxCommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  const String text = FuzzText(Data, Size);
  FuzzGuard([&] {
    Ref<TStringList> tokens = New<TStringList>();
    Ref<TCommandsStorage> options = New<TCommandsStorage>();
    ParseCommandLine(text, tokens.Get(), options.Get());
    bool isTime = false;
    GetStartPosition(options.Get(), isTime);
    static const char16_t* const kNames[] = {u"",     u"filename", u"exename", u"icc",   u"display",
                                             u"slide", u"time",     u"cover",   u"noicc", u"filelog"};
    for (const char16_t* name : kNames) {
      options->HasCommand(name);
      TCommand* command = options->FindCommand(name);
      for (int32_t i = 0; command && i < command->GetCount() && i < 4; ++i) command->GetItem(i)->AsInteger(-1);
      String value;
      for (int32_t i = 0; i < 3; ++i) GetCommandValue(options.Get(), name, i, value);
    }
    // The show's name comes from the program's own store.
    TStringList* savedTokens = CommandLineTokens;
    TCommandsStorage* savedOptions = CommandLineOptions;
    CommandLineTokens = tokens.Get();
    CommandLineOptions = options.Get();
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
  });
  return 0;
}
