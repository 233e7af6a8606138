// The process-wide budget of decoded pictures, and the size pictures are
// decoded for.
//
// Every decoder that makes a picture's pixels takes a charge on the budget
// for the bytes it is about to allocate, before it allocates them, and the
// picture store holding the pixels keeps the charge until it goes. A charge
// that does not fit is refused: the decoder then refuses the picture as
// unreadable (the show draws its load-error placeholder) and the process
// never holds more decoded pictures than the budget. The other large blocks
// a picture holds (the file bytes it keeps, the system-memory copies of its
// textures, texels waiting for the UI thread) come from the picture blocks'
// allocator, which charges the budget as each is made (InitPictureBudget).
//
// The budget is a quarter of the machine's physical memory, at most 2 GiB
// (kMaxPictureBudget) and at least kMinPictureBudget.
//
// The decode bound is the size of the screen pictures are shown on; the
// decoders that can reduce rows while decoding make, at opening, the
// deepest mip level still at least that size (MipLevelForSize) instead of
// the whole picture, so their memory follows the screen, not the file. An
// empty bound (the default) decodes whole pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/geometry/kvRectUtils.h"

class TPixelFormat;

inline constexpr int64_t kMaxPictureBudget = int64_t(2) << 30;
inline constexpr int64_t kMinPictureBudget = int64_t(256) << 20;

// The budget for a machine of PhysicalBytes of memory (0: unknown, the
// largest budget).
int64_t PictureBudgetFor(uint64_t PhysicalBytes);
// The budget in force, in bytes.
int64_t PictureBudgetLimit();
// Replaces the budget (a test seam; 0 puts back the machine's); answers the
// previous one.
int64_t SetPictureBudgetLimit(int64_t Limit);
// Bytes charged now, and the most charged at once since the last reset.
int64_t PictureBudgetInUse();
int64_t PictureBudgetPeak();
void ResetPictureBudgetPeak();

// The charges the budget refused on the calling thread since it started
// (a caller tells a picture refused for the budget from an unreadable one
// by the count before and after reading it; a refused picture block counts
// too).
int64_t PictureChargesRefusedHere();

// The budget's generation: it moves on when memory comes back after a
// refusal (charges given back, or a limit grown, free at least as much
// again as a charge refused since it last moved asked for, over what was
// free then), and only then. A picture the budget refused is tried again
// once the generation moved from the one read before it was refused
// (TPictureRefusal), not at every frame.
int64_t PictureBudgetGeneration();

// A refusal to try again once memory came back.
class TPictureRefusal {
 public:
  // Refused at Generation (read before the attempt); -1 reads it now.
  void Note(int64_t Generation = -1) { At = Generation >= 0 ? Generation : PictureBudgetGeneration(); }
  void Clear() { At = -1; }
  bool Noted() const { return At >= 0; }
  // Noted, and the generation moved since: the refused is tried again.
  bool Over() const { return At >= 0 && At != PictureBudgetGeneration(); }

 private:
  int64_t At = -1;
};

// Module start-up: the picture budget becomes the account of the picture
// blocks' allocator (platform/kernel/osPictureBlocks.h). A block is charged
// as a charge is taken: one the budget cannot hold, once the blocks kept
// for reuse were given back, is refused (the allocator answers nil), on
// every thread, inside a TStrictPictureCharges scope or not. Its maker
// tries again once memory came back.
void InitPictureBudget();

// Waits, on a worker about to make picture work, until the budget has room
// for Bytes: True once it has. It waits only while the blocks waiting for
// another thread (os::PictureBlocksWaiting: texels the UI thread is to
// send) would make that room as they are freed, at most kPictureRoomWaitMs,
// and gives up sooner once nothing was given back for kPictureRoomQuietMs;
// on the UI thread it answers at once. The caller holds no lock another
// thread takes to give memory back (the device's, a texture's), so that
// the wait never holds that thread; what is still refused after it is
// refused.
inline constexpr int32_t kPictureRoomWaitMs = 4000;
inline constexpr int32_t kPictureRoomQuietMs = 500;
bool WaitForPictureRoom(int64_t Bytes);

