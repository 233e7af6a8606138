#include "platform/kernel/osPictureBlocks.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace os {

namespace {

// Each block starts with its size and the bytes charged for it; the header
// keeps the malloc alignment (16 bytes) for the bytes handed out.
constexpr size_t kBlockHeader = 16;
static_assert(kBlockHeader >= 2 * sizeof(size_t));

std::atomic<bool (*)(int64_t)> gBlockCharge{nullptr};
std::atomic<void (*)(int64_t)> gBlockRelease{nullptr};
std::atomic<bool (*)(int64_t)> gBlockCount{nullptr};
std::atomic<void (*)(int64_t)> gBlockUncount{nullptr};

// The header's second word: the bytes charged, and this bit for a block
// that waits for another thread (MarkPictureBlockWaiting).
constexpr size_t kWaitingBit = size_t(1) << (sizeof(size_t) * 8 - 1);
std::atomic<int64_t> gWaitingBytes{0};

// The trimmers alive; a leaf lock, never held while one runs.
std::mutex gTrimmersLock;
std::vector<TPictureBlockTrimmer*> gTrimmers;

uint8_t* HeaderOf(const void* Block) { return static_cast<uint8_t*>(const_cast<void*>(Block)) - kBlockHeader; }

// Blocks of a texture tile's size (a 512 x 512 tile's texels with their
// mipmaps, 1.4 MB) are made and freed by the hundred while a slide's
// pictures come: a fill on a worker writes one, the UI thread sends it and
// frees it. Each is mapped on its own (see the player's start), so a fresh
// one costs a page fault for each of its pages and its freeing an unmap. A
// few freed ones are kept, uncharged, for the next block of the same size;
// trimming gives them back.
constexpr size_t kKeptMinBytes = size_t(256) << 10;
constexpr size_t kKeptMaxBytes = size_t(2) << 20;
constexpr size_t kKeptBlocks = 16;
std::mutex gKeptLock;  // a leaf lock
// Their headers: a plain array, never destroyed, so a block kept when the
// process ends is still held, not lost.
uint8_t* gKept[kKeptBlocks] = {};
size_t gKeptCount = 0;
std::atomic<int64_t> gKeptBytes{0};

bool Keepable(size_t Size) { return Size >= kKeptMinBytes && Size <= kKeptMaxBytes; }

// A kept block of Size bytes, or nil.
uint8_t* TakeKept(size_t Size) {
  std::lock_guard<std::mutex> guard(gKeptLock);
  for (size_t i = 0; i < gKeptCount; ++i) {
    size_t size = 0;
    std::memcpy(&size, gKept[i], sizeof(size));
    if (size != Size) continue;
    uint8_t* header = gKept[i];
    gKept[i] = gKept[--gKeptCount];
    gKept[gKeptCount] = nullptr;
    gKeptBytes -= int64_t(Size);
    return header;
  }
  return nullptr;
}

// Keeps Header's block (its size written, its charge given back), when
// there is room.
bool Keep(uint8_t* Header, size_t Size) {
  std::lock_guard<std::mutex> guard(gKeptLock);
  if (gKeptCount >= kKeptBlocks) return false;
  gKept[gKeptCount++] = Header;
  gKeptBytes += int64_t(Size);
  return true;
}

// Frees the kept blocks.
void FreeKept() {
  uint8_t* kept[kKeptBlocks] = {};
  size_t count = 0;
  {
    std::lock_guard<std::mutex> guard(gKeptLock);
    std::swap(kept, gKept);
    count = std::exchange(gKeptCount, 0);
    gKeptBytes = 0;
  }
  for (size_t i = 0; i < count; ++i) std::free(kept[i]);
}

}  // namespace

TPictureBlockAccount SetPictureBlockAccount(const TPictureBlockAccount& Account) {
  TPictureBlockAccount previous;
  previous.Charge = gBlockCharge.exchange(Account.Charge);
  previous.Release = gBlockRelease.exchange(Account.Release);
  previous.Count = gBlockCount.exchange(Account.Count);
  previous.Uncount = gBlockUncount.exchange(Account.Uncount);
  return previous;
}

int64_t CountHeldPictureBytes(int64_t Bytes, bool& Over) {
  Over = false;
  bool (*count)(int64_t) = gBlockCount.load();
  if (Bytes <= 0 || !count || !gBlockUncount.load()) return 0;
  Over = !count(Bytes);
  return Bytes;
}

