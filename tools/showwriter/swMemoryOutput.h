// A seekable in-memory output for FFmpeg's muxers, which go back to fill
// their headers: pass WriteOut and SeekOut to avio_alloc_context with the
// output as its opaque pointer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/showwriter/swBytes.h"

namespace showwriter {

struct MemoryOutput {
  Bytes data;
  size_t pos = 0;
};

int WriteOut(void* opaque, uint8_t* buf, int size);
int64_t SeekOut(void* opaque, int64_t offset, int whence);

}  // namespace showwriter
