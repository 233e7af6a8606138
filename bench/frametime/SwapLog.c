// The swap log: preloaded into a program (LD_PRELOAD), it passes each
// SDL_GL_SwapWindow call on to SDL and appends a line to the file named by
// the environment variable SWAP_LOG: the monotonic clock in nanoseconds
// before and after the call. Without SWAP_LOG it only passes the calls on.
// With SWAP_LOG_PIXEL=X,Y (pixels from the window's top left) each line
// also holds the colour the frame shows there, read from the back buffer
// before the swap, as six hexadecimal digits RRGGBB: the line is then
// "before after colour", with the time taken by the read inside "before".
// With SWAP_LOG_ROW=Y each line ends with " r" and a hash of the frame's
// row Y (pixels from the window's top, the whole width), read from the back
// buffer before the swap as 16 hexadecimal digits (64-bit FNV-1a of its
// RGBA bytes): two frames showing the same row give the same hash.
// Each line is one write to a file opened for appending, so a program ended
// by a signal leaves whole lines.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef struct SDL_Window SDL_Window;
typedef void (*SwapWindowFn)(SDL_Window*);
typedef void (*DrawableSizeFn)(SDL_Window*, int*, int*);
typedef void* (*ProcAddressFn)(const char*);
typedef void (*GetIntegervFn)(unsigned, int*);
typedef void (*BindFramebufferFn)(unsigned, unsigned);
typedef void (*BindBufferFn)(unsigned, unsigned);
typedef void (*ReadBufferFn)(unsigned);
typedef void (*ReadPixelsFn)(int, int, int, int, unsigned, unsigned, void*);

enum {
  kGlBack = 0x0405,
  kGlReadBuffer = 0x0C02,
  kGlRgba = 0x1908,
  kGlUnsignedByte = 0x1401,
  kGlPixelPackBuffer = 0x88EB,
  kGlPixelPackBufferBinding = 0x88ED,
  kGlReadFramebuffer = 0x8CA8,
  kGlReadFramebufferBinding = 0x8CAA,
};

static SwapWindowFn real_swap_window;
static int swap_log_fd = -1;
static pthread_once_t swap_log_once = PTHREAD_ONCE_INIT;

// The pixel to read, when asked for, and the calls that read it (looked up
// at the first swap, when the program has a context).
static int pixel_x = -1, pixel_y = -1;
static int row_y = -1;
static int pixel_calls_ready;
static DrawableSizeFn drawable_size;
static GetIntegervFn get_integerv;
static BindFramebufferFn bind_framebuffer;
static BindBufferFn bind_buffer;
static ReadBufferFn read_buffer;
static ReadPixelsFn read_pixels;

static void open_swap_log(void) {
  real_swap_window = (SwapWindowFn)dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
  const char* name = getenv("SWAP_LOG");
  if (name && *name) swap_log_fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const char* pixel = getenv("SWAP_LOG_PIXEL");
  if (pixel && sscanf(pixel, "%d,%d", &pixel_x, &pixel_y) != 2) pixel_x = pixel_y = -1;
  const char* row = getenv("SWAP_LOG_ROW");
  if (row && sscanf(row, "%d", &row_y) != 1) row_y = -1;
}

static void find_pixel_calls(void) {
  pixel_calls_ready = -1;
  drawable_size = (DrawableSizeFn)dlsym(RTLD_DEFAULT, "SDL_GL_GetDrawableSize");
  ProcAddressFn proc = (ProcAddressFn)dlsym(RTLD_DEFAULT, "SDL_GL_GetProcAddress");
  if (!drawable_size || !proc) return;
  get_integerv = (GetIntegervFn)proc("glGetIntegerv");
  bind_framebuffer = (BindFramebufferFn)proc("glBindFramebuffer");
  bind_buffer = (BindBufferFn)proc("glBindBuffer");
  read_buffer = (ReadBufferFn)proc("glReadBuffer");
  read_pixels = (ReadPixelsFn)proc("glReadPixels");
  if (get_integerv && bind_framebuffer && bind_buffer && read_buffer && read_pixels) pixel_calls_ready = 1;
}

