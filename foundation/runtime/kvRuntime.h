// Run-time items of the program's entry: the procedure called when an
// exception escapes every handler, the exit code, and the catch-all around the
// entry body that ends the process with run-time error 217.
#pragma once

#include <functional>

#include "foundation/runtime/kvTypes.h"

// Exit code of a process ended by an exception that nothing handled.
inline constexpr int kUnhandledExceptionExitCode = 217;

// Called with the exception object (nil for a foreign exception) and its
// address when an exception escapes everything; nil reports it on the error
// output.
using TExceptProc = void (*)(TObject* exceptObject, void* exceptAddr);
extern TExceptProc ExceptProc;

// The exit code used when the program ends through the run-time.
extern int ExitCode;

// Does nothing: installed by the program's entry so that an escaping
// exception ends the process quietly with 217.
void IgnoreUnhandledException(TObject* exceptObject, void* exceptAddr);

// Runs the entry body. An exception escaping it goes to ExceptProc and ends
// the process with 217; otherwise answers the body's result (stored in
// ExitCode). Also installs the terminate handler that does the same for
// exceptions escaping elsewhere.
int RunMain(const std::function<int()>& body);

// std::set_terminate target: reports through ExceptProc and ends with 217.
[[noreturn]] void TerminateOnUnhandledException();

// The run-time library's pseudo-random generator: one process-wide state
// under a lock, so that any thread may draw. State' = State × 134775813 + 1
// (modulo 2^32); a draw below N is the high half of State' × N. The first draw
// of a process whose state was never set takes one first, as Randomize does.
// 0 ≤ r < N; 0 (without drawing) when N < 1.
int32_t Random(int32_t N);
// Sets the generator's state from std::random_device mixed with the wall
// clock's nanoseconds, so that no two runs draw the same sequence.
void Randomize();

namespace rtl::test {
// Fixes the generator's state, for tests that need a known sequence.
void SetRandSeed(uint32_t Value);
// Replaces where Randomize (and a first draw) takes the state from, for
// tests of code that randomizes itself; nil goes back to random_device and
// the clock.
void SetSeedSource(uint32_t (*Source)());
}  // namespace rtl::test
