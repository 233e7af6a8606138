// The stderr line the end-to-end program writes for each message box, and
// its reading back by the scenario drivers:
//   e2e-box<TAB>kind<TAB>caption<TAB>text<TAB>buttons<TAB>answer
// buttons joined by "|"; backslash, tab, line feed, carriage return and "|"
// inside a field are written \\ \t \n \r \|. The answer is the chosen
// button's text, "closed", or "unscripted".
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// Names the file of scripted answers for the end-to-end program.
inline constexpr char kAnswersVariable[] = "VESPERINE_E2E_ANSWERS";
// The exit code of the end-to-end program after an unscripted box.
inline constexpr int kUnscriptedBoxExitCode = 86;
inline constexpr std::string_view kBoxLinePrefix = "e2e-box";
// The answer of a box the script let show for real.
inline constexpr char kShownAnswer[] = "shown";

struct BoxLine {
  std::string kind;
  std::string caption;
  std::string text;
  std::vector<std::string> buttons;
  std::string answer;
};

inline std::string EscapeBoxField(std::string_view s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '\\': r += "\\\\"; break;
      case '\t': r += "\\t"; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '|': r += "\\|"; break;
      default: r += c;
    }
  }
  return r;
}

inline std::string FormatBoxLine(const BoxLine& box) {
  std::string buttons;
  for (size_t i = 0; i < box.buttons.size(); ++i) {
    if (i) buttons += '|';
    buttons += EscapeBoxField(box.buttons[i]);
  }
  return std::string(kBoxLinePrefix) + '\t' + EscapeBoxField(box.kind) + '\t' + EscapeBoxField(box.caption) +
         '\t' + EscapeBoxField(box.text) + '\t' + buttons + '\t' + EscapeBoxField(box.answer);
}

// The boxes of a program's stderr, in order; other lines are skipped.
inline std::vector<BoxLine> ParseBoxLines(const std::string& output) {
  std::vector<BoxLine> boxes;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, kBoxLinePrefix.size(), kBoxLinePrefix) != 0) continue;
    // Fields split at unescaped tabs, buttons at unescaped bars.
    std::vector<std::vector<std::string>> fields(1, std::vector<std::string>(1));
    for (size_t i = kBoxLinePrefix.size(); i < line.size(); ++i) {
      const char c = line[i];
      if (c == '\t') {
        fields.push_back(std::vector<std::string>(1));
      } else if (c == '|') {
        fields.back().emplace_back();
      } else if (c == '\\' && i + 1 < line.size()) {
        const char e = line[++i];
        fields.back().back() += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
      } else {
        fields.back().back() += c;
      }
    }
    if (fields.size() != 6) continue;
    BoxLine b;
    b.kind = fields[1][0];
    b.caption = fields[2][0];
    b.text = fields[3][0];
    b.buttons = fields[4];
    if (b.buttons.size() == 1 && b.buttons[0].empty()) b.buttons.clear();
    b.answer = fields[5][0];
    boxes.push_back(std::move(b));
  }
  return boxes;
}

}  // namespace e2e