// Waits, on a worker about to fill a texture, while more than Bytes of
// texels made before wait for the UI thread to send them
// (os::PictureBlocksWaiting), as long as it sends some, at most WaitMs,
// giving up once nothing was sent for QuietMs; on the UI thread it answers
// at once. The workers fill faster than the UI thread sends: made further
// ahead, each fill's texels would take fresh memory (a page fault for each
// of its pages) instead of the blocks of the texels just sent, and its time
// from the UI thread. The caller holds no lock, as for WaitForPictureRoom.
void WaitForTexelsSent(int64_t Bytes, int32_t QuietMs = kPictureRoomQuietMs, int32_t WaitMs = kPictureRoomWaitMs);
// Threads in WaitForTexelsSent now.
int32_t TexelsSentWaiters();
// Called as slides leave the screen: the texels waiting now are taken for
// theirs, which the UI thread no longer sends but frees as the slides go,
// so a fill for the slides shown next does not wait for them (the waiting
// bytes are counted from here for WaitForTexelsSent, less as they drop).
void DiscountTexelsWaiting();

// True while a thread in WaitForPictureRoom found no room (from then until
// it returns, the blocks kept for reuse being given back included): the
// pictures being made come only as memory comes back, whatever the thread
// that shows them does meanwhile.
bool PictureRoomWanted();
// The calling thread's notice (nil: none), called on it as its
// WaitForPictureRoom finds no room, before it waits: a queue of picture
// jobs wakes the thread that shows their pictures, which then shows what
// is made so far.
void SetPictureRoomNotice(std::function<void()> Notice);

// The bytes of a bitmap of Size in Format (0 for an empty size), taken in
// 64 bits.
int64_t PictureBytes(const TPoint& Size, const TPixelFormat* Format);

// One holder's charge on the budget; released when it goes. Moves, never
// copies.
class TPictureCharge {
 public:
  TPictureCharge() = default;
  TPictureCharge(TPictureCharge&& Other) noexcept;
  TPictureCharge& operator=(TPictureCharge&& Other) noexcept;
  TPictureCharge(const TPictureCharge&) = delete;
  TPictureCharge& operator=(const TPictureCharge&) = delete;
  ~TPictureCharge();

  // Adds Bytes (at least 0) to the charge; False, with nothing taken, when
  // the budget cannot hold them.
  bool Take(int64_t Bytes);
  // Adds Bytes when the budget holds them as it stands, else nothing: no
  // blocks kept for reuse are given back for them and no refusal is noted
  // (a keeper of memory nobody needs yet deciding whether to keep it).
  bool TakeSpare(int64_t Bytes);
  // Adds Bytes whatever the budget holds (pixels the holder must make once
  // it has taken the picture on); they still count against later charges.
  // Inside a TStrictPictureCharges scope of the calling thread, Bytes the
  // budget cannot hold raise EPictureBudget instead, nothing taken.
  void Force(int64_t Bytes);
  // Adds Bytes whatever the budget holds, strict scope or not: what the
  // holder gave back for an attempt that was refused, taken back as it was.
  void Restore(int64_t Bytes);
  // Gives back all but Bytes of the charge (none when it is less).
  void Keep(int64_t Bytes);
  void Release() { Keep(0); }
  // Takes Other's charge over.
  void Join(TPictureCharge&& Other);
  int64_t Bytes() const { return Held; }

 private:
  int64_t Held = 0;
};

// A charge the budget refused inside a TStrictPictureCharges scope.
class EPictureBudget : public Exception {
  KV_CLASS(EPictureBudget)
  EPictureBudget() : Exception(std::string_view("picture past the picture budget")) {}
};

