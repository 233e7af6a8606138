// The show container reader. A container holds the show's files as items one
// after another, then the item index (structured text, raw DEFLATE), the
// index offset (signed 64-bit), the end marker ".dne" and, when the container
// is appended to another file, its own length (signed 64-bit).
//
// `TGlmUnpack` finds the container from the file's end, inflates and parses
// the index, checks "strucpos" against the index position and then finds
// items by name and opens them by pack method: 0 (and any unknown method) a
// window of the file, 1 the window inflated into memory, 2 the window
// deciphered with `ContainerKey`. (The show's file source reads method-1
// items through kvInflatedItem instead, inflating as they are read.)
//
// Containers come from outside: a reader that cannot make sense of one is
// invalid with a text ("Slideshow File not Found", "Slideshow File cannot
// be read (<the system's reason>)", "Slide-show File Damaged") or none, and
// never raises from its constructor.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/SysObj.h"
#include "foundation/streams/kvStream.h"
#include "foundation/streams/kxFileStream.h"
#include "showdata/container/kvInflatedItem.h"

// The end marker and the reader's texts.
inline constexpr char kContainerMarker[] = ".dne";
inline constexpr char16_t kShowFileNotFound[] = u"Slideshow File not Found";
inline constexpr char16_t kShowFileUnreadable[] = u"Slideshow File cannot be read";
inline constexpr char16_t kShowFileDamaged[] = u"Slide-show File Damaged";

// The largest show text (a project, a container's index, a navigation skin,
// a button style: every structured text a show holds, kvShowText.h) a show
// may hold, and the most lines. A project holds a few dozen short lines for each
// object and slide: a show of a thousand slides with twenty objects each
// comes to about 1 MB and 40000 lines, so 32 MiB and a million lines stand
// far above any real show. The parsed tree costs some 300 bytes a line (an
// item with its name and value), so a text at both ceilings stays near
// 300 MB, where 127 MiB of "a=1" lines would make 33 million items and
// many GB.
inline constexpr int64_t kMaxShowTextSize = int64_t(32) << 20;
inline constexpr int32_t kMaxShowTextLines = 1000000;
// The line ceiling in force, and its replacement (a test seam; 0 puts back
// kMaxShowTextLines) answering the previous one.
int32_t MaxShowTextLines();
int32_t SetMaxShowTextLines(int32_t Lines);

// The index section name of an item: '[' becomes '<', ']' becomes '>', and
// every character below 32 becomes '#' with its code in two upper-case hex
// digits.
String NormalizeItemName(const String& Name);

// The parsed index of a container.
class TUnpackStruc : public TRefObject {
  KV_CLASS(TUnpackStruc)
  Ref<TIniFile> Ini;

  // The section of an item (the name normalised first), nil when absent.
  TIniSection* FindItemSection(const String& Name);
};

class TGlmUnpack : public TRefObject {
  KV_CLASS(TGlmUnpack)
  // Opens the file and reads the index; never raises for a bad container:
  // ask IsValid.
  static Ref<TGlmUnpack> Create(const String& FileName);

  Ref<TFileStream> Stream;  // nil when the container was not read
  int64_t ContainerEnd = 0;
  int64_t ItemBase = 0;
  Ref<TUnpackStruc> Index;
  String FileName;
  String Version;
  String ErrorText;
  // What was found wrong with a damaged container, for the error output's
  // line (ErrorText is the box's); empty otherwise.
  String ErrorFound;
  TByteString ContainerKey;  // method 2's key, as bytes

  bool IsValid() const { return bool(Stream); }
  // False when invalid or when the item, its "_ps" or its "_sz" is missing.
  bool FindItem(const String& Name, int64_t& Position, int64_t& Size, int32_t& Method);
  // An item over the reader's own file stream (not owned): items opened this
  // way share the reader's position. Raises as OpenItemStream does.
  Ref<TStream> OpenItem(int64_t Position, int64_t Size, int32_t Method);
  // A new read stream of the container file; nil when invalid or when the
  // file cannot be opened.
  Ref<TStream> OpenFileStream();
  // The shared data of the deflated bytes at Position: every name on them
  // gets the same data whatever stored size its index entry gives, so they
  // are measured once (TInflatedItemData::Damaged with the name's size tells
  // a name whose bytes end too soon). Name is kept for the log by the first
  // caller. Nil when invalid.
  Ref<TInflatedItemData> InflatedItem(int64_t Position, const String& Name);
  // The deflated data kept (the tests' view of sharing).
  int32_t InflatedItemCount();
  // Frees the index and closes the file.
  void Close();

 protected:
  void Dispose() override;

 private:
  std::mutex InflatedLock;
  std::map<int64_t, Ref<TInflatedItemData>> Inflated;
  int64_t FileSize = 0;
  // Steps of the reading; False leaves the reader invalid.
  bool ReadIndex();
  bool FindContainerEnd(int64_t& Start);
};

// The item stream of a pack method over Size bytes at Position of Source;
// nil for a nil source. Raises EStreamError "Insufficient Source Size" for a
// window outside Source, and for method 1 the decompression error of data
// that does not inflate or EStreamError for data inflating to
// kMaxMemoryStreamSize or more (Source is released then when owned).
Ref<TStream> OpenItemStream(TStream* Source, int64_t Position, int64_t Size, int32_t Method, bool OwnsSource,
                            const TByteString& Key);

// Inflates all of Source (raw DEFLATE, from its position) into a new memory
// stream positioned at 0. Data that does not inflate or ends before its last
// block raises EZDecompressionError; output reaching Limit bytes raises
// EStreamError. The stream's memory is charged to the picture budget while
// it lives (inside a TStrictPictureCharges scope, output the budget cannot
// hold raises EPictureBudget).
Ref<TMemoryStream> InflateWhole(TStream* Source, int64_t Limit);

// The container's version text: False (Version unchanged) when the file is
// no readable container.
bool ReadShowVersion(const String& FileName, String& Version);
