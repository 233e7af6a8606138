#include "media/FFMpegImports.h"

#include <cstdarg>
#include <string>

#include "foundation/log/kvLog.h"
#include "foundation/strings/kvUTF8.h"
#include "media/_MyUtils.h"

namespace ff {
#define FF_DEFINE_IMPORT(name) decltype(&::name) name = nullptr;
FF_AVUTIL_IMPORTS(FF_DEFINE_IMPORT)
FF_SWSCALE_IMPORTS(FF_DEFINE_IMPORT)
FF_SWRESAMPLE_IMPORTS(FF_DEFINE_IMPORT)
FF_AVCODEC_IMPORTS(FF_DEFINE_IMPORT)
FF_AVFORMAT_IMPORTS(FF_DEFINE_IMPORT)
#undef FF_DEFINE_IMPORT
}  // namespace ff

#define FF_BIND_IMPORT(name) BindFunction(LibraryPath, Handle, u## #name, reinterpret_cast<void*&>(ff::name), false);

namespace {

// avutil's log hook, bound with the library and installed at once.
decltype(&::av_log_set_callback) SetLogCallback = nullptr;
decltype(&::av_log_format_line2) FormatLogLine = nullptr;

// FFmpeg's messages (what its own hook would print, up to "info") go to the
// process log line by line; nothing reaches the error output. Messages may
// arrive in pieces: each thread gathers its own until the line ends.
void LogToProcessLog(void* Context, int Level, const char* Format, va_list Args) {
  if (Level > AV_LOG_INFO || !FormatLogLine) return;
  thread_local int PrintPrefix = 1;
  thread_local std::string Pending;
  char Piece[1024];
  FormatLogLine(Context, Level, Format, Args, Piece, int(sizeof(Piece)), &PrintPrefix);
  Pending += Piece;
  size_t End;
  while ((End = Pending.find('\n')) != std::string::npos || Pending.size() >= sizeof(Piece)) {
    if (End == std::string::npos) End = Pending.size();
    String Line;
    Utf8ToWide(Line, Pending.substr(0, End));
    WriteLogLine(Line);
    Pending.erase(0, End < Pending.size() ? End + 1 : End);
  }
}

}  // namespace

void BindAvUtil(const String& LibraryPath, void* Handle) {
  FF_AVUTIL_IMPORTS(FF_BIND_IMPORT)
  BindFunction(LibraryPath, Handle, u"av_log_format_line2", reinterpret_cast<void*&>(FormatLogLine), false);
  BindFunction(LibraryPath, Handle, u"av_log_set_callback", reinterpret_cast<void*&>(SetLogCallback), false);
  SetLogCallback(LogToProcessLog);
}
void BindSwScale(const String& LibraryPath, void* Handle) { FF_SWSCALE_IMPORTS(FF_BIND_IMPORT) }
void BindSwResample(const String& LibraryPath, void* Handle) { FF_SWRESAMPLE_IMPORTS(FF_BIND_IMPORT) }
void BindAvCodec(const String& LibraryPath, void* Handle) { FF_AVCODEC_IMPORTS(FF_BIND_IMPORT) }
void BindAvFormat(const String& LibraryPath, void* Handle) { FF_AVFORMAT_IMPORTS(FF_BIND_IMPORT) }
