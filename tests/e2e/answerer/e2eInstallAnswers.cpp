// Linked only into the end-to-end program: installs the scripted answerer
// before the program's entry runs.
#include "tests/e2e/answerer/e2eAnswers.h"

namespace {

const bool gInstalled = [] {
  e2e::InstallScriptedAnswerer();
  return true;
}();

}  // namespace
