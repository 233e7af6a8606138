#include "media/FFMpegImports.h"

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

void BindAvUtil(const String& LibraryPath, void* Handle) { FF_AVUTIL_IMPORTS(FF_BIND_IMPORT) }
void BindSwScale(const String& LibraryPath, void* Handle) { FF_SWSCALE_IMPORTS(FF_BIND_IMPORT) }
void BindSwResample(const String& LibraryPath, void* Handle) { FF_SWRESAMPLE_IMPORTS(FF_BIND_IMPORT) }
void BindAvCodec(const String& LibraryPath, void* Handle) { FF_AVCODEC_IMPORTS(FF_BIND_IMPORT) }
void BindAvFormat(const String& LibraryPath, void* Handle) { FF_AVFORMAT_IMPORTS(FF_BIND_IMPORT) }
