// MessageBox: SDL's message box when a display is reachable, else one line on
// stderr answering the first button; tests install a handler that records.
// SDL shows the box from a forked child of this process: that child ends
// with this process, however it ends. Where its own box cannot show (no X
// font it asks for, a Wayland display), SDL forks and runs "zenity" by
// name: that child starts as every child of the player does, in the
// neutral folder with the cleaned environment, so the name is looked up in
// absolute folders of PATH alone, never in the player's working folder.
#include <SDL.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/kernel/text/osText.h"
#include "platform/kernel/text/osTextFit.h"
#include "platform/shell/osSpawn.h"
#include "platform/window/osMonitors.h"
#include "platform/window/osWindow.h"

extern char** environ;

namespace os {

namespace {

std::atomic<MessageBoxHandler> gHandler{nullptr};
std::atomic<ModalAnswerer> gAnswerer{nullptr};
// This process while SDL shows a box (and may fork a child for it); 0 else.
std::atomic<pid_t> gBoxParent{0};

// Where a child SDL forks for the box starts, and its environment, made
// before the box shows (between fork and exec only system calls and plain
// stores are safe).
struct BoxChildStart {
  std::string folder;
  std::vector<std::string> environment;
  std::vector<char*> envp;
};
// The box's, on the thread that shows it (SDL forks on that thread).
thread_local const BoxChildStart* tBoxChild = nullptr;

// In a child forked while a box shows: killed when this process ends (also
// by SIGKILL); ended at once when this process ended before that was set.
// The end signals act on it by default, not through the parent's handler.
// A child of the box's own thread starts in the neutral folder with the
// cleaned environment, which the program it may run by name is searched in.
void GuardForkedBox() {
  const pid_t parent = gBoxParent.load();
  if (parent == 0) return;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
  if (const BoxChildStart* start = tBoxChild) {
    if (::chdir(start->folder.c_str()) != 0 && ::chdir("/") != 0) ::_exit(1);
    environ = const_cast<char**>(start->envp.data());
  }
}

// A lone "\r" is a line break; "\r\n" becomes "\n".
std::u16string NormaliseBreaks(const std::u16string& s) {
  std::u16string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'\r') {
      r += u'\n';
      if (i + 1 < s.size() && s[i + 1] == u'\n') ++i;
    } else {
      r += s[i];
    }
  }
  return r;
}

std::string Utf8(const std::u16string& s) { return Utf16ToUtf8(s); }

// SDL lays out the box's lines as given, each as wide as its text and all of
// them under each other. Generous guesses at its font and frame, so that the
// box of the text fitted below stays within the primary work area (the
// screen SDL centres it on); without a known work area, that of a small
// screen.
constexpr int kSdlBoxCharPx = 8;
constexpr int kSdlBoxLinePx = 18;
constexpr int kSdlBoxFrameWidth = 80, kSdlBoxFrameHeight = 140;
constexpr size_t kSdlBoxMaxColumns = 80;
constexpr size_t kSdlBoxParagraphLines = 4;  // a longer paragraph loses its middle
constexpr int kSmallScreenWidth = 640, kSmallScreenHeight = 480;

// The text as lines the box shows whole within the work area.
std::u16string FitToWorkArea(const std::u16string& text) {
  RECT work{};
  SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
  int width = work.right - work.left, height = work.bottom - work.top;
  if (width <= 0 || height <= 0) width = kSmallScreenWidth, height = kSmallScreenHeight;
  const size_t columns =
      std::clamp<size_t>(size_t(std::max(width - kSdlBoxFrameWidth, 0) / kSdlBoxCharPx), 8, kSdlBoxMaxColumns);
  const size_t lines = size_t(std::max((height - kSdlBoxFrameHeight) / kSdlBoxLinePx, 3));
  return WrapToColumns(text, columns, columns * kSdlBoxParagraphLines, lines);
}

struct Button {
  int id;
  const char* text;
};

