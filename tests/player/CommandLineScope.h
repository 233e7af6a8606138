// Replaces the program's command line (its file name, raw tokens and option
// store) for the life of the object, then puts the previous one back.
#pragma once

#include "foundation/kvStrings.h"
#include "foundation/kxFileUtils.h"
#include "show/support/kxCommandLine.h"

namespace playertest {

class TCommandLineScope {
 public:
  // Text holds the arguments after the program's name.
  TCommandLineScope(const String& Program, const String& Text)
      : FSavedName(ProgramFileName), FSavedExe(ExeFileName), FSavedText(CommandLineText),
        FSavedTokens(CommandLineTokens), FSavedOptions(CommandLineOptions) {
    ProgramFileName = Program;
    ExeFileName = Program;
    CommandLineText = u"\"" + Program + u"\" " + Text;
    CommandLineTokens = New<TStringList>().Detach();
    CommandLineOptions = New<TCommandsStorage>().Detach();
    ParseCommandLine(CommandLineText, CommandLineTokens, CommandLineOptions);
  }
  ~TCommandLineScope() {
    ::Free(CommandLineTokens);
    ::Free(CommandLineOptions);
    ProgramFileName = FSavedName;
    ExeFileName = FSavedExe;
    CommandLineText = FSavedText;
    CommandLineTokens = FSavedTokens;
    CommandLineOptions = FSavedOptions;
  }
  TCommandLineScope(const TCommandLineScope&) = delete;
  TCommandLineScope& operator=(const TCommandLineScope&) = delete;

 private:
  String FSavedName, FSavedExe, FSavedText;
  TStringList* FSavedTokens;
  TCommandsStorage* FSavedOptions;
};

}  // namespace playertest
