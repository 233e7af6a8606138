// showinfo FILE: opens a show container and prints its "minorversion", its
// "GlmVersion", its slide count and the names of its items (as the index
// holds them), one a line. A file that does not open prints the reader's
// text and exits with 1.
//
// showinfo --timeline FILE: prints the show's time line instead, one line
// per slide ("slide", index, Start, NextEffectBegin, InEffectDuration,
// OutEffectDuration, in milliseconds) and a last line "length" with the
// show's length.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/SysObj.h"
#include "foundation/strings/kvUTF8.h"
#include "showdata/loader/kvGlmLoader2.h"
#include "showdata/loader/kvGlmSource2.h"
#include "startup/kvStartup.h"

namespace {

std::string Utf8(const String& S) {
  std::string r;
  WideToUtf8(r, S);
  return r;
}

// The shortest text that reads back as the same number ("3000", "2.5").
std::string Ms(double V) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, V);
  return std::string(buf, r.ptr);
}

void PrintTimeline(TGlmSource* Source) {
  for (int32_t i = 0; i < Source->SlideCount; ++i) {
    TSlideTiming t;
    Source->GetSlideTiming(i, t);
    std::printf("slide %d %s %s %s %s\n", i, Ms(t.Start).c_str(), Ms(t.NextEffectBegin).c_str(),
                Ms(t.InEffectDuration).c_str(), Ms(t.OutEffectDuration).c_str());
  }
  std::printf("length %s\n", Ms(Source->ShowLength).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const bool timeline = argc == 3 && std::strcmp(argv[1], "--timeline") == 0;
  if (argc != 2 && !timeline) {
    std::fprintf(stderr, "usage: showinfo [--timeline] FILE\n");
    return 2;
  }
  try {
    InitAllModules();
    SkipLeakReport = true;
    String name, error;
    Utf8ToWide(name, argv[argc - 1]);
    Ref<TGlmShowLocator> show = OpenShow(name, error);
    if (!show) {
      std::fprintf(stderr, "showinfo: %s\n", error.empty() ? "not a show container" : Utf8(error).c_str());
      return 1;
    }
    if (timeline) {
      PrintTimeline(show->GetSource());
      return 0;
    }
    std::printf("minorversion %d\n", show->MinorVersion);
    std::printf("GlmVersion %s\n", Utf8(show->GlmVersion).c_str());
    std::printf("slides %d\n", show->Project->ReadInteger(u"Times", u"opt_slidescount", 0));
    auto* source = dynamic_cast<TPackedFileSource*>(show->Accessor->Source.Get());
    TIniFile* index = source && source->Unpack && source->Unpack->Index ? source->Unpack->Index->Ini.Get() : nullptr;
    for (int32_t i = 0; index && i < GetCount(index->Sections.Get()); ++i) {
      const String item = GetSection(index->Sections.Get(), i)->GetName();
      if (item != u"$protection$") std::printf("item %s\n", Utf8(item).c_str());
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "showinfo: %s\n", E.what());
    return 1;
  }
  return 0;
}
