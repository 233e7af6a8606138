// Helpers of the player's start-up and main-window tests: a command line of
// the test's own, ASCII paths as texts, and boxes answered through the
// modal answerer.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/lists/kvStrings.h"
#include "platform/window/osWindow.h"
#include "foundation/files/kxFileUtils.h"
#include "player/kvPlayerUtils.h"
#include "showdata/support/kxCommandLine.h"

namespace playertest {

// An ASCII path (the tests' temporary folders) as a text.
inline String U16(const std::string& S) { return String(S.begin(), S.end()); }

// Replaces the program's command line (its file name, tokens and option
// store) for the life of the object, then puts the previous one back. The
// store is filled as the program fills it, from the checked reading of the
// words; a line the program would refuse is kept as the words give it.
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
    ReadPlayerCommandLine();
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

// Answers every box through the modal answerer while it lives: each
// question recorded, the buttons answered in order (the last one again when
// they run out).
class TBoxAnswers {
 public:
  TBoxAnswers() {
    Current() = this;
    os::SetModalAnswerer(&Answer);
  }
  ~TBoxAnswers() {
    os::SetModalAnswerer(nullptr);
    Current() = nullptr;
  }
  TBoxAnswers(const TBoxAnswers&) = delete;
  TBoxAnswers& operator=(const TBoxAnswers&) = delete;

  void Reset(std::vector<int32_t> AButtons = {0}) {
    Questions.clear();
    Buttons = std::move(AButtons);
  }

  std::vector<os::ModalQuestion> Questions;
  std::vector<int32_t> Buttons{0};

 private:
  static TBoxAnswers*& Current() {
    static TBoxAnswers* C = nullptr;
    return C;
  }
  static bool Answer(const os::ModalQuestion& Q, os::ModalAnswer& A) {
    TBoxAnswers* Self = Current();
    const size_t I = Self->Questions.size();
    Self->Questions.push_back(Q);
    A.button = Self->Buttons[std::min(I, Self->Buttons.size() - 1)];
    return true;
  }
};

}  // namespace playertest
