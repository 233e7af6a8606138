// Global memory blocks: the movable blocks the clipboard hands over. A block
// is named by an HGLOBAL from a table of the layer (never reused, so a freed
// handle answers "invalid"); GlobalLock gives its bytes, which stay where
// they are until GlobalFree. Safe from any thread.
#pragma once

#include "platform/osTypes.h"

namespace os {

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GMEM_SHARE = 0x2000;
inline constexpr UINT GMEM_DDESHARE = 0x2000;

// A new block of Bytes bytes (zero-filled whatever the flags); NULL with
// ERROR_NOT_ENOUGH_MEMORY when it cannot be had.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
// The block's first byte, and one more lock; NULL with ERROR_INVALID_HANDLE
// for a handle that names no block.
void* GlobalLock(HGLOBAL mem);
// One lock less: TRUE while the block stays locked; FALSE with error 0 when
// this was the last lock, FALSE with ERROR_NOT_LOCKED (158) when none was
// held, ERROR_INVALID_HANDLE for a stale handle.
BOOL GlobalUnlock(HGLOBAL mem);
// The block's size in bytes; 0 with ERROR_INVALID_HANDLE for a stale handle.
size_t GlobalSize(HGLOBAL mem);
// NULL when freed; the handle itself with ERROR_INVALID_HANDLE when it names
// no block.
HGLOBAL GlobalFree(HGLOBAL mem);

inline constexpr DWORD ERROR_NOT_LOCKED = 158;

}  // namespace os
