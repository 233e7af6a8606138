/*
 * Evaluates Bezier curves and parses SVG-like path text into path items. ParseSvgPath keeps the
 * current point, the point before it and the last command, while TPathReader holds the text
 * position and reads the numbers. Each number run is checked by a small state machine before
 * conversion, so that a failure can be reported at the character that caused it. Points are
 * appended as they are read, so those before an error stay in the path.
 */
#include "ui/kvSvgUtils.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/text/kvRasterizerTypes.h"

double CubicBezierPoint(double P0, double P1, double P2, double P3, double T) {
  const double U = 1.0 - T;
  const double K = 3.0 * T;
  // Nested form of the cubic. With controls 0, 0, 8, 8 and T = 0.5, U is 0.5 and K is 1.5, giving
  // 1 + (6 + 0) * 0.5 = 4.
  return P3 * (T * T * T) + (P2 * (K * T) + (P1 * K + P0 * U) * U) * U;
}

double CubicBezierPoint(float P0, float P1, float P2, float P3, double T) {
  // Widening float to double is exact, so both overloads give the same result for the same
  // controls.
  return CubicBezierPoint(double(P0), double(P1), double(P2), double(P3), T);
}

double QuadraticBezierPoint(double P0, double P1, double P2, double T) {
  return (P0 - 2.0 * P1 + P2) * T * T - 2.0 * T * (P0 - P1) + P0;
}

// ---------------------------------------------------------------------------
// Path data

namespace {

// Covers blanks, tabs, line breaks and other control characters. A comma is not included;
// ReadNumber accepts one after a number.
bool IsSeparator(char16_t C) { return C <= 32; }
bool IsNumberChar(char16_t C) { return (C >= u'0' && C <= u'9') || C == u'+' || C == u'-' || C == u'.' || C == u'e' || C == u'E'; }
bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }

// Reads numbers and commands from one text; positions count from 0.
class TPathReader {
 public:
  explicit TPathReader(const String& AText) : Text(AText) {}

  const String& Text;
  size_t Pos = 0;

  bool AtEnd() const { return Pos >= Text.size(); }
  void SkipSeparators() {
    while (Pos < Text.size() && IsSeparator(Text[Pos])) ++Pos;
  }

  // One number; on failure Pos is where reading stopped.
  bool ReadNumber(float& Value) {
    SkipSeparators();
    const size_t Start = Pos;
    size_t End = Start;
    while (End < Text.size() && IsNumberChar(Text[End])) ++End;
    // Pos already stands on the first non-blank character, which is the position to report. A
    // second comma, as in "1,,2", ends here.
    if (End == Start) return false;
    bool Valid = false;
    // The whole run must form one number, so "10-5" is refused at the minus rather than read as
    // two numbers.
    const size_t Bad = FirstInvalid(Start, End, Valid);
    if (!Valid) {
      Pos = Bad;
      return false;
    }
    std::string Ascii;
    // std::from_chars does not accept a leading plus, so it is left out of the copy.
    for (size_t I = Start; I < End; ++I)
      if (!(I == Start && Text[I] == u'+')) Ascii.push_back(char(Text[I]));
    double V = 0;
    const auto R = std::from_chars(Ascii.data(), Ascii.data() + Ascii.size(), V);
    // std::from_chars leaves V unchanged when out of range; strtod gives infinity for "1e999" and
    // 0 for "1e-999".
    if (R.ec == std::errc::result_out_of_range) V = std::strtod(Ascii.c_str(), nullptr);
    Value = static_cast<float>(V);
    Pos = End;
    SkipSeparators();
    if (Pos < Text.size() && Text[Pos] == u',') ++Pos;
    return true;
  }

 private:
  // The first character of [Start, End) that no valid number can go on
  // with; End when there is none (Valid tells whether the run is a whole
  // number or ends too early).
  size_t FirstInvalid(size_t Start, size_t End, bool& Valid) const {
    Valid = false;
    enum { kStart, kSign, kInt, kDot, kFrac, kExp, kExpSign, kExpDigits } State = kStart;
    for (size_t I = Start; I < End; ++I) {
      const char16_t C = Text[I];
      const bool Sign = C == u'+' || C == u'-';
      const bool Exp = C == u'e' || C == u'E';
      switch (State) {
        case kStart:
          if (Sign) State = kSign;
          else if (IsDigit(C)) State = kInt;
          else if (C == u'.') State = kDot;
          else return I;
          break;
        case kSign:
          if (IsDigit(C)) State = kInt;
          else if (C == u'.') State = kDot;
          else return I;
          break;
        case kInt:
          if (IsDigit(C)) break;
          // Digits came before this dot, so none need follow: "5." is a whole number, while a lone
          // "." stays in kDot and is not.
          if (C == u'.') State = kFrac;
          else if (Exp) State = kExp;
          else return I;
          break;
        case kDot:
          if (IsDigit(C)) State = kFrac;
          else return I;
          break;
        case kFrac:
          if (IsDigit(C)) break;
          if (Exp) State = kExp;
          else return I;
          break;
        case kExp:
          if (Sign) State = kExpSign;
          else if (IsDigit(C)) State = kExpDigits;
          else return I;
          break;
        case kExpSign:
          if (IsDigit(C)) State = kExpDigits;
          else return I;
          break;
        case kExpDigits:
          if (!IsDigit(C)) return I;
          break;
      }
    }
    // Runs such as "-", "." or "1e" break no rule but end too early, so they return End with Valid
    // false.
    Valid = State == kInt || State == kFrac || State == kExpDigits;
    return End;
  }
};

}  // namespace