std::vector<Button> ButtonsOf(UINT type) {
  switch (type & 0x0F) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_YESNOCANCEL: return {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "Yes"}, {IDNO, "No"}};
  }
  return {{IDOK, "OK"}};
}

bool DisplayReachable() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

int ShowWithSdl(const std::string& text, const std::string& caption, UINT type,
                const std::vector<Button>& buttons) {
  std::vector<SDL_MessageBoxButtonData> data;
  for (size_t i = 0; i < buttons.size(); ++i) {
    Uint32 flags = 0;
    if (i == 0) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    if (buttons[i].id == IDCANCEL || (buttons.size() == 1)) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    data.push_back({flags, buttons[i].id, buttons[i].text});
  }
  Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
  switch (type & 0xF0) {
    case MB_ICONERROR: flags = SDL_MESSAGEBOX_ERROR; break;
    case MB_ICONWARNING: flags = SDL_MESSAGEBOX_WARNING; break;
  }
  SDL_MessageBoxData box{flags, nullptr, caption.c_str(), text.c_str(), int(data.size()), data.data(), nullptr};
  static std::once_flag guardInstalled;
  std::call_once(guardInstalled, [] { ::pthread_atfork(nullptr, nullptr, GuardForkedBox); });
  BoxChildStart start{detail::NeutralFolder(), detail::ChildEnvironment(), {}};
  start.envp = detail::NullTerminated(start.environment);
  int pressed = 0;
  tBoxChild = &start;
  gBoxParent.store(::getpid());
  const int shown = SDL_ShowMessageBox(&box, &pressed);
  gBoxParent.store(0);
  tBoxChild = nullptr;
  if (shown != 0) return 0;
  if (pressed < 0) {  // closed without a button: the escape button's answer
    for (const Button& b : buttons)
      if (b.id == IDCANCEL) return IDCANCEL;
    return buttons.size() == 1 ? buttons[0].id : IDCANCEL;
  }
  return pressed;
}

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) { gHandler.store(handler); }

void SetModalAnswerer(ModalAnswerer answerer) { gAnswerer.store(answerer); }

bool AskModalAnswerer(const ModalQuestion& question, ModalAnswer& answer) {
  ModalAnswerer a = gAnswerer.load();
  if (!a) return false;
  answer = ModalAnswer{};
  answer.checked = question.checked;
  answer.entry = question.entry;
  return a(question, answer);
}

int MessageBox(HWND wnd, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::u16string t = NormaliseBreaks(text ? text : u"");
  std::u16string c = caption ? caption : u"";
  std::vector<Button> buttons = ButtonsOf(type);
  // The escape button: Cancel, or the only button.
  int cancel = buttons.size() == 1 ? 0 : -1;
  for (size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i].id == IDCANCEL) cancel = int(i);
  ModalQuestion q;
  q.kind = ModalKind::SystemMessageBox;
  q.caption = c;
  q.text = t;
  for (const Button& b : buttons) q.buttons.push_back(Utf8ToUtf16(b.text));
  q.defaultIndex = 0;
  q.cancelIndex = cancel;
  ModalAnswer a;
  if (AskModalAnswerer(q, a)) {
    if (a.button >= 0 && a.button < int(buttons.size())) return buttons[size_t(a.button)].id;
    return cancel >= 0 ? buttons[size_t(cancel)].id : IDCANCEL;  // as if closed
  }
  if (MessageBoxHandler h = gHandler.load()) return h(wnd, t, c, type);
  if (DisplayReachable()) {
    int answer = ShowWithSdl(Utf8(FitToWorkArea(t)), Utf8(ShortenMiddle(c, kSdlBoxMaxColumns)), type, buttons);
    if (answer) return answer;
  }
  if (type & MB_TEXT_WRITTEN) return buttons[0].id;
  std::u16string line = c.empty() ? t : c + u": " + t;
  for (char16_t& ch : line)
    if (ch == u'\n') ch = u' ';
  std::fprintf(stderr, "%s\n", Utf8(line).c_str());
  std::fflush(stderr);
  return buttons[0].id;
}

}  // namespace os
