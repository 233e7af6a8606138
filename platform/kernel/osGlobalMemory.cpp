#include "platform/kernel/osGlobalMemory.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/kernel/osKernel.h"

namespace os {

namespace {

// Blocks larger than this are refused as "not enough memory" rather than
// tried: no caller hands over anything near it.
constexpr size_t kMaxGlobalBlock = size_t(1) << 31;

struct Block {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  uint32_t locks = 0;
};

struct Table {
  std::mutex lock;
  std::unordered_map<uintptr_t, Block> blocks;
  uintptr_t next = 0x10;  // handles step by 16 and are never reused
};

Table& T() {
  static Table* table = new Table();  // lives until the process ends
  return *table;
}

// The block Mem names (table locked by the caller); nil with
// ERROR_INVALID_HANDLE when it names none.
Block* FindLocked(Table& t, HGLOBAL mem) {
  auto it = t.blocks.find(reinterpret_cast<uintptr_t>(mem));
  if (it != t.blocks.end()) return &it->second;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT /*flags*/, size_t bytes) {
  if (bytes > kMaxGlobalBlock) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Block b;
  // One byte at least, so an empty block still has an address to lock.
  b.bytes.reset(new (std::nothrow) uint8_t[bytes ? bytes : 1]());
  if (!b.bytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b.size = bytes;
  Table& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  t.next += 0x10;
  uintptr_t key = t.next;
  t.blocks.emplace(key, std::move(b));
  return reinterpret_cast<HGLOBAL>(key);
}

void* GlobalLock(HGLOBAL mem) {
  Table& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  Block* b = FindLocked(t, mem);
  if (!b) return nullptr;
  b->locks++;
  return b->bytes.get();
}

BOOL GlobalUnlock(HGLOBAL mem) {
  Table& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  Block* b = FindLocked(t, mem);
  if (!b) return FALSE;
  if (b->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--b->locks > 0) return TRUE;
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

size_t GlobalSize(HGLOBAL mem) {
  Table& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  Block* b = FindLocked(t, mem);
  return b ? b->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
  Table& t = T();
  std::unique_ptr<uint8_t[]> bytes;  // released outside the lock
  std::lock_guard<std::mutex> guard(t.lock);
  Block* b = FindLocked(t, mem);
  if (!b) return mem;
  bytes = std::move(b->bytes);
  t.blocks.erase(reinterpret_cast<uintptr_t>(mem));
  return nullptr;
}

}  // namespace os
