#include "graphics/pictures/kvPictureBudget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvImage.h"
#include "platform/kernel/osMemory.h"
#include "platform/kernel/osPictureBlocks.h"
#include "platform/kernel/osThreads.h"
#include "platform/window/osWindow.h"

namespace {

std::atomic<int64_t> gBudgetLimit{0};  // 0: not yet sized
std::atomic<int64_t> gBudgetInUse{0};
std::atomic<int64_t> gBudgetPeak{0};
std::atomic<int32_t> gBoundX{0}, gBoundY{0};
// The generation, and the least free room at which a charge refused since
// it last moved is worth trying again (kNoneRefused: none refused): the
// room free when it was refused grown by the charge. A picture refused
// often gives back what it had taken for itself; that alone never moves
// the generation, so a refused picture is not tried again at every frame.
constexpr int64_t kNoneRefused = INT64_MAX;
std::atomic<int64_t> gGeneration{0};
std::atomic<int64_t> gRetryRoom{kNoneRefused};
thread_local int64_t gRefusedHere = 0;
thread_local int32_t gStrictDepth = 0;
thread_local TPictureJobSink gSink;

int64_t MachineBudget() {
  os::MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  return PictureBudgetFor(os::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0);
}

void NotePeak(int64_t InUse) {
  int64_t peak = gBudgetPeak.load(std::memory_order_relaxed);
  while (InUse > peak && !gBudgetPeak.compare_exchange_weak(peak, InUse, std::memory_order_relaxed)) {
  }
}

void NoteRefused(int64_t Free, int64_t Bytes) {
  const int64_t room = Free + Bytes;
  int64_t least = gRetryRoom.load();
  while (room < least && !gRetryRoom.compare_exchange_weak(least, room)) {
  }
}

// The threads waiting for room (WaitForPictureRoom) sleep on gRoomBack;
// every charge given back wakes them.
std::mutex gRoomLock;
std::condition_variable gRoomBack;
std::atomic<int32_t> gRoomWaiters{0};
std::atomic<int32_t> gSentWaiters{0};  // in WaitForTexelsSent
std::atomic<int64_t> gWaitingDiscount{0};  // DiscountTexelsWaiting
std::atomic<int64_t> gGivenBack{0};  // charges given back since start
thread_local std::function<void()> gRoomNotice;  // SetPictureRoomNotice

// The discount of DiscountTexelsWaiting, brought down to the texels
// waiting now (it goes down with them, whoever's were freed).
int64_t LowerWaitingDiscount() {
  const int64_t waiting = os::PictureBlocksWaiting();
  int64_t discount = gWaitingDiscount.load();
  while (discount > waiting && !gWaitingDiscount.compare_exchange_weak(discount, waiting)) {
  }
  return std::min(discount, waiting);
}

// Moves the generation on once the free room reaches a refused charge's
// retry room, and wakes the threads waiting for room.
void NoteRoom() {
  ++gGivenBack;
  LowerWaitingDiscount();
  if (gRoomWaiters.load() > 0 || gSentWaiters.load() > 0) {
    std::lock_guard<std::mutex> guard(gRoomLock);
    gRoomBack.notify_all();
  }
  if (gRetryRoom.load() > PictureBudgetLimit() - gBudgetInUse.load()) return;
  if (gRetryRoom.exchange(kNoneRefused) != kNoneRefused) ++gGeneration;
}

// Bytes onto the budget when it holds them; False, nothing taken, when not
// (Free then the room the budget had).
bool TryTakeOnBudget(int64_t Bytes, int64_t& Free) {
  const int64_t limit = PictureBudgetLimit();
  int64_t inUse = gBudgetInUse.load();
  do {
    if (Bytes > limit - inUse) {
      Free = std::max<int64_t>(limit - inUse, 0);
      return false;
    }
  } while (!gBudgetInUse.compare_exchange_weak(inUse, inUse + Bytes));
  NotePeak(inUse + Bytes);
  return true;
}

// Bytes onto the budget when it holds them, once the blocks kept only for
// reuse were given back if it did not; False, nothing taken, when it still
// does not.
bool TakeOnBudget(int64_t Bytes) {
  int64_t free = 0;
  if (TryTakeOnBudget(Bytes, free)) return true;
  if (os::TrimPictureBlocks() > 0 && TryTakeOnBudget(Bytes, free)) return true;
  ++gRefusedHere;
  NoteRefused(free, Bytes);
  return false;
}

// Bytes onto the budget whatever it holds.
void CountOnBudget(int64_t Bytes) { NotePeak(gBudgetInUse.fetch_add(Bytes) + Bytes); }

// The allocator's account: a block is charged when the budget holds it,
// strict scope or not, and given back when the block goes. A block is never
// counted past the budget: the staging copies and the texels waiting for
// the UI thread pile up while it is slow, and would take the process past
// its ceiling. A thread that can wait does so before it starts such work
// (WaitForPictureRoom), never here, where it may hold the locks of the
// thread that gives the memory back.
bool ChargePictureBlock(int64_t Bytes) { return TakeOnBudget(Bytes); }

// Memory held outside the blocks, which nothing can refuse any more.
bool CountPictureBytes(int64_t Bytes) {
  CountOnBudget(Bytes);
  return gBudgetInUse.load() <= PictureBudgetLimit();
}

void ReleasePictureBlock(int64_t Bytes) {
  gBudgetInUse.fetch_sub(Bytes);
  NoteRoom();
}

// The UI thread gives memory back (it sends the texels waiting for it):
// it never waits for itself.
bool OnUIThread() {
  const os::DWORD ui = os::GetUIThread();
  return ui != 0 && ui == os::GetCurrentThreadId();
}

// A worker's wait for the UI thread to give memory back: until Done holds,
// while Worth does, giving up once nothing came back for QuietMs, after
// WaitMs at most; answers Done.
template <class TDone, class TWorth>
bool WaitForMemoryBack(TDone Done, TWorth Worth, int32_t QuietMs, int32_t WaitMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(WaitMs);
  Clock::time_point quietEnd = Clock::now() + std::chrono::milliseconds(QuietMs);
  int64_t givenBack = gGivenBack.load();
  std::unique_lock<std::mutex> guard(gRoomLock);
  bool done = Done();
  while (!done && Worth()) {
    const Clock::time_point now = Clock::now();
    if (now >= end || now >= quietEnd) break;
    // The UI thread sends the waiting texels even with nothing to draw.
    os::AskUIThreadWork();
    // Slices: a charge given back between the test and the wait is seen
    // at the next one at the latest.
    gRoomBack.wait_for(guard, std::min({end, quietEnd, now + std::chrono::milliseconds(10)}) - now);
    if (const int64_t back = gGivenBack.load(); back != givenBack) {
      givenBack = back;
      quietEnd = Clock::now() + std::chrono::milliseconds(QuietMs);
    }
    done = Done();
  }
  return done;
}

}  // namespace

