// The swap log: preloaded into a program (LD_PRELOAD), it passes each
// SDL_GL_SwapWindow call on to SDL and appends a line to the file named by
// the environment variable SWAP_LOG: the monotonic clock in nanoseconds
// before and after the call. Without SWAP_LOG it only passes the calls on.
// Each line is one write to a file opened for appending, so a program ended
// by a signal leaves whole lines.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef struct SDL_Window SDL_Window;
typedef void (*SwapWindowFn)(SDL_Window*);

static SwapWindowFn real_swap_window;
static int swap_log_fd = -1;
static pthread_once_t swap_log_once = PTHREAD_ONCE_INIT;

static void open_swap_log(void) {
  real_swap_window = (SwapWindowFn)dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
  const char* name = getenv("SWAP_LOG");
  if (name && *name) swap_log_fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

static long long monotonic_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void SDL_GL_SwapWindow(SDL_Window* window) {
  pthread_once(&swap_log_once, open_swap_log);
  const long long before = monotonic_ns();
  if (real_swap_window) real_swap_window(window);
  const long long after = monotonic_ns();
  if (swap_log_fd < 0) return;
  char line[48];
  const int n = snprintf(line, sizeof line, "%lld %lld\n", before, after);
  if (n > 0 && write(swap_log_fd, line, (size_t)n) < 0) {
    // Nothing to do: a lost line shows as a longer interval.
  }
}
