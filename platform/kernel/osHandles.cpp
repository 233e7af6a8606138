#include "platform/kernel/osHandles.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/kernel/osKernel.h"

namespace os {

namespace {

// Handle value: generation in the upper bits (kept below 2^31 so a handle is
// never negative, which keeps it apart from INVALID_HANDLE_VALUE and other
// pseudo-handles), slot index + 1 in the low 32 bits (so never 0).
constexpr uint64_t kGenerationMask = 0x7FFFFFFF;
// Slots are reused only after every other free slot (first in, first out),
// which together with the generation keeps stale handles from matching soon.
constexpr size_t kMaxHandles = 1 << 20;

struct Slot {
  std::shared_ptr<KernelObject> obj;
  uint32_t generation = 0;
};

struct HandleTable {
  std::mutex lock;
  std::vector<Slot> slots;
  std::deque<uint32_t> freeSlots;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable();  // lives until the process ends
  return *table;
}

HANDLE MakeHandle(uint32_t index, uint32_t generation) {
  uint64_t value = (uint64_t(generation) << 32) | (uint64_t(index) + 1);
  return reinterpret_cast<HANDLE>(uintptr_t(value));
}

// The slot index of a handle whose generation matches; -1 otherwise.
// Called with the table lock held.
int64_t SlotOf(HandleTable& t, HANDLE h) {
  uint64_t value = uint64_t(reinterpret_cast<uintptr_t>(h));
  uint64_t low = value & 0xFFFFFFFFu;
  uint64_t generation = value >> 32;
  if (low == 0 || low > t.slots.size() || generation > kGenerationMask) return -1;
  const Slot& slot = t.slots[low - 1];
  if (!slot.obj || slot.generation != generation) return -1;
  return int64_t(low - 1);
}

}  // namespace

DWORD KernelObject::Wait(DWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

void SetLastErrorInvalidHandle() { SetLastError(ERROR_INVALID_HANDLE); }

HANDLE NewHandle(std::shared_ptr<KernelObject> obj) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  uint32_t index;
  if (!t.freeSlots.empty()) {
    index = t.freeSlots.front();
    t.freeSlots.pop_front();
  } else if (t.slots.size() < kMaxHandles) {
    index = uint32_t(t.slots.size());
    t.slots.emplace_back();
  } else {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Slot& slot = t.slots[index];
  slot.generation = (slot.generation + 1) & kGenerationMask;
  if (slot.generation == 0) slot.generation = 1;
  slot.obj = std::move(obj);
  return MakeHandle(index, slot.generation);
}

std::shared_ptr<KernelObject> HandleObject(HANDLE h) {
  HandleTable& t = Table();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    int64_t index = SlotOf(t, h);
    if (index >= 0) return t.slots[size_t(index)].obj;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL CloseHandle(HANDLE h) {
  HandleTable& t = Table();
  std::shared_ptr<KernelObject> dropped;  // released after the table lock
  {
    std::lock_guard<std::mutex> guard(t.lock);
    int64_t index = SlotOf(t, h);
    if (index >= 0) {
      dropped = std::move(t.slots[size_t(index)].obj);
      t.freeSlots.push_back(uint32_t(index));
    }
  }
  if (!dropped) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD timeoutMs) {
  std::shared_ptr<KernelObject> obj = HandleObject(h);
  if (!obj) return WAIT_FAILED;
  return obj->Wait(timeoutMs);
}

}  // namespace os