int64_t PictureBudgetGeneration() { return gGeneration.load(); }

bool WaitForPictureRoom(int64_t Bytes) {
  const auto fits = [Bytes] { return Bytes <= PictureBudgetLimit() - gBudgetInUse.load(); };
  // Worth waiting for: the blocks on their way back would make the room.
  const auto coming = [Bytes] {
    return Bytes <= PictureBudgetLimit() - gBudgetInUse.load() + os::PictureBlocksWaiting();
  };
  if (fits()) return true;
  if (OnUIThread()) return false;
  ++gRoomWaiters;
  struct TWaiterGone {
    ~TWaiterGone() { --gRoomWaiters; }
  } gone;
  if (gRoomNotice) gRoomNotice();
  if (os::TrimPictureBlocks() > 0 && fits()) return true;
  return WaitForMemoryBack(fits, coming, kPictureRoomQuietMs, kPictureRoomWaitMs);
}

void WaitForTexelsSent(int64_t Bytes, int32_t QuietMs, int32_t WaitMs) {
  const auto sent = [Bytes] {
    const int64_t waiting = os::PictureBlocksWaiting();
    return waiting - std::min(LowerWaitingDiscount(), waiting) <= Bytes;
  };
  if (sent() || OnUIThread()) return;
  ++gSentWaiters;
  struct TWaiterGone {
    ~TWaiterGone() { --gSentWaiters; }
  } gone;
  WaitForMemoryBack(sent, [] { return true; }, QuietMs, WaitMs);
}

