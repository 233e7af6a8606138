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

uintptr_t Key(HGLOBAL mem) { return reinterpret_cast<uintptr_t>(mem); }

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
  auto it = t.blocks.find(Key(mem));
  if (it == t.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  it->second.locks++;
  return it->second.bytes.get();
}

BOOL GlobalUnlock(HGLOBAL mem) {
  Table& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.blocks.find(Key(mem));
  if (it == t.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (it->second.locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--it->second.locks > 0) return TRUE;
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

size_t GlobalSize(HGLOBAL mem) {
  Table& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.blocks.find(Key(mem));
  if (it == t.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return it->second.size;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
  Table& t = T();
  std::unique_ptr<uint8_t[]> bytes;  // released outside the lock
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.blocks.find(Key(mem));
  if (it == t.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return mem;
  }
  bytes = std::move(it->second.bytes);
  t.blocks.erase(it);
  return nullptr;
}

}  // namespace os
