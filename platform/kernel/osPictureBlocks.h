// The allocator of the picture path's large blocks: pixels made for
// pictures, the system-memory copies of textures (staging copies and
// their free lists), texel boxes waiting for the UI thread, and the file
// bytes a picture keeps. Every block is charged to the account the picture
// budget installs at start-up when it is allocated, before any memory is
// taken, and given back when it is freed: what holds picture memory is
// charged wherever it is made, including holders added later. Without an
// account (a program that never started the graphics), blocks are charged
// nowhere.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace os {

// How blocks are charged: Charge answers False when the budget refuses
// the bytes (nothing taken); Release gives bytes back. Count takes bytes
// held outside the blocks whatever the budget holds, answering False once
// it holds them past its limit; Uncount gives them back.
struct TPictureBlockAccount {
  bool (*Charge)(int64_t Bytes) = nullptr;
  void (*Release)(int64_t Bytes) = nullptr;
  bool (*Count)(int64_t Bytes) = nullptr;
  void (*Uncount)(int64_t Bytes) = nullptr;
};

// Installs Account (an empty one: no charging); answers the one before.
TPictureBlockAccount SetPictureBlockAccount(const TPictureBlockAccount& Account);

// Size bytes (all zero with Zero), charged to the account first; nil when
// the account refuses them or memory cannot be had (nothing charged then).
// A block of 0 bytes is nil.
void* AllocPictureBlock(size_t Size, bool Zero);
// Frees a block of AllocPictureBlock (nil: nothing) and gives its charge
// back. A few blocks of a texture tile's size (256 KB to 2 MB) are kept,
// uncharged, for the next ones of their size (made without page faults);
// TrimPictureBlocks frees them.
void FreePictureBlock(void* Block);
// The bytes of the freed blocks kept for reuse.
int64_t PictureBlocksKept();
// The bytes a block was allocated with (0 for nil).
size_t PictureBlockSize(const void* Block);

// Picture memory held outside any block, which cannot be refused since it
// is held already (a software renderer's storage of textures deleted while
// its queued work still reads them): counted on the account whatever it
// holds, so that later charges see it. Answers the bytes counted (0
// without an account), given back with UncountHeldPictureBytes; Over is
// set once the account holds more than its limit (the holder then gives
// them back as soon as it can).
int64_t CountHeldPictureBytes(int64_t Bytes, bool& Over);
void UncountHeldPictureBytes(int64_t Bytes);

// Marks a block as waiting for another thread to use and free it (texels
// waiting for the UI thread to send them): its bytes count in
// PictureBlocksWaiting until it is freed. Nil: nothing.
void MarkPictureBlockWaiting(void* Block);
// The bytes of the blocks marked waiting and not yet freed: memory sure to
// come back soon, which a worker refused by the budget may wait for.
int64_t PictureBlocksWaiting();

// A keeper of picture blocks held only for reuse (the free lists of staging
// copies) gives them back when memory is wanted: while one lives, its
// Trim runs at every TrimPictureBlocks (the budget calls it before it
// refuses a charge) and answers the bytes it gave back. Trim runs on the
// thread that asks, which may hold any lock: it frees its blocks after
// leaving its own lock, takes no lock that is held while charging (never
// the device's), and never charges. The destructor waits for a Trim under
// way on another thread: a keeper destroys its trimmer before it takes its
// own locks to go.
class TPictureBlockTrimmer {
 public:
  explicit TPictureBlockTrimmer(std::function<int64_t()> Trim);
  ~TPictureBlockTrimmer();
  TPictureBlockTrimmer(const TPictureBlockTrimmer&) = delete;
  TPictureBlockTrimmer& operator=(const TPictureBlockTrimmer&) = delete;

 private:
  friend int64_t TrimPictureBlocks();
  std::function<int64_t()> FTrim;
  int32_t FRunning = 0;  // calls under way (under the trimmers' lock)
  std::condition_variable FIdle;
};

// Frees the blocks kept for reuse and runs every trimmer; answers the
// bytes the trimmers gave back (the kept blocks were charged nowhere).
int64_t TrimPictureBlocks();

// An owned block of bytes from AllocPictureBlock.
class TPictureBytes {
 public:
  TPictureBytes() = default;
  TPictureBytes(TPictureBytes&& Other) noexcept : FData(std::exchange(Other.FData, nullptr)) {}
  TPictureBytes& operator=(TPictureBytes&& Other) noexcept {
    if (this != &Other) {
      FreePictureBlock(FData);
      FData = std::exchange(Other.FData, nullptr);
    }
    return *this;
  }
  TPictureBytes(const TPictureBytes&) = delete;
  TPictureBytes& operator=(const TPictureBytes&) = delete;
  ~TPictureBytes() { FreePictureBlock(FData); }

  // Replaces the block by one of Size bytes (zero with Zero); False, with
  // the old block kept, when it cannot be had. Size 0 frees the block.
  bool Allocate(size_t Size, bool Zero) {
    if (Size == 0) {
      FreePictureBlock(std::exchange(FData, nullptr));
      return true;
    }
    void* p = AllocPictureBlock(Size, Zero);
    if (!p) return false;
    FreePictureBlock(FData);
    FData = static_cast<uint8_t*>(p);
    return true;
  }
  uint8_t* data() { return FData; }
  const uint8_t* data() const { return FData; }
  size_t size() const { return PictureBlockSize(FData); }
  // See MarkPictureBlockWaiting.
  void MarkWaiting() { MarkPictureBlockWaiting(FData); }
  bool empty() const { return FData == nullptr; }
  uint8_t& operator[](size_t I) { return FData[I]; }
  const uint8_t& operator[](size_t I) const { return FData[I]; }

 private:
  uint8_t* FData = nullptr;
};

}  // namespace os
