/*
 * Keeps cursors and icons as objects behind handles and turns them into the window back end's
 * cursors when needed. Pixels come from ".ico" resources, ".cur" files or 32-bit bitmaps and end
 * up in one form, 0xAARRGGBB rows from the top down. An object remembers which back end, and which
 * generation of it, made its native cursor, so that the cursor is made anew after a change. The
 * mutex in the shared state guards the caches and the current cursor, and is held around the
 * making of native cursors.
 */
#include "platform/window/osCursors.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files/osFiles.h"
#include "platform/gdi/osGdiObjects.h"
#include "platform/kernel/osHandles.h"
#include "platform/kernel/osKernel.h"
#include "platform/resources/osResources.h"
#include "platform/window/osWindowBackend.h"

namespace os {

namespace {

// A cursor or an icon: its pixels, and the back end's cursor once made.
class CursorObject : public KernelObject {
 public:
  // Frees the native cursor only while the back end and generation that made it are still the
  // present ones; otherwise the pointer is just dropped, since the present back end does not know
  // it.
  ~CursorObject() override {
    if (backendCursor && owner == GetWindowBackend() && generation == WindowBackendGeneration())
      owner->FreeCursor(backendCursor);
  }
  int idc = 0;  // a system cursor's id; 0 for pixels
  bool icon = false;
  bool shared = false;  // system cursors and LoadIcon's icons
  int w = 0, h = 0, hotX = 0, hotY = 0;
  // Stays empty for a system cursor, which is how IconPixels tells that there is nothing to copy.
  std::vector<uint32_t> argb;  // 0xAARRGGBB, top-down
  void* backendCursor = nullptr;
  // Together with generation this says whose backendCursor is; both must match before the pointer
  // is used or freed.
  WindowBackend* owner = nullptr;
  uint64_t generation = 0;
};

// The handles in both maps belong to objects marked shared, which DestroyCursor leaves alone, so a
// cached handle is not closed by a caller's destroy.
struct CursorState {
  std::mutex lock;
  std::map<int, HCURSOR> system;
  std::map<std::u16string, HICON> icons;
  HCURSOR current = nullptr;
};

// Allocated once and not deleted, so it can still be used while static objects are destroyed at
// exit.
CursorState& State() {
  static CursorState* state = new CursorState();
  return *state;
}

bool IsSystemId(uintptr_t id) {
  switch (id) {
    case 32512: case 32513: case 32514: case 32515: case 32642: case 32643: case 32644: case 32645:
    case 32646: case 32648: case 32649: return true;
  }
  return false;
}

// The back end's cursor of an object, made when first needed.
void* BackendCursor(CursorObject& c) {
  // Callers hold the state's lock, as this changes the object without taking it. Without a back
  // end the object stays as it is, and a later call tries again.
  WindowBackend* b = GetWindowBackend();
  if (!b) return nullptr;
  if (c.backendCursor && c.owner == b && c.generation == WindowBackendGeneration()) return c.backendCursor;
  // A pointer from another back end or generation is overwritten, not freed, by the same rule as
  // in the destructor. A failed creation leaves null, so the next call tries once more.
  c.owner = b;
  c.generation = WindowBackendGeneration();
  c.backendCursor = c.idc ? b->CreateSystemCursor(c.idc) : b->CreateColorCursor(c.argb.data(), c.w, c.h, c.hotX, c.hotY);
  return c.backendCursor;
}

// Reads byte by byte, so the entry offsets in a file need no alignment. The bytes 28 00 00 00
// (hex) give 40.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Decodes the entry of an ".ico" (type 1) or ".cur" (type 2, whose entries
// hold the hot spot) closest to want × want: only uncompressed 32-bit bitmaps
// are read. False for anything malformed.
bool DecodeIcon(std::span<const uint8_t> file, int want, CursorObject& out, uint16_t type = 1) {
  if (file.size() < 6 || Le16(file.data()) != 0 || Le16(file.data() + 2) != type) return false;
  const size_t count = Le16(file.data() + 4);
  if (file.size() < 6 + 16 * count) return false;
  int best = -1, bestDistance = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = file.data() + 6 + 16 * i;
    const uint32_t size = Le32(e + 8), offset = Le32(e + 12);
    // The offset is checked first so that the subtraction cannot wrap below zero. At least 40
    // bytes must be there because the bitmap header is read next.
    if (offset > file.size() || size > file.size() - offset || size < 40) continue;
    const uint8_t* dib = file.data() + offset;
    if (Le32(dib) != 40 || Le16(dib + 14) != 32 || Le32(dib + 16) != 0) continue;  // 32-bit BI_RGB only
    // The stored height counts the colour rows and the mask rows together: a 32 × 32 picture says
    // 64 and is halved below.
    const int32_t w = int32_t(Le32(dib + 4)), h2 = int32_t(Le32(dib + 8));
    if (w <= 0 || w > 1024 || h2 <= 0 || h2 % 2 != 0 || h2 / 2 > 1024) continue;
    // Worked out in 64 bits. A 32 × 32 picture needs 4096 bytes after the header; the mask behind
    // them is neither read nor required.
    if (uint64_t(w) * uint64_t(h2 / 2) * 4 > size - 40) continue;
    // Only the width is compared, and a tie keeps the earlier entry: for a wanted 32, entries of
    // 24 and 40 are both 8 away and the first of them wins.
    const int distance = std::abs(w - want);
    if (best < 0 || distance < bestDistance) best = int(i), bestDistance = distance;
  }
  if (best < 0) return false;
  const uint8_t* entry = file.data() + 6 + 16 * size_t(best);
  const uint8_t* dib = file.data() + Le32(entry + 12);
  out.w = int32_t(Le32(dib + 4));
  out.h = int32_t(Le32(dib + 8)) / 2;
  // Only in a ".cur" do these two entry fields hold the hot spot. It is held inside the picture,
  // so 40 in a 32 pixel wide cursor becomes 31.
  if (type == 2) {
    out.hotX = std::min<int>(Le16(entry + 4), out.w - 1);
    out.hotY = std::min<int>(Le16(entry + 6), out.h - 1);
  }
  out.argb.resize(size_t(out.w) * size_t(out.h));
  const uint8_t* rows = dib + 40;
  // With 32 rows the file's row 0 lands in row 31 of the output.
  for (int y = 0; y < out.h; ++y)  // bottom-up
    std::memcpy(&out.argb[size_t(out.h - 1 - y) * size_t(out.w)], rows + size_t(y) * size_t(out.w) * 4, size_t(out.w) * 4);
  return true;
}

// An integer name becomes "#" and its decimal number, so 101 gives "#101". Null would count as the
// integer 0, so callers rule it out first.
std::u16string ResourceName(LPCWSTR name) {
  if (IS_INTRESOURCE(name)) {
    std::string n = "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
    return std::u16string(n.begin(), n.end());
  }
  return std::u16string(name);
}

std::shared_ptr<CursorObject> IconFromResource(HINSTANCE instance, LPCWSTR name, int want) {
  if (!name || (instance && instance != ProgramModule())) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // The resource's bytes are read as a whole ".ico" file, directory and pictures together, with
  // offsets counted from its start.
  auto data = res::Find(u"GROUP_ICON", ResourceName(name));
  auto icon = std::make_shared<CursorObject>();
  icon->icon = true;
  if (!data || !DecodeIcon(*data, want, *icon)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return icon;
}

}  // namespace

HCURSOR LoadCursor(HINSTANCE instance, LPCWSTR name) {
  const uintptr_t id = reinterpret_cast<uintptr_t>(name);
  if (instance || !IsSystemId(id)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  CursorState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.system.find(int(id));
  // The cached handle is used only if it still leads to an object; otherwise a new cursor takes
  // its place in the map.
  if (it != s.system.end() && HandleObject(it->second)) return it->second;
  auto cursor = std::make_shared<CursorObject>();
  cursor->idc = int(id);
  cursor->shared = true;
  BackendCursor(*cursor);
  HCURSOR h = NewHandle(cursor);
  s.system[int(id)] = h;
  return h;
}

// A handle that is no cursor changes nothing and answers null, the same answer as when no cursor
// was set before.
HCURSOR SetCursor(HCURSOR cursor) {
  CursorState& s = State();
  std::shared_ptr<CursorObject> obj = cursor ? HandleObjectAs<CursorObject>(cursor) : nullptr;
  if (cursor && !obj) return nullptr;
  std::lock_guard<std::mutex> guard(s.lock);
  HCURSOR previous = s.current;
  s.current = cursor;
  if (WindowBackend* b = GetWindowBackend()) b->SetCursor(obj ? BackendCursor(*obj) : nullptr);
  return previous;
}

HCURSOR GetCursor() {
  CursorState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.current;
}

// Only the colour bitmap is read; transparency comes from its alpha, not from hbmMask. The pixels
// are copied, so the object does not depend on the bitmap afterwards.
HICON CreateIconIndirect(const ICONINFO* info) {
  std::shared_ptr<gdi::DibObject> dib = info ? HandleObjectAs<gdi::DibObject>(info->hbmColor) : nullptr;
  if (!dib || dib->plane.bitCount != 32 || dib->plane.width <= 0 || dib->plane.height <= 0 ||
      dib->plane.width > 1024 || dib->plane.height > 1024) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto obj = std::make_shared<CursorObject>();
  obj->icon = info->fIcon;
  obj->w = dib->plane.width;
  obj->h = dib->plane.height;
  // An icon gets its centre as hot spot (16 for a width of 32); a cursor's is limited to the last
  // column and row.
  obj->hotX = info->fIcon ? obj->w / 2 : int(std::min<DWORD>(info->xHotspot, DWORD(obj->w - 1)));
  obj->hotY = info->fIcon ? obj->h / 2 : int(std::min<DWORD>(info->yHotspot, DWORD(obj->h - 1)));
  obj->argb.resize(size_t(obj->w) * size_t(obj->h));
  for (int y = 0; y < obj->h; ++y)
    std::memcpy(&obj->argb[size_t(y) * size_t(obj->w)], dib->plane.Row(y), size_t(obj->w) * 4);
  // An icon gets a native cursor only if it is later handed to SetCursor.
  if (!obj->icon) {
    std::lock_guard<std::mutex> guard(State().lock);
    BackendCursor(*obj);
  }
  return NewHandle(obj);
}

BOOL DestroyCursor(HCURSOR cursor) {
  std::shared_ptr<CursorObject> obj = HandleObjectAs<CursorObject>(cursor);
  if (!obj) return FALSE;
  if (obj->shared) return TRUE;
  CursorState& s = State();
  {
    // The pointer is taken off the back end before the handle is closed, so the back end is not
    // left showing a cursor that is about to be freed.
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.current == cursor) {
      s.current = nullptr;
      if (WindowBackend* b = GetWindowBackend()) b->SetCursor(nullptr);
    }
  }
  return CloseHandle(cursor);
}

BOOL DestroyIcon(HICON icon) { return DestroyCursor(icon); }

HICON LoadIcon(HINSTANCE instance, LPCWSTR name) {
  if (!instance) {  // the system's stock icons are not available
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  std::u16string key = name ? ResourceName(name) : u"";
  // Folds only a to z, so "App" and "APP" share one cached icon. The lookup in the resources still
  // gets the name as the caller wrote it.
  for (char16_t& ch : key)
    if (ch >= u'a' && ch <= u'z') ch = char16_t(ch - 32);
  CursorState& s = State();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.icons.find(key);
    if (it != s.icons.end()) return it->second;
  }
  std::shared_ptr<CursorObject> icon = IconFromResource(instance, name, 32);
  if (!icon) return nullptr;
  // Marked before the handle is given out, so DestroyIcon answers TRUE and leaves the cached icon
  // in place.
  icon->shared = true;
  HICON h = NewHandle(icon);
  std::lock_guard<std::mutex> guard(s.lock);
  s.icons[key] = h;
  return h;
}

namespace {

// The bytes of a cursor file; false when it cannot be read or is larger than
// any cursor file can sensibly be.
bool ReadCursorFile(LPCWSTR name, std::vector<uint8_t>& bytes) {
  constexpr std::streamoff kMaxSize = 16 << 20;
  // An integer id is not a pointer to text and must be turned away before the path is read.
  if (!name || IS_INTRESOURCE(name)) return false;
  std::ifstream in(NativePath(name), std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // Also catches a failed tellg, which answers -1.
  if (size <= 0 || size > kMaxSize) return false;
  in.seekg(0);
  bytes.resize(size_t(size));
  return bool(in.read(reinterpret_cast<char*>(bytes.data()), size));
}

}  // namespace

HANDLE LoadImage(HINSTANCE instance, LPCWSTR name, UINT type, int w, int h, UINT flags) {
  if (type == IMAGE_CURSOR && (flags & LR_LOADFROMFILE)) {
    std::vector<uint8_t> bytes;
    auto cursor = std::make_shared<CursorObject>();
    // The width decides, then the height, then 32: a call with 0 and 48 looks for the entry
    // closest to 48 pixels wide.
    if (!ReadCursorFile(name, bytes) || !DecodeIcon(bytes, w > 0 ? w : h > 0 ? h : 32, *cursor, 2)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    std::lock_guard<std::mutex> guard(State().lock);
    BackendCursor(*cursor);
    return NewHandle(cursor);
  }
  if (type != IMAGE_ICON) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int want = w > 0 ? w : h > 0 ? h : 32;
  std::shared_ptr<CursorObject> icon = IconFromResource(instance, name, want);
  // Not marked shared and not cached: a successful call makes a new handle that DestroyIcon really
  // closes.
  return icon ? NewHandle(icon) : nullptr;
}

// Works for colour cursors as well as icons. On false the outputs are left untouched.
bool IconPixels(HICON icon, std::vector<uint32_t>& argb, int& w, int& h) {
  std::shared_ptr<CursorObject> obj = std::dynamic_pointer_cast<CursorObject>(HandleObject(icon));
  if (!obj || obj->argb.empty()) return false;
  argb = obj->argb;
  w = obj->w;
  h = obj->h;
  return true;
}

}  // namespace os