int32_t ParseSvgPath(const String& Text, TPath& Path, bool Chained) {
  TPathReader R(Text);
  auto Answer = [&](size_t ZeroBased) { return static_cast<int32_t>(std::min<size_t>(ZeroBased + 1, INT32_MAX)); };
  TFloatPoint Cur, Prev, Ref;
  char16_t Command = 0;
  int32_t K = 0;
  enum { kBoth, kXOnly, kYOnly } Mode = kBoth;
  bool Reflect = false;
  bool MoveRequired = true;
  for (;;) {
    R.SkipSeparators();
    if (R.AtEnd()) return 0;
    const char16_t C = Text[R.Pos];
    Mode = kBoth;
    // Folds the letter for the switch only; Command keeps its case, which decides between absolute
    // and relative.
    const char16_t Upper = (C >= u'a' && C <= u'z') ? char16_t(C - 32) : C;
    switch (Upper) {
      case u'M': K = 0; break;
      case u'L': K = 1; break;
      case u'H': K = 1; Mode = kXOnly; break;
      case u'V': K = 1; Mode = kYOnly; break;
      case u'Q': K = 2; break;
      case u'C': K = 3; break;
      case u'Z': K = 9; break;
      case u'S':
      case u'T':
        // S and T mirror the control point of the command before, so they need a drawing command
        // there, not a move or Z.
        if (K < 1 || K > 3) return Answer(R.Pos + 1);
        Reflect = true;
        K = Upper == u'S' ? 3 : 2;
        break;
      default:
        // Numbers without a letter repeat the command before.
        if (MoveRequired || !(C == u'-' || C == u'.' || IsDigit(C))) return Answer(R.Pos);
        // Further pairs after a move are lines: "M0 0 10 0" moves to (0,0) and draws to (10,0). K
        // otherwise keeps its value, but Mode and Reflect were reset and must be restored.
        if (Command == u'm') Command = u'l', K = 1;
        else if (Command == u'M') Command = u'L', K = 1;
        else if (Command == u'H' || Command == u'h') Mode = kXOnly;
        else if (Command == u'V' || Command == u'v') Mode = kYOnly;
        else if (Command == u'S' || Command == u's' || Command == u'T' || Command == u't') Reflect = true;
        break;
    }
    if (Upper == u'M' || Upper == u'L' || Upper == u'H' || Upper == u'V' || Upper == u'Q' || Upper == u'C' ||
        Upper == u'Z' || Upper == u'S' || Upper == u'T') {
      Command = C;
      ++R.Pos;
    }
    if (MoveRequired && K != 0) return Answer(R.Pos);
    MoveRequired = false;
    if (K == 9) {
      // Z appends no item; it only demands that the next command be a move.
      MoveRequired = true;
      continue;
    }
    const bool Relative = Command >= u'a' && Command <= u'z';
    Ref = Cur;
    const int32_t Points = std::max(K, 1);
    for (int32_t I = 0; I < Points; ++I) {
      if (I == 0 && Reflect) {
        // Mirrors the last control point about the current point: from (10,0) with control (8,2)
        // the new control is (12,-2). No number is read for it.
        Cur = TFloatPoint{2 * Cur.X - Prev.X, 2 * Cur.Y - Prev.Y};
        Prev = Ref;
        Reflect = false;
      } else {
        Prev = Cur;
        if (Mode != kYOnly) {
          float V = 0;
          if (!R.ReadNumber(V)) return Answer(R.Pos);
          if (Relative) {
            V += Ref.X;
            // With a start at X 10 and relative values 1, 2, 3, chained reading gives 11, 13, 16;
            // otherwise all count from 10 and give 11, 12, 13.
            if (Chained) Ref.X = V;
          }
          Cur.X = V;
        }
        if (Mode != kXOnly) {
          float V = 0;
          if (!R.ReadNumber(V)) return Answer(R.Pos);
          if (Relative) {
            V += Ref.Y;
            if (Chained) Ref.Y = V;
          }
          Cur.Y = V;
        }
      }
      // The flag counts down to the end point: 3, 2, 1 for a cubic, 2, 1 for a quadratic, 1 for a
      // line and 0 for a move.
      PathAddPoint(Path, Cur.X, Cur.Y, uint32_t(K == 0 ? 0 : K - I));
    }
  }
}
