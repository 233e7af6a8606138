// unicodegen: writes the case tables of the program from the Unicode
// character database (Debian's unicode-data package, /usr/share/unicode).
//
//   unicodegen <ucd folder> <output root>
//
// writes, below the output root:
//   foundation/strings/kvCaseFoldData.inc      simple case folding (CaseFolding.txt
//                                      status C and S)
//   platform/kernel/text/osCaseUpperData.inc simple upper-case mappings of the BMP
//   platform/kernel/text/osCaseLowerData.inc simple lower-case mappings of the BMP
//                                      (UnicodeData.txt fields 12 and 13)
//   graphics/text/kvUnicodeMarksData.inc    combining marks of Unicode 3.0 in the
//                                      BMP (general categories Mn, Mc, Me)
//   foundation/system/winNamedCharsData.inc  the characters a question names
//                                      rather than shows: controls (Cc),
//                                      format characters (Cf), line and
//                                      paragraph separators (Zl, Zp) of
//                                      Unicode 15.0 or older, and every
//                                      default-ignorable code point
//                                      (DerivedCoreProperties.txt, reserved
//                                      ones too)
//
// Only code points of Unicode 6.1 or older (DerivedAge.txt) take part in
// the case tables, as source and as target, and only those of a fixed
// version in the others, so a newer database gives the same tables. Run it
// with the repository as output root to refresh the committed files; the
// test unicodegen.TablesMatchCommitted checks that they are current.
//
// Each file holds the rows of a packed range table, entries of
// {step, delta, count}: a running code point starts at 0, and each entry
// repeats |count| times: advance by step, then map the running code point to
// running + delta (count > 0) or running - delta (count < 0).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kCodeSpace = 0x110000;
constexpr int kMaxAge = 601;  // Unicode 6.1, as major * 100 + minor
constexpr int kMaxCount = 127;

[[noreturn]] void Fail(const std::string& text) {
  std::cerr << "unicodegen: " << text << "\n";
  std::exit(1);
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The fields of a data line split at ';', comment removed; empty for blank
// and comment lines.
std::vector<std::string> Fields(std::string line) {
  std::vector<std::string> out;
  size_t hash = line.find('#');
  if (hash != std::string::npos) line.resize(hash);
  if (Trim(line).empty()) return out;
  std::stringstream ss(line);
  std::string f;
  while (std::getline(ss, f, ';')) out.push_back(Trim(f));
  return out;
}

uint32_t Hex(const std::string& s) {
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 16);
  if (s.empty() || *end != '\0' || v >= kCodeSpace) Fail("bad code point '" + s + "'");
  return uint32_t(v);
}

std::vector<std::vector<std::string>> ReadData(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) Fail("cannot read " + file.string());
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    auto f = Fields(line);
    if (!f.empty()) rows.push_back(std::move(f));
  }
  return rows;
}

// Age of every code point as major * 100 + minor, 0 when unassigned.
std::vector<int> ReadAges(const std::filesystem::path& folder) {
  std::vector<int> age(kCodeSpace, 0);
  for (const auto& f : ReadData(folder / "DerivedAge.txt")) {
    if (f.size() < 2) Fail("bad DerivedAge line");
    size_t dots = f[0].find("..");
    uint32_t lo = Hex(f[0].substr(0, dots));
    uint32_t hi = dots == std::string::npos ? lo : Hex(f[0].substr(dots + 2));
    size_t dot = f[1].find('.');
    if (dot == std::string::npos) Fail("bad age '" + f[1] + "'");
    int v = std::atoi(f[1].substr(0, dot).c_str()) * 100 + std::atoi(f[1].substr(dot + 1).c_str());
    for (uint32_t c = lo; c <= hi; ++c) age[c] = v;
  }
  return age;
}

using Mapping = std::map<uint32_t, uint32_t>;

bool Old(const std::vector<int>& age, uint32_t c) { return age[c] != 0 && age[c] <= kMaxAge; }

