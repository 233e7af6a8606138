/*
 * Backs an FFmpeg output with a growing byte buffer: writes land at a position shared with seeks,
 * so a muxer can return and overwrite earlier bytes.
 */
#include "tools/showwriter/swMemoryOutput.h"

extern "C" {
#include <libavformat/avio.h>
}

#include <cstdio>
#include <cstring>

namespace showwriter {

int WriteOut(void* opaque, uint8_t* buf, int size) {
  auto* m = static_cast<MemoryOutput*>(opaque);
  if (m->pos + size_t(size) > m->data.size()) m->data.resize(m->pos + size_t(size));
  std::memcpy(m->data.data() + m->pos, buf, size_t(size));
  m->pos += size_t(size);
  return size;
}

int64_t SeekOut(void* opaque, int64_t offset, int whence) {
  auto* m = static_cast<MemoryOutput*>(opaque);
  if (whence & AVSEEK_SIZE) return int64_t(m->data.size());
  int64_t p = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: p = offset; break;
    case SEEK_CUR: p = int64_t(m->pos) + offset; break;
    case SEEK_END: p = int64_t(m->data.size()) + offset; break;
    default: return -1;
  }
  if (p < 0) return -1;
  // A position past the end is kept as it is; the next write grows the buffer to reach it.
  m->pos = size_t(p);
  return p;
}

}  // namespace showwriter
