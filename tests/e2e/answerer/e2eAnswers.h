// The message-box answerer of the end-to-end program: answers every modal
// box from a script file named by VESPERINE_E2E_ANSWERS and writes each box
// as one stderr line (e2eBoxLine.h). A box the script does not answer ends
// the program with kUnscriptedBoxExitCode, so the scenario fails.
//
// The script, UTF-8, one answer a line, in the order the boxes come; empty
// lines and lines starting with "#" are skipped. A line holds fields
// separated by tabs:
//   button=<text>     the button with that text (as shown)
//   index=<n>         the button at n from 0; -1 closes the box
//   entry=<text>      the entry's answer (input boxes)
//   checked=0|1       the check box's answer
//   expect=<text>     the box's caption or text must contain it
//   show=1            the box is shown for the scenario to answer with
//                     input; its line's answer is "shown"
// Each line names a button, an index or show.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/osWindow.h"

namespace e2e {

struct ScriptedAnswer {
  std::optional<std::u16string> button;
  int index = -1;
  std::optional<std::u16string> entry;
  std::optional<bool> checked;
  std::u16string expect;
  bool show = false;
};

// The answer of a box left to the scenario's input.
inline constexpr char kShownAnswer[] = "shown";

// Throws std::runtime_error naming the line for a line it cannot read.
std::vector<ScriptedAnswer> ParseAnswerScript(std::string_view text);

// The answers in order.
class AnswerScript {
 public:
  explicit AnswerScript(std::vector<ScriptedAnswer> answers) : answers_(std::move(answers)) {}
  // True with the answer filled in and its button's text (or "closed", or
  // kShownAnswer for a box to show) in chosen; false with the reason in
  // chosen when no answer is left or the next one does not fit the box.
  bool Answer(const os::ModalQuestion& question, os::ModalAnswer& answer, std::string& chosen);
  size_t Remaining() const { return answers_.size() - next_; }

 private:
  std::vector<ScriptedAnswer> answers_;
  size_t next_ = 0;
};

// The box as its stderr line, with the answer given.
std::string DescribeBox(const os::ModalQuestion& question, const std::string& answer);

// The answerer installed into the modal-answer seam: reads the script at
// the first box (none named or unreadable: no answers), writes the box's
// line to stderr, lets a box to show through, and ends the process with
// kUnscriptedBoxExitCode when the script has no fitting answer.
bool ScriptedAnswerer(const os::ModalQuestion& question, os::ModalAnswer& answer);
// Installs it with its script not yet read.
void InstallScriptedAnswerer();

}  // namespace e2e