Mapping ReadFolding(const std::filesystem::path& folder, const std::vector<int>& age) {
  Mapping m;
  for (const auto& f : ReadData(folder / "CaseFolding.txt")) {
    if (f.size() < 3) Fail("bad CaseFolding line");
    if (f[1] != "C" && f[1] != "S") continue;
    uint32_t from = Hex(f[0]), to = Hex(f[2]);
    if (!Old(age, from) || !Old(age, to)) continue;
    // The folding pages keep each target in the source's plane.
    if ((from >> 16) != (to >> 16)) Fail("folding leaves its plane at " + f[0]);
    m[from] = to;
  }
  return m;
}

// Simple mappings of one UnicodeData field (12 upper, 13 lower) in the BMP.
Mapping ReadCaseMap(const std::filesystem::path& folder, const std::vector<int>& age, size_t field) {
  Mapping m;
  for (const auto& f : ReadData(folder / "UnicodeData.txt")) {
    if (f.size() < 14) Fail("bad UnicodeData line");
    if (f[field].empty()) continue;
    uint32_t from = Hex(f[0]), to = Hex(f[field]);
    if (from > 0xFFFF || to > 0xFFFF || from == to) continue;
    if (!Old(age, from) || !Old(age, to)) continue;
    m[from] = to;
  }
  return m;
}

struct Entry {
  uint32_t step;
  uint32_t delta;
  int count;
};

// Packs a mapping into range entries, joining runs of equal step and delta.
std::vector<Entry> Pack(const Mapping& m) {
  std::vector<Entry> out;
  uint32_t running = 0;
  for (auto [from, to] : m) {
    uint32_t step = from - running;
    bool up = to >= from;
    uint32_t delta = up ? to - from : from - to;
    if (step > 0xFFFF || delta > 0xFFFF) Fail("mapping does not pack");
    if (!out.empty()) {
      Entry& e = out.back();
      if (e.step == step && e.delta == delta && (e.count > 0) == up && std::abs(e.count) < kMaxCount) {
        e.count += up ? 1 : -1;
        running = from;
        continue;
      }
    }
    out.push_back({step, delta, up ? 1 : -1});
    running = from;
  }
  return out;
}

void Write(const std::filesystem::path& file, const std::string& what, const Mapping& m) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  if (!out) Fail("cannot write " + file.string());
  std::vector<Entry> entries = Pack(m);
  out << "// Generated by tools/unicodegen from the Unicode character database:\n"
      << "// " << what << ", code points of Unicode 6.1 or older.\n"
      << "// Do not edit; run unicodegen instead.\n"
      << "// " << m.size() << " code points in " << entries.size()
      << " packed ranges {step, delta, count}.\n";
  char line[64];
  for (const Entry& e : entries) {
    std::snprintf(line, sizeof line, "{0x%04X, 0x%04X, %d},\n", unsigned(e.step), unsigned(e.delta), e.count);
    out << line;
  }
  if (!out) Fail("cannot write " + file.string());
}

// Combining marks as of Unicode 3.0: today's categories of the BMP code
// points of age 3.0 or older, with the code points whose category changed
// since then put back as 3.0 had them.
constexpr int kMarksAge = 300;
// Marks today, not in 3.0: U+180B..U+180D were format characters, U+1885
// and U+1886 letters (until 9.0).
constexpr uint32_t kNotMarksIn30[] = {0x180B, 0x180C, 0x180D, 0x1885, 0x1886};
// Marks in 3.0, not today: U+06DD and U+06DE were enclosing marks, U+0B83 a
// spacing mark.
constexpr uint32_t kMarksIn30[] = {0x06DD, 0x06DE, 0x0B83};

std::vector<bool> ReadMarks(const std::filesystem::path& folder, const std::vector<int>& age) {
  std::vector<bool> mark(0x10000, false);
  for (const auto& f : ReadData(folder / "UnicodeData.txt")) {
    if (f.size() < 3) Fail("bad UnicodeData line");
    const uint32_t c = Hex(f[0]);
    if (c > 0xFFFF || age[c] == 0 || age[c] > kMarksAge) continue;
    if (f[2] == "Mn" || f[2] == "Mc" || f[2] == "Me") mark[c] = true;
  }
  for (uint32_t c : kNotMarksIn30) mark[c] = false;
  for (uint32_t c : kMarksIn30) mark[c] = true;
  return mark;
}

