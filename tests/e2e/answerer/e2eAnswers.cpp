/*
 * Answers the program's modal boxes from a script, so that it runs with no user present.
 * InstallScriptedAnswerer registers ScriptedAnswerer, which at the first box loads the script
 * named by an environment variable and then matches each box against the next entry in order. Each
 * box leaves one line on stderr, whether answered or not. A box that doesn't fit its entry, or
 * comes after the last one, ends the process with an exit code of its own.
 */
#include "tests/e2e/answerer/e2eAnswers.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "platform/kernel/text/osText.h"
#include "tests/e2e/answerer/e2eBoxLine.h"

namespace e2e {

namespace {

const char* KindName(os::ModalKind kind) {
  switch (kind) {
    case os::ModalKind::SystemMessageBox: return "SystemMessageBox";
    case os::ModalKind::FrameMessageBox: return "FrameMessageBox";
    case os::ModalKind::InputBox: return "InputBox";
  }
  // Reached by a value outside the three enumerators.
  return "?";
}

// Held by ScriptedAnswerer for a whole box, so that two threads can't take the same entry and the
// lines come in the order of the answers.
std::mutex gMutex;
std::optional<AnswerScript> gScript;  // read at the first box

// A missing variable, an unreadable file and a bad line all give an empty script, so the first box
// is unscripted and ends the program; the last two also say why on stderr.
AnswerScript LoadScript() {
  const char* path = std::getenv(kAnswersVariable);
  if (!path || !*path) return AnswerScript({});
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "e2e: cannot read the answers %s\n", path);
    return AnswerScript({});
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    return AnswerScript(ParseAnswerScript(text));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "e2e: %s\n", e.what());
    return AnswerScript({});
  }
}

}  // namespace

std::vector<ScriptedAnswer> ParseAnswerScript(std::string_view text) {
  std::vector<ScriptedAnswer> answers;
  std::istringstream in{std::string(text)};
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counts skipped lines too, so that the number in an error is the one an editor shows.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto fail = [&](const std::string& why) {
      throw std::runtime_error("answers line " + std::to_string(number) + ": " + why);
    };
    ScriptedAnswer a;
    bool named = false;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) {
      const size_t eq = field.find('=');
      if (eq == std::string::npos) fail("no '=' in \"" + field + "\"");
      // The first '=' splits the field, so expect=a=b looks for "a=b".
      const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
      if (key == "button") {
        a.button = os::Utf8ToUtf16(value);
        named = true;
      } else if (key == "index") {
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        // *end catches trailing text such as "1x". A number too large for long comes back as its
        // limit and fails the range check.
        if (value.empty() || *end || n < -1 || n > 64) fail("bad index \"" + value + "\"");
        a.index = int(n);
        named = true;
      } else if (key == "entry") {
        a.entry = os::Utf8ToUtf16(value);
      } else if (key == "checked") {
        if (value != "0" && value != "1") fail("checked is 0 or 1");
        a.checked = value == "1";
      } else if (key == "expect") {
        a.expect = os::Utf8ToUtf16(value);
      } else if (key == "show") {
        if (value != "1") fail("show is 1");
        a.show = true;
        named = true;
      } else {
        fail("unknown field \"" + key + "\"");
      }
    }
    // Without this check a line such as entry=x would be accepted although it chooses nothing.
    if (!named) fail("no button, index or show");
    answers.push_back(std::move(a));
  }
  return answers;
}

// On false the entry is not used up, and chosen holds the reason for the log line.
bool AnswerScript::Answer(const os::ModalQuestion& question, os::ModalAnswer& answer, std::string& chosen) {
  if (next_ >= answers_.size()) {
    chosen = "unscripted";
    return false;
  }
  const ScriptedAnswer& a = answers_[next_];
  if (!a.expect.empty() && question.caption.find(a.expect) == std::u16string::npos &&
      question.text.find(a.expect) == std::u16string::npos) {
    chosen = "unscripted (expected \"" + os::Utf16ToUtf8(a.expect) + "\")";
    return false;
  }
  // Checked before button and index, so show wins over them on the same line; the answer is left
  // untouched.
  if (a.show) {
    ++next_;
    chosen = kShownAnswer;
    return true;
  }
  int index = a.index;
  if (a.button) {
    // -1 already means closing the box, so -2 stands for a label not found. Labels have to match
    // whole, and of two equal ones the last is taken.
    index = -2;
    for (size_t i = 0; i < question.buttons.size(); ++i)
      if (question.buttons[i] == *a.button) index = int(i);
    if (index == -2) {
      chosen = "unscripted (no button \"" + os::Utf16ToUtf8(*a.button) + "\")";
      return false;
    }
  } else if (index >= int(question.buttons.size())) {
    chosen = "unscripted (no button " + std::to_string(index) + ")";
    return false;
  }
  // Moves on once the entry is known to fit.
  ++next_;
  answer.button = index;
  // Fields the script leaves out keep what the caller put into the answer.
  if (a.entry) answer.entry = *a.entry;
  if (a.checked) answer.checked = *a.checked;
  chosen = index < 0 ? "closed" : os::Utf16ToUtf8(question.buttons[size_t(index)]);
  return true;
}

std::string DescribeBox(const os::ModalQuestion& question, const std::string& answer) {
  BoxLine b;
  b.kind = KindName(question.kind);
  b.caption = os::Utf16ToUtf8(question.caption);
  b.text = os::Utf16ToUtf8(question.text);
  for (const std::u16string& button : question.buttons) b.buttons.push_back(os::Utf16ToUtf8(button));
  b.answer = answer;
  return FormatBoxLine(b);
}

bool ScriptedAnswerer(const os::ModalQuestion& question, os::ModalAnswer& answer) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gScript) gScript = LoadScript();
  std::string chosen;
  const bool answered = gScript->Answer(question, answer, chosen);
  // Written before the exit below, so that the box which ended the program can be read from its
  // output.
  std::fprintf(stderr, "%s\n", DescribeBox(question, chosen).c_str());
  std::fflush(stderr);
  // A box nobody scripted would wait for a user who is not there.
  if (!answered) std::_Exit(kUnscriptedBoxExitCode);
  // False leaves the box to be shown by the program itself.
  return chosen != kShownAnswer;
}

void InstallScriptedAnswerer() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Dropped so that the next box reads the variable and the file anew and starts at the first
    // entry.
    gScript.reset();
  }
  os::SetModalAnswerer(ScriptedAnswerer);
}

}  // namespace e2e