void UncountHeldPictureBytes(int64_t Bytes) {
  if (void (*uncount)(int64_t) = gBlockUncount.load(); Bytes > 0 && uncount) uncount(Bytes);
}

void* AllocPictureBlock(size_t Size, bool Zero) {
  if (Size == 0 || Size > size_t(INT64_MAX) - kBlockHeader) return nullptr;
  // The charge comes first: a block the budget refuses never takes memory.
  bool (*charge)(int64_t) = gBlockCharge.load();
  if (charge && !charge(int64_t(Size))) return nullptr;
  void* p = Keepable(Size) ? TakeKept(Size) : nullptr;
  if (p && Zero) std::memset(static_cast<uint8_t*>(p) + kBlockHeader, 0, Size);
  if (!p) p = Zero ? std::calloc(Size + kBlockHeader, 1) : std::malloc(Size + kBlockHeader);
  if (!p) {
    if (void (*release)(int64_t) = gBlockRelease.load(); charge && release) release(int64_t(Size));
    return nullptr;
  }
  // The size records what was charged (0: nothing, no account then).
  const size_t charged = charge ? Size : 0;
  std::memcpy(p, &Size, sizeof(Size));
  std::memcpy(static_cast<uint8_t*>(p) + sizeof(size_t), &charged, sizeof(charged));
  return static_cast<uint8_t*>(p) + kBlockHeader;
}

void MarkPictureBlockWaiting(void* Block) {
  if (!Block) return;
  uint8_t* header = HeaderOf(Block);
  size_t word = 0;
  std::memcpy(&word, header + sizeof(size_t), sizeof(word));
  if (word & kWaitingBit) return;
  word |= kWaitingBit;
  std::memcpy(header + sizeof(size_t), &word, sizeof(word));
  gWaitingBytes += int64_t(PictureBlockSize(Block));
}

int64_t PictureBlocksWaiting() { return gWaitingBytes.load(); }

void FreePictureBlock(void* Block) {
  if (!Block) return;
  uint8_t* header = HeaderOf(Block);
  size_t charged = 0;
  std::memcpy(&charged, header + sizeof(size_t), sizeof(charged));
  if (charged & kWaitingBit) {
    charged &= ~kWaitingBit;
    size_t size = 0;
    std::memcpy(&size, header, sizeof(size));
    gWaitingBytes -= int64_t(size);
  }
  size_t size = 0;
  std::memcpy(&size, header, sizeof(size));
  if (!Keepable(size) || !Keep(header, size)) std::free(header);
  if (void (*release)(int64_t) = gBlockRelease.load(); charged > 0 && release) release(int64_t(charged));
}

int64_t PictureBlocksKept() { return gKeptBytes.load(); }

size_t PictureBlockSize(const void* Block) {
  if (!Block) return 0;
  size_t size = 0;
  std::memcpy(&size, HeaderOf(Block), sizeof(size));
  return size;
}

TPictureBlockTrimmer::TPictureBlockTrimmer(std::function<int64_t()> Trim) : FTrim(std::move(Trim)) {
  std::lock_guard<std::mutex> guard(gTrimmersLock);
  gTrimmers.push_back(this);
}

TPictureBlockTrimmer::~TPictureBlockTrimmer() {
  std::unique_lock<std::mutex> guard(gTrimmersLock);
  std::erase(gTrimmers, this);
  FIdle.wait(guard, [this] { return FRunning == 0; });
}

int64_t TrimPictureBlocks() {
  FreeKept();  // uncharged: what they give back is not the budget's
  std::vector<TPictureBlockTrimmer*> trimmers;
  {
    std::lock_guard<std::mutex> guard(gTrimmersLock);
    trimmers = gTrimmers;
    for (TPictureBlockTrimmer* t : trimmers) ++t->FRunning;
  }
  int64_t freed = 0;
  for (TPictureBlockTrimmer* t : trimmers) {
    try {
      freed += t->FTrim();
    } catch (...) {
      // A trimmer that fails gave back nothing more.
    }
    std::lock_guard<std::mutex> guard(gTrimmersLock);
    if (--t->FRunning == 0) t->FIdle.notify_all();
  }
  return freed;
}

}  // namespace os