// A table of the marked code points below End as runs {first, count},
// under a header whose lines About describes.
void WriteRuns(const std::filesystem::path& file, const std::vector<bool>& mark, uint32_t End,
               const char* About) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  if (!out) Fail("cannot write " + file.string());
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  size_t total = 0;
  for (uint32_t c = 0; c < End; ++c) {
    if (!mark[c]) continue;
    ++total;
    if (!runs.empty() && runs.back().first + runs.back().second == c)
      ++runs.back().second;
    else
      runs.push_back({c, 1});
  }
  out << "// Generated by tools/unicodegen from the Unicode character database:\n"
      << About << "// Do not edit; run unicodegen instead.\n"
      << "// " << total << " code points in " << runs.size() << " runs {first, count}.\n";
  char line[64];
  for (auto [first, count] : runs) {
    std::snprintf(line, sizeof line, "{0x%04X, %u},\n", unsigned(first), unsigned(count));
    out << line;
  }
  if (!out) Fail("cannot write " + file.string());
}

void WriteMarks(const std::filesystem::path& file, const std::vector<bool>& mark) {
  WriteRuns(file, mark, 0x10000, "// combining marks (Mn, Mc, Me) of Unicode 3.0 in the BMP.\n");
}

// The characters shown as "<U+XXXX>": those that show nothing themselves,
// or change how the text around them reads. The general categories are
// taken up to kNamedAge, so that a newer database gives the same table;
// default-ignorable code points whatever their age (the reserved ones stay
// so).
constexpr int kNamedAge = 1500;

std::vector<bool> ReadNamed(const std::filesystem::path& folder, const std::vector<int>& age) {
  std::vector<bool> named(kCodeSpace, false);
  for (const auto& f : ReadData(folder / "UnicodeData.txt")) {
    if (f.size() < 3) Fail("bad UnicodeData line");
    const uint32_t c = Hex(f[0]);
    if (age[c] == 0 || age[c] > kNamedAge) continue;
    if (f[2] == "Cc" || f[2] == "Cf" || f[2] == "Zl" || f[2] == "Zp") named[c] = true;
  }
  for (const auto& f : ReadData(folder / "DerivedCoreProperties.txt")) {
    if (f.size() < 2 || f[1] != "Default_Ignorable_Code_Point") continue;
    const size_t dots = f[0].find("..");
    const uint32_t lo = Hex(f[0].substr(0, dots));
    const uint32_t hi = dots == std::string::npos ? lo : Hex(f[0].substr(dots + 2));
    for (uint32_t c = lo; c <= hi; ++c) named[c] = true;
  }
  return named;
}

void WriteNamed(const std::filesystem::path& file, const std::vector<bool>& named) {
  WriteRuns(file, named, kCodeSpace,
            "// controls, format characters, line and paragraph separators (Cc, Cf, Zl,\n"
            "// Zp) of Unicode 15.0 or older, and the default-ignorable code points.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: unicodegen <ucd folder> <output root>\n";
    return 2;
  }
  std::filesystem::path ucd = argv[1], root = argv[2];
  std::vector<int> age = ReadAges(ucd);
  Write(root / "foundation/strings/kvCaseFoldData.inc", "simple case folding (status C and S)", ReadFolding(ucd, age));
  Write(root / "platform/kernel/text/osCaseUpperData.inc", "simple upper-case mappings of the BMP",
        ReadCaseMap(ucd, age, 12));
  Write(root / "platform/kernel/text/osCaseLowerData.inc", "simple lower-case mappings of the BMP",
        ReadCaseMap(ucd, age, 13));
  WriteMarks(root / "graphics/text/kvUnicodeMarksData.inc", ReadMarks(ucd, age));
  WriteNamed(root / "foundation/system/winNamedCharsData.inc", ReadNamed(ucd, age));
  return 0;
}