// Reads Width x 1 pixels at (X, Y) (from the window's top left) of the
// back buffer into rgba; false when it cannot. The program's read bindings
// are put back afterwards.
static int read_back(SDL_Window* window, int x, int y, int w, unsigned char* rgba) {
  if (!pixel_calls_ready) find_pixel_calls();
  if (pixel_calls_ready < 0) return 0;
  int width = 0, height = 0;
  drawable_size(window, &width, &height);
  if (x < 0 || y < 0 || x + w > width || y >= height) return 0;
  int framebuffer = 0, buffer = 0, pack = 0;
  get_integerv(kGlReadFramebufferBinding, &framebuffer);
  get_integerv(kGlPixelPackBufferBinding, &pack);
  bind_framebuffer(kGlReadFramebuffer, 0);
  get_integerv(kGlReadBuffer, &buffer);
  read_buffer(kGlBack);
  bind_buffer(kGlPixelPackBuffer, 0);
  read_pixels(x, height - 1 - y, w, 1, kGlRgba, kGlUnsignedByte, rgba);
  bind_buffer(kGlPixelPackBuffer, (unsigned)pack);
  read_buffer((unsigned)buffer);
  bind_framebuffer(kGlReadFramebuffer, (unsigned)framebuffer);
  return 1;
}

// The back buffer's colour at the pixel asked for (0xRRGGBB), or -1.
static long read_back_pixel(SDL_Window* window) {
  if (pixel_x < 0 || pixel_y < 0) return -1;
  unsigned char rgba[4] = {0, 0, 0, 0};
  if (!read_back(window, pixel_x, pixel_y, 1, rgba)) return -1;
  return (long)rgba[0] << 16 | (long)rgba[1] << 8 | rgba[2];
}

// The hash of the back buffer's row asked for (0 when none is, or it
// cannot be read).
static uint64_t read_back_row(SDL_Window* window) {
  if (row_y < 0) return 0;
  if (!pixel_calls_ready) find_pixel_calls();
  if (pixel_calls_ready < 0) return 0;
  int width = 0, height = 0;
  drawable_size(window, &width, &height);
  if (width <= 0) return 0;
  unsigned char* rgba = malloc((size_t)width * 4);
  if (!rgba) return 0;
  uint64_t hash = 0;
  if (read_back(window, 0, row_y, width, rgba)) {
    hash = 14695981039346656037ULL;
    for (size_t i = 0; i < (size_t)width * 4; ++i) hash = (hash ^ rgba[i]) * 1099511628211ULL;
  }
  free(rgba);
  return hash;
}

static long long monotonic_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void SDL_GL_SwapWindow(SDL_Window* window) {
  pthread_once(&swap_log_once, open_swap_log);
  const long long before = monotonic_ns();
  const long colour = swap_log_fd < 0 ? -1 : read_back_pixel(window);
  const uint64_t row = swap_log_fd < 0 ? 0 : read_back_row(window);
  if (real_swap_window) real_swap_window(window);
  const long long after = monotonic_ns();
  if (swap_log_fd < 0) return;
  char line[96];
  int n = colour < 0 ? snprintf(line, sizeof line, "%lld %lld", before, after)
                     : snprintf(line, sizeof line, "%lld %lld %06lx", before, after, colour);
  if (n > 0 && row_y >= 0)
    n += snprintf(line + n, sizeof line - (size_t)n, " r%016llx", (unsigned long long)row);
  if (n > 0) n += snprintf(line + n, sizeof line - (size_t)n, "\n");
  if (n > 0 && write(swap_log_fd, line, (size_t)n) < 0) {
    // Nothing to do: a lost line shows as a longer interval.
  }
}
