/*
 * Names lock ranks and, in builds without NDEBUG, stops the program when a thread takes ranked
 * locks out of order. LockOrderEnter compares a new lock with those the thread already holds and
 * records it; LockOrderLeave removes the record. The two must be paired, since a leftover entry
 * would make later, correct entries look wrong.
 */
#include "foundation/threads/kvLockOrder.h"

#include <cstdio>
#include <cstdlib>

const char* LockRankName(TLockRank Rank) {
  switch (Rank) {
    case TLockRank::None: return "unranked";
    case TLockRank::ShowEngine: return "show engine";
    case TLockRank::EngineCreation: return "engine creation";
    case TLockRank::Device: return "device";
    case TLockRank::ScreenResources: return "screen resources";
  }
  return "unknown";
}

#ifndef NDEBUG

namespace {

struct THeldLock {
  const void* Lock;
  TLockRank Rank;
};

// The ranked locks the thread holds, one entry per entry into a lock, the
// latest last. Deeper nesting than this is a fault of its own.
constexpr int kMaxHeldLocks = 64;
struct THeldLocks {
  THeldLock Items[kMaxHeldLocks];
  int Count = 0;
};
// One record per thread, so it needs no lock of its own.
thread_local THeldLocks tHeldLocks;

[[noreturn]] void LockOrderBroken(const char* Text, TLockRank Taken, TLockRank Held) {
  std::fprintf(stderr, "lock order: %s lock taken %s the %s lock\n", LockRankName(Taken), Text, LockRankName(Held));
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void LockOrderEnter(const void* Lock, TLockRank Rank, bool Check) {
  if (Rank == TLockRank::None) return;
  THeldLocks& held = tHeldLocks;
  if (Check) {
    bool again = false;
    // Entering a lock already held cannot deadlock on order, so it skips the rank test but still
    // gets its own entry.
    for (int i = 0; i < held.Count && !again; ++i) again = held.Items[i].Lock == Lock;
    if (!again)
      for (int i = 0; i < held.Count; ++i)
        if (held.Items[i].Rank >= Rank) LockOrderBroken("while holding", Rank, held.Items[i].Rank);
  }
  if (held.Count == kMaxHeldLocks) LockOrderBroken("nested too deep under", Rank, held.Items[held.Count - 1].Rank);
  held.Items[held.Count++] = THeldLock{Lock, Rank};
}

void LockOrderLeave(const void* Lock, TLockRank Rank) {
  if (Rank == TLockRank::None) return;
  THeldLocks& held = tHeldLocks;
  // Searched from the latest entry back, so a lock entered twice loses its inner entry first.
  // Locks may be left in another order than taken: from A, B, C, leaving B closes the gap to A, C.
  for (int i = held.Count; i-- > 0;) {
    if (held.Items[i].Lock != Lock) continue;
    for (int k = i; k + 1 < held.Count; ++k) held.Items[k] = held.Items[k + 1];
    --held.Count;
    return;
  }
}

#endif