int32_t TexelsSentWaiters() { return gSentWaiters.load(); }

void DiscountTexelsWaiting() {
  gWaitingDiscount = os::PictureBlocksWaiting();
  if (gSentWaiters.load() > 0) {
    std::lock_guard<std::mutex> guard(gRoomLock);
    gRoomBack.notify_all();
  }
}

bool PictureRoomWanted() { return gRoomWaiters.load() > 0; }

void SetPictureRoomNotice(std::function<void()> Notice) { gRoomNotice = std::move(Notice); }

void InitPictureBudget() {
  os::SetPictureBlockAccount(os::TPictureBlockAccount{ChargePictureBlock, ReleasePictureBlock, CountPictureBytes,
                                                     ReleasePictureBlock});
}

int64_t PictureBudgetFor(uint64_t PhysicalBytes) {
  if (PhysicalBytes == 0) return kMaxPictureBudget;
  return std::clamp<int64_t>(int64_t(std::min<uint64_t>(PhysicalBytes / 4, uint64_t(kMaxPictureBudget))),
                             kMinPictureBudget, kMaxPictureBudget);
}

int64_t PictureBudgetLimit() {
  int64_t limit = gBudgetLimit.load();
  if (limit > 0) return limit;
  int64_t expected = 0;
  limit = MachineBudget();
  return gBudgetLimit.compare_exchange_strong(expected, limit) ? limit : expected;
}

int64_t SetPictureBudgetLimit(int64_t Limit) {
  const int64_t previous = PictureBudgetLimit();
  gBudgetLimit.store(Limit > 0 ? Limit : MachineBudget());
  NoteRoom();
  return previous;
}

int64_t PictureBytes(const TPoint& Size, const TPixelFormat* Format) {
  if (Size.X < 1 || Size.Y < 1 || !Format) return 0;
  return int64_t(Size.X) * Size.Y * Format->BytesPerPixel;
}

int64_t PictureChargesRefusedHere() { return gRefusedHere; }

int64_t PictureBudgetInUse() { return gBudgetInUse.load(); }
int64_t PictureBudgetPeak() { return gBudgetPeak.load(); }
void ResetPictureBudgetPeak() { gBudgetPeak.store(gBudgetInUse.load()); }

// ---------------------------------------------------------------------------
// TPictureCharge

TPictureCharge::TPictureCharge(TPictureCharge&& Other) noexcept : Held(Other.Held) { Other.Held = 0; }

TPictureCharge& TPictureCharge::operator=(TPictureCharge&& Other) noexcept {
  if (this != &Other) {
    Release();
    Held = Other.Held;
    Other.Held = 0;
  }
  return *this;
}

TPictureCharge::~TPictureCharge() { Release(); }

bool TPictureCharge::Take(int64_t Bytes) {
  if (Bytes <= 0) return true;
  if (!TakeOnBudget(Bytes)) return false;
  Held += Bytes;
  return true;
}

bool TPictureCharge::TakeSpare(int64_t Bytes) {
  if (Bytes <= 0) return true;
  int64_t free = 0;
  if (!TryTakeOnBudget(Bytes, free)) return false;
  Held += Bytes;
  return true;
}

void TPictureCharge::Force(int64_t Bytes) {
  if (Bytes <= 0) return;
  if (gStrictDepth > 0) {
    if (!Take(Bytes)) throw EPictureBudget();
    return;
  }
  Restore(Bytes);
}

