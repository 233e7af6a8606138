// Reproducible pseudo-random numbers from the linear congruential generator
// x' = 1664525 × x + 1013904223 (modulo 2^32): a shared state with plain
// operations, for users that need the same sequence from the same start state, and
// generator objects with a state of their own.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"

// The shared state (0 until set). It is not locked: only the rendering
// thread uses it.
void SetRandomSeed(uint32_t Value);
// Advances the shared state and answers it.
uint32_t NextRandom();
// The low 23 bits of NextRandom as the mantissa of a float in [1, 2), minus
// 1: a value in [0, 1) in steps of 2^−23.
float NextRandomFloat();
// Trunc(NextRandomFloat × S).
int32_t RandomBelow(int32_t S);

// The low 23 bits of V turned into [0, 1) by the rule of NextRandomFloat.
float RandomBitsToFloat(uint32_t V);

// A generator with a state of its own. NextUInt32 and NextFloat are defined
// through each other here; a generator class overrides at least one.
class TRandomGenerator : public TRefObject {
  KV_CLASS(TRandomGenerator)
  // 0 (without drawing) when N < 1, else NextUInt32 modulo N.
  virtual uint32_t NextBelow(int32_t N);
  // NextFloat × 2^32 as a single-precision product, rounded, low 32 bits.
  virtual uint32_t NextUInt32();
  // NextUInt32 turned into [0, 1) by the rule of NextRandomFloat.
  virtual float NextFloat();
  // Sets the state from two draws of the run-time generator; the first call in the
  // process sets that generator's state from the clock.
  virtual void Randomize();
  virtual void SetSeed(uint32_t Value) = 0;
};

class TKhnutLewisRandom : public TRandomGenerator {
  KV_CLASS(TKhnutLewisRandom)
  uint32_t State = 0;

  uint32_t NextUInt32() override;
  void SetSeed(uint32_t Value) override;
};

// A new TKhnutLewisRandom (State 0), randomized when asked.
Ref<TRandomGenerator> CreateDefaultRandom(bool Randomize);

using TRandomFactory = Ref<TRandomGenerator> (*)(bool Randomize);
// Makes a generator; set to CreateDefaultRandom by InitRandom.
extern TRandomFactory RandomFactory;

// Module start-up: installs the factory.
void InitRandom();
