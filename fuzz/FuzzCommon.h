// Shared parts of the fuzz targets: start-up, the input as a memory stream,
// the refusal check and the reading of a picture store the way the player
// asks for its levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStream.h"

class TBitmapStore;
class TImage;
class TIniFile;
class TFileAccessor;

// The program's start-up list, run once per process.
void FuzzStart();

// A memory stream holding the input, positioned at its start.
Ref<TMemoryStream> FuzzStream(const uint8_t* Data, size_t Size);

// True for the assertion failures that are a decoder's documented refusal
// of bad input: malformed UTF-8 in strict decoding and libjpeg's errors;
// and those starting with one of Also (a target's own parser's refusals).
bool IsInputRefusal(const EAssertionFailed& E, std::initializer_list<const char16_t*> Also = {});

// Runs Body; the program's exceptions are its refusals of bad input and end
// the run quietly. Any other assertion failure (unless it starts with one of
// Refusals, the assertions a parser answers bad input with), a sanitizer
// report, a hang, memory over the limits or a standard exception is a
// finding.
template <class F>
void FuzzGuard(F&& Body, std::initializer_list<const char16_t*> Refusals = {}) {
  try {
    Body();
  } catch (const EAssertionFailed& e) {
    if (!IsInputRefusal(e, Refusals)) throw;
  } catch (const Exception&) {
  }
}

// The input as text: UTF-8, broken sequences as U+FFFD.
String FuzzText(const uint8_t* Data, size_t Size);

// The input parsed as structured text (nil when it does not parse).
Ref<TIniFile> FuzzIni(const uint8_t* Data, size_t Size);

// A show's file access in which no file exists.
Ref<TFileAccessor> FuzzNoFiles();

// Writes the input into a file of the process's own temporary folder (made
// on first use, removed at exit) and answers its full name.
String FuzzFile(const uint8_t* Data, size_t Size, const char* Name);

// Pictures of more pixels than this are opened but their levels are not
// read. A picture within the shared size limit is allowed however large,
// and the work of decoding and halving it grows with its pixel count: in
// the instrumented build a 465-byte BMP announcing 3 million pixels took
// 26 s over all its levels, well past the fuzzer's time limit.
inline constexpr int64_t kFuzzDecodePixels = int64_t(1) << 18;

// Asks a picture store for every level down to one pixel, then for its
// colour profile's transform, as showing it does.
void FuzzReadStore(TBitmapStore* Store);

// The bitmap of a picture the icon readers made (nil: nothing).
void FuzzReadImage(TImage* Image);

// Loads the input through the picture-loader registry under FileName and
// reads the store found.
void FuzzLoadPicture(const uint8_t* Data, size_t Size, const char16_t* FileName);

// Opens the input as an audio file named FileName through the audio-source
// factory (every reader linked in asks in turn), reads it to its end (at
// most a few MiB), then again converted to the player's output format and,
// from half a second in, to 22,050 Hz mono.
void FuzzReadAudio(const uint8_t* Data, size_t Size, const char16_t* FileName);
