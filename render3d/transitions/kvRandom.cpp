#include "render3d/transitions/kvRandom.h"

#include <atomic>
#include <bit>
#include <cmath>

#include "foundation/runtime/kvRuntime.h"
#include "graphics/geometry/kvFloatTypes.h"

namespace {
constexpr uint32_t kMultiplier = 1664525u;
constexpr uint32_t kIncrement = 1013904223u;

uint32_t SharedState = 0;
std::atomic<bool> RuntimeSeeded{false};
}  // namespace

TRandomFactory RandomFactory = nullptr;

void SetRandomSeed(uint32_t Value) { SharedState = Value; }

uint32_t NextRandom() {
  SharedState = SharedState * kMultiplier + kIncrement;
  return SharedState;
}

float RandomBitsToFloat(uint32_t V) { return std::bit_cast<float>((V & 0x7FFFFFu) | 0x3F800000u) - 1.0f; }

float NextRandomFloat() { return RandomBitsToFloat(NextRandom()); }

int32_t RandomBelow(int32_t S) {
  // The product is exact in double and stays below |S| in magnitude.
  return TruncToInt(double(NextRandomFloat()) * double(S));
}

uint32_t TRandomGenerator::NextBelow(int32_t N) {
  if (N < 1) return 0;
  return NextUInt32() % uint32_t(N);
}

uint32_t TRandomGenerator::NextUInt32() {
  const float product = NextFloat() * 4294967296.0f;
  const double rounded = std::nearbyint(double(product));
  // A float of an overriding class may lie anywhere: keep the low 32 bits of
  // the rounded value where it is an integer of 64 bits, else 0.
  if (!(std::fabs(rounded) < 9.2e18)) return 0;
  return uint32_t(uint64_t(int64_t(rounded)));
}

float TRandomGenerator::NextFloat() { return RandomBitsToFloat(NextUInt32()); }

void TRandomGenerator::Randomize() {
  if (!RuntimeSeeded.exchange(true)) ::Randomize();
  const uint32_t r1 = uint32_t(Random(2147483647));
  const uint32_t r2 = uint32_t(Random(2147483647));
  SetSeed((2u * r1) ^ r2);
}

uint32_t TKhnutLewisRandom::NextUInt32() {
  State = State * kMultiplier + kIncrement;
  return State;
}

void TKhnutLewisRandom::SetSeed(uint32_t Value) { State = Value; }

Ref<TRandomGenerator> CreateDefaultRandom(bool Randomize) {
  Ref<TRandomGenerator> g = New<TKhnutLewisRandom>();
  if (Randomize) g->Randomize();
  return g;
}

void InitRandom() { RandomFactory = &CreateDefaultRandom; }
