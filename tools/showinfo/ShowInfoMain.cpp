// showinfo FILE: opens a show container and prints its "minorversion", its
// "GlmVersion", its slide count and the names of its items (as the index
// holds them), one a line. A file that does not open prints the reader's
// text and exits with 1.
#include <cstdio>
#include <exception>
#include <string>

#include "foundation/SysObj.h"
#include "foundation/kvIni.h"
#include "foundation/kvUTF8.h"
#include "show/loader/kvGlmLoader2.h"
#include "startup/kvStartup.h"

namespace {

std::string Utf8(const String& S) {
  std::string r;
  WideToUtf8(r, S);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: showinfo FILE\n");
    return 2;
  }
  try {
    InitAllModules();
    SkipLeakReport = true;
    String name, error;
    Utf8ToWide(name, argv[1]);
    Ref<TGlmShowLocator> show = OpenShow(name, error);
    if (!show) {
      std::fprintf(stderr, "showinfo: %s\n", error.empty() ? "not a show container" : Utf8(error).c_str());
      return 1;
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