void TPictureCharge::Restore(int64_t Bytes) {
  if (Bytes <= 0) return;
  CountOnBudget(Bytes);
  Held += Bytes;
}

void TPictureCharge::Keep(int64_t Bytes) {
  const int64_t back = Held - std::max<int64_t>(Bytes, 0);
  if (back <= 0) return;
  gBudgetInUse.fetch_sub(back);
  Held -= back;
  NoteRoom();
}

void TPictureCharge::Join(TPictureCharge&& Other) {
  if (this == &Other) return;
  Held += Other.Held;
  Other.Held = 0;
}

// ---------------------------------------------------------------------------
// Strict charges and handed-off work

TStrictPictureCharges::TStrictPictureCharges() { ++gStrictDepth; }
TStrictPictureCharges::~TStrictPictureCharges() { --gStrictDepth; }

TPictureHandOff::TPictureHandOff(TPictureJobSink Sink) : Outer(std::exchange(gSink, std::move(Sink))) {}

TPictureHandOff::~TPictureHandOff() { gSink = std::move(Outer); }

bool PictureWorkHandedOff() { return bool(gSink); }

namespace {

thread_local const void* gJobOwner = nullptr;

// Shared by the copies of a job with a drop handler: the handler runs when
// the last copy goes without the job having run.
struct TJobDropNotice {
  TPictureJob OnDrop;
  std::atomic<bool> Ran{false};
  explicit TJobDropNotice(TPictureJob AOnDrop) : OnDrop(std::move(AOnDrop)) {}
  TJobDropNotice(const TJobDropNotice&) = delete;
  TJobDropNotice& operator=(const TJobDropNotice&) = delete;
  ~TJobDropNotice() {
    if (Ran.load()) return;
    try {
      OnDrop();
    } catch (...) {
      // The maker asks again or not; nothing to tell anyone.
    }
  }
};

}  // namespace

namespace {
thread_local const char* gHandedOffKind = nullptr;
}  // namespace

const char* HandedOffJobKind() { return gHandedOffKind; }

bool HandOffPictureJob(TPictureJob Job, TPictureJob OnDrop, const char* Kind) {
  if (!gSink || !Job) return false;
  struct TKindScope {
    const char* Outer;
    explicit TKindScope(const char* K) : Outer(std::exchange(gHandedOffKind, K)) {}
    ~TKindScope() { gHandedOffKind = Outer; }
  } kind(Kind);
  if (OnDrop) {
    auto notice = std::make_shared<TJobDropNotice>(std::move(OnDrop));
    Job = [Job = std::move(Job), notice] {
      notice->Ran = true;
      Job();
    };
  }
  gSink(std::move(Job));
  return true;
}

TPictureJobOwner::TPictureJobOwner(const void* Owner) : Outer(std::exchange(gJobOwner, Owner)) {}

TPictureJobOwner::~TPictureJobOwner() { gJobOwner = Outer; }

const void* PictureJobOwner() { return gJobOwner; }

// ---------------------------------------------------------------------------
// The decode bound

TPoint SetPictureDecodeBound(const TPoint& Bound) {
  const TPoint previous = PictureDecodeBound();
  gBoundX.store(std::max(Bound.X, 0));
  gBoundY.store(std::max(Bound.Y, 0));
  return previous;
}

TPoint PictureDecodeBound() { return TPoint{gBoundX.load(), gBoundY.load()}; }

int32_t PictureOpeningLevel(const TPoint& Size) {
  const TPoint bound = PictureDecodeBound();
  if (bound.X < 1 || bound.Y < 1 || Size.X < 1 || Size.Y < 1) return 0;
  return MipLevelForSize(Size, bound.X, bound.Y);
}

TPoint PictureLevelSize(const TPoint& Size, int32_t Level) {
  TPoint size = Size;
  for (int32_t i = 0; i < Level; ++i) size = TPoint{(size.X + 1) / 2, (size.Y + 1) / 2};
  return size;
}
