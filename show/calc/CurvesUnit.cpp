/*
 * Builds a 256-entry lookup table from the control points of a curve. A description is read by
 * ReadName and then ReadCurve, in that order, because the second goes on at the stream position
 * where the first stopped. ReadCurve fills First, Points and Last and calls BuildTable, which
 * draws one spline segment between each two neighbouring points into Table. A point count or
 * coordinate out of range ends in Reset, which puts the identity back.
 */
#include "show/calc/CurvesUnit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "foundation/streams/kvStream.h"

namespace {

// A contour's description made at compile time from its name and points.
template <size_t L, size_t N>
constexpr std::array<uint8_t, 4 + (L - 1) + 2 + 4 * N> CurveBytes(const char (&Name)[L],
                                                                  const uint8_t (&Pts)[N][2]) {
  // L counts the literal's terminating zero, hence L - 1. "Cone" with three points takes 4 + 4 + 2
  // + 12 = 22 bytes. Only the low byte of the length and of the count is filled, so both must stay
  // below 256.
  std::array<uint8_t, 4 + (L - 1) + 2 + 4 * N> b{};
  size_t p = 0;
  b[p++] = uint8_t(L - 1);
  b[p++] = 0;
  b[p++] = 0;
  b[p++] = 0;
  for (size_t i = 0; i + 1 < L; ++i) b[p++] = uint8_t(Name[i]);
  b[p++] = 0;
  b[p++] = uint8_t(N);
  for (size_t i = 0; i < N; ++i) {
    b[p++] = 0;
    b[p++] = Pts[i][0];
    b[p++] = 0;
    b[p++] = Pts[i][1];
  }
  return b;
}

constexpr uint8_t kLinear[][2] = {{0, 0}, {255, 255}};
constexpr uint8_t kCone[][2] = {{0, 0}, {128, 255}, {255, 0}};
constexpr uint8_t kConeInverted[][2] = {{0, 255}, {128, 0}, {255, 255}};
constexpr uint8_t kCoveDeep[][2] = {{1, 63}, {148, 110}, {192, 255}};
constexpr uint8_t kCoveShallow[][2] = {{0, 127}, {83, 174}, {128, 255}};
constexpr uint8_t kGaussian[][2] = {{0, 0}, {63, 11}, {113, 63}, {146, 194}, {191, 241}, {255, 255}};
constexpr uint8_t kHalfRound[][2] = {{0, 0}, {27, 84}, {81, 178}, {173, 236}, {255, 255}};
constexpr uint8_t kRing[][2] = {{0, 0}, {86, 255}, {172, 0}, {255, 255}};
constexpr uint8_t kRingDouble[][2] = {{0, 0}, {48, 255}, {105, 0}, {158, 253}, {214, 1}, {255, 255}};
constexpr uint8_t kTooth[][2] = {{0, 0}, {64, 127}, {128, 1}, {193, 127}, {255, 0}};

constexpr auto kPreset0 = CurveBytes("Linear", kLinear);
constexpr auto kPreset1 = CurveBytes("Cone", kCone);
constexpr auto kPreset2 = CurveBytes("Cone - Inverted", kConeInverted);
constexpr auto kPreset3 = CurveBytes("Cove - Deep", kCoveDeep);
constexpr auto kPreset4 = CurveBytes("Cove - Shallow", kCoveShallow);
constexpr auto kPreset5 = CurveBytes("Gaussian", kGaussian);
constexpr auto kPreset6 = CurveBytes("Half Round", kHalfRound);
constexpr auto kPreset7 = CurveBytes("Ring", kRing);
constexpr auto kPreset8 = CurveBytes("Ring - Double", kRingDouble);
constexpr auto kPreset9 = CurveBytes("Tooth", kTooth);

const std::span<const uint8_t> kPresets[kCurvePresetCount] = {kPreset0, kPreset1, kPreset2, kPreset3, kPreset4,
                                                              kPreset5, kPreset6, kPreset7, kPreset8, kPreset9};

bool ReadPoint(TStream* Stream, TCurvePoint& P) {
  P.X = Stream->ReadWordBE();
  P.Y = Stream->ReadWordBE();
  // P is already overwritten when this test fails; ReadCurve answers that with Reset.
  return P.X <= 255 && P.Y <= 255;
}

// Round half to even, then 0..255.
int32_t Level(double V) {
  const double r = std::nearbyint(V);
  // The negated test also sends NaN to 0. The limits keep a spline that overshoots its control
  // points from indexing outside Table.
  if (!(r > 0)) return 0;
  return r >= 255 ? 255 : int32_t(r);
}

// Out := M × P for a 4 × 4 matrix and four points (x, y).
void MulMatrix4x2(double (&Out)[4][2], const double (&M)[4][4], const double (&P)[4][2]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 2; ++c) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += M[r][k] * P[k][c];
      Out[r][c] = s;
    }
}

}  // namespace

TCurvesData::TCurvesData() { Reset(); }

void TCurvesData::Reset() {
  First = TCurvePoint{0, 0};
  Last = TCurvePoint{255, 255};
  Points.clear();
  for (int32_t i = 0; i < 256; ++i) Table[i] = uint8_t(i);
}