// While one lives on a thread, every charge that thread makes is refused
// when the budget cannot hold it, forced ones too (they raise
// EPictureBudget): the maker of a slide's picture refuses a level, copy or
// working copy past the budget and shows the load error instead. Scopes
// nest.
class TStrictPictureCharges {
 public:
  TStrictPictureCharges();
  ~TStrictPictureCharges();
  TStrictPictureCharges(const TStrictPictureCharges&) = delete;
  TStrictPictureCharges& operator=(const TStrictPictureCharges&) = delete;
};

// Picture work a thread hands off. A thread that must not wait for
// pictures (the UI thread of a playing show) installs a sink with a
// TPictureHandOff; the makers of slide pictures then queue their work there
// (HandOffPictureJob answers True) instead of doing it, and draw nothing
// until it is done. Other threads make pictures where they are asked for.
using TPictureJob = std::function<void()>;
using TPictureJobSink = std::function<void(TPictureJob)>;

// Installs Sink on the calling thread until it goes (on the same thread),
// when the sink before it is back.
class TPictureHandOff {
 public:
  explicit TPictureHandOff(TPictureJobSink Sink);
  ~TPictureHandOff();
  TPictureHandOff(const TPictureHandOff&) = delete;
  TPictureHandOff& operator=(const TPictureHandOff&) = delete;

 private:
  TPictureJobSink Outer;
};

// Whether the calling thread hands picture work off.
bool PictureWorkHandedOff();
// Queues Job on the calling thread's sink: False, with Job not run, when
// the thread has none (the caller makes the picture itself). A sink may
// drop a job it queued (its slide or show gone) without running it: then
// OnDrop runs, on the thread that drops it, so that its maker can ask
// again when the picture is wanted again.
// Kind names the work for those who look at the queue ("level", "texture
// fill"); the sink's thread can read it while it queues the job.
bool HandOffPictureJob(TPictureJob Job, TPictureJob OnDrop = {}, const char* Kind = nullptr);
// Within a sink: the kind of the job being handed off; nil elsewhere.
const char* HandedOffJobKind();

// The work handed off on the calling thread while one lives belongs to
// Owner (a slide): a sink serves and drops work by its owner. Nests; nil
// outside any.
class TPictureJobOwner {
 public:
  explicit TPictureJobOwner(const void* Owner);
  ~TPictureJobOwner();
  TPictureJobOwner(const TPictureJobOwner&) = delete;
  TPictureJobOwner& operator=(const TPictureJobOwner&) = delete;

 private:
  const void* Outer;
};
// The calling thread's owner of handed-off work; nil outside any.
const void* PictureJobOwner();

// What a handed-off picture job makes, kept until its owner takes it: the
// job calls Finish once, on its own thread; the owner asks IsDone or Take.
template <class T>
class THandedOffResult {
 public:
  void Finish(T Made) {
    std::lock_guard<std::mutex> guard(FLock);
    FResult = std::move(Made);
    FDone = true;
  }
  bool IsDone() {
    std::lock_guard<std::mutex> guard(FLock);
    return FDone;
  }
  // Once the job finished: True with what it made.
  bool Take(T& Made) {
    std::lock_guard<std::mutex> guard(FLock);
    if (!FDone) return false;
    Made = std::move(FResult);
    return true;
  }

 private:
  std::mutex FLock;
  bool FDone = false;
  T FResult{};
};

// The decode bound (see above); answers the previous one.
TPoint SetPictureDecodeBound(const TPoint& Bound);
TPoint PictureDecodeBound();
// The level a decoder that reduces rows makes at opening for a picture of
// Size: 0 with an empty bound, else MipLevelForSize against the bound.
int32_t PictureOpeningLevel(const TPoint& Size);
// The size of level Level of a picture of Size: halved Level times, each
// time rounded up.
TPoint PictureLevelSize(const TPoint& Size, int32_t Level);