void TCurvesData::LoadPreset(int32_t Number) {
  PresetIndex = Number;
  if (Number < 0 || Number >= kCurvePresetCount) {
    PresetIndex = -1;
    Name.clear();
    return;
  }
  const std::span<const uint8_t> bytes = kPresets[Number];
  Ref<TMemoryStream> m = New<TMemoryStream>();
  m->WriteData(bytes, int32_t(bytes.size()));
  // Back to the length bytes just written, where ReadName has to start.
  m->SetPosition(0);
  ReadName(m.Get());
  ReadCurve(m.Get());
}

bool TCurvesData::ReadName(TStream* Stream) {
  const int32_t length = Stream->ReadInteger();
  Name.clear();
  if (length < 0 || length > 999999) return false;
  std::string name(size_t(length), '\0');
  int32_t got = 0;
  while (got < length) {
    const int32_t n =
        Stream->Read(TWriteBuffer(reinterpret_cast<uint8_t*>(name.data()), name.size()), got, length - got);
    // A read that delivers nothing would keep the loop running forever. Name is still empty when
    // this raises, since the text is moved in only once complete.
    if (n <= 0) throw EStreamReadError();
    got += n;
  }
  Name = std::move(name);
  return true;
}

bool TCurvesData::ReadCurve(TStream* Stream) {
  const int32_t count = Stream->ReadWordBE();
  if (count < 2 || count > 255) {
    Reset();
    return false;
  }
  Points.clear();
  bool ok = ReadPoint(Stream, First);
  // First and Last are read outside the loop, so a count of 2 gives no inner point and a count of
  // 3 gives one.
  for (int32_t i = 0; ok && i < count - 2; ++i) {
    TCurvePoint p;
    ok = ReadPoint(Stream, p);
    if (ok) Points.push_back(p);
  }
  if (ok) ok = ReadPoint(Stream, Last);
  if (!ok) {
    Reset();
    return false;
  }
  BuildTable();
  return true;
}

void TCurvesData::BuildTable() {
  // 1. The point sequence: a point repeating the x of the one accepted before
  // it is left out; Last always counts.
  Work.clear();
  Work.push_back(First);
  for (const TCurvePoint& p : Points)
    if (p.X != Work.back().X) Work.push_back(p);
  Work.push_back(Last);
  // 2.
  const size_t n = Work.size();
  // A segment needs a neighbour on each side; at the ends the end point itself is repeated. With
  // only (0, 0) and (255, 255), x and y then run through the same numbers and the table is the
  // identity.
  for (size_t i = 0; i + 1 < n; ++i)
    DrawSegment(Work[i == 0 ? 0 : i - 1], Work[i], Work[i + 1], Work[std::min(i + 2, n - 1)]);
  // 3.
  for (int32_t x = 0; x < First.X; ++x) Table[x] = uint8_t(First.Y);
  // Inputs outside the points take the output of the nearer end. "Cove - Deep" runs from (1, 63)
  // to (192, 255), so Table[0] is 63 and 192 to 255 all give 255.
  for (int32_t x = Last.X; x <= 255; ++x) Table[x] = uint8_t(Last.Y);
  // 4.
  for (const TCurvePoint& p : Work) Table[p.X] = uint8_t(p.Y);
}

// The Catmull-Rom segment from P1 to P2 by forward differences of 1000 steps.
void TCurvesData::DrawSegment(const TCurvePoint& P0, const TCurvePoint& P1, const TCurvePoint& P2,
                              const TCurvePoint& P3) {
  static constexpr double B[4][4] = {
      {-0.5, 1.5, -1.5, 0.5}, {1, -2.5, 2, -0.5}, {-0.5, 0, 0.5, 0}, {0, 1, 0, 0}};
  const double G[4][2] = {{double(P0.X), double(P0.Y)},
                          {double(P1.X), double(P1.Y)},
                          {double(P2.X), double(P2.Y)},
                          {double(P3.X), double(P3.Y)}};
  // The rows of C are the coefficients of t³, t², t and 1. The rows of D are the start point and
  // its first, second and third differences for a step of d.
  double C[4][2];
  MulMatrix4x2(C, B, G);
  const double d = double(0.001f);
  const double d2 = d * d;
  const double d3 = d2 * d;
  const double E[4][4] = {{0, 0, 0, 1}, {d3, d2, d, 0}, {6 * d3, 2 * d2, 0, 0}, {6 * d3, 0, 0, 0}};
  double D[4][2];
  MulMatrix4x2(D, E, C);
  double px = D[0][0], py = D[0][1];
  int32_t lastX = Level(px), lastY = Level(py);
  Table[lastX] = uint8_t(lastY);
  for (int step = 0; step < 1000; ++step) {
    // Each row is added to the one above before it is advanced itself; another order would use
    // differences belonging to the next step.
    px += D[1][0];
    py += D[1][1];
    D[1][0] += D[2][0];
    D[1][1] += D[2][1];
    D[2][0] += D[3][0];
    D[2][1] += D[3][1];
    const int32_t x = Level(px), y = Level(py);
    if (x != lastX || y != lastY) {
      // Where several y values fall on one x, the last one drawn stays. BuildTable writes the
      // control points once more afterwards, so those are met exactly.
      Table[x] = uint8_t(y);
      lastX = x;
      lastY = y;
    }
  }
}
