// Resource sources: the common interface of containers of named resources
// by type, the program's own resource pack (".kvres", magic "KVRES0"), the
// icon-group reader that works on any source, and the opening of resource
// files by name. The icon services find their icons through these.
//
// Pack layout (little-endian): "KVRES0"; items, each a signed 32-bit byte
// count L and L bytes, addressed by the offset of their count; the index, a
// structured-text document with one section per resource type and one key
// per resource whose value is the item's offset; the index length N as the
// last 4 bytes. A resource name that starts with a digit or "_" is stored
// with one more "_" in front ("16" under "_16", "_x" under "__x").
//
// Every refusal answers False, nil or empty data, also for short or broken
// data; only the named assertions raise. The resources of Windows modules
// (".dll", ".exe") come from the opener winResUtils puts in front of the
// chain.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/SysObj.h"
#include "foundation/streams/kvStream.h"
#include "graphics/pictures/kvImage.h"

// Resource kinds: an icon group, one icon image, or a type named by Name.
inline constexpr int32_t rtIconGroup = 0;
inline constexpr int32_t rtIcon = 1;
inline constexpr int32_t rtNamed = 2;

struct TResType {
  int32_t Kind = rtIconGroup;
  String Name;
};

// The section of a type in a pack: "icogrp", "icon" or the type's name.
String ResTypeSectionName(const TResType& ResType);
// A resource name as a pack key: one more "_" in front of a name that
// starts with a digit or "_". An empty name is an assertion failure.
String ResNameToKey(const String& Name);

// The names of one type's resources.
class TResList : public TRefObject {
  KV_CLASS(TResList)
  std::vector<String> Names;  // the length is the capacity: 16 first, then doubling
  int32_t Count = 0;
  TResType ResType;

  void Add(const String& Name);
};

// A container of resources.
class TResSource : public TRefObject {
  KV_CLASS(TResSource)
  // The Index-th name of the type (ListNames with MaxCount Index + 1), or
  // empty when there is none.
  virtual String GetName(const TResType& ResType, int32_t Index);
  // The names of the type, or nil.
  virtual Ref<TResList> ListNames(const TResType& ResType, int32_t MaxCount) = 0;
  // The resource's bytes; empty when it is missing.
  virtual void GetData(TByteDynArray& Data, const TResType& ResType, const String& Name) = 0;
  // The resource's bytes as a memory stream, or nil when none came.
  virtual Ref<TStream> LoadStream(const TResType& ResType, const String& Name);
};

// A memory stream over a resource's bytes.
class TMemStream : public TMemoryStream {
  KV_CLASS(TMemStream)
  static Ref<TMemStream> Create(const TByteDynArray& Data);
};

// The program's resource pack.
class TKvResSource : public TResSource {
  KV_CLASS(TKvResSource)
  Ref<TStream> Stream;  // one reference held while open
  Ref<TIniFile> Index;

  // Closes, then reads the pack's magic and index from Stream. The source
  // always holds one reference: with TakeOwnership the caller's passes to
  // it, otherwise it takes one of its own. A refused pack closes again.
  bool Open(TStream* AStream, bool TakeOwnership);
  // Frees the index and releases the stream.
  void Close();

  Ref<TResList> ListNames(const TResType& ResType, int32_t MaxCount) override;
  void GetData(TByteDynArray& Data, const TResType& ResType, const String& Name) override;

 protected:
  void Dispose() override;
};

// One entry of an icon-group resource.
class TIconDirEntry : public TRefObject {
  KV_CLASS(TIconDirEntry)
  // The stored size of one entry.
  static constexpr int32_t kSize = 14;

  uint8_t Width = 0;  // 0 means 256
  uint8_t Height = 0;
  uint8_t ColorCount = 0;
  uint8_t Reserved = 0;
  uint16_t Planes = 0;  // 0 is stored as 1
  uint16_t BitCount = 0;
  uint32_t BytesInRes = 0;
  uint16_t Id = 0;  // the number of the icon-image resource

  // Reads the 14 bytes; False on a short read.
  bool Read(TStream* Stream);
};

// An entry's width or height: 0 stands for 256.
inline int32_t IconDimension(uint8_t Value) { return Value == 0 ? 256 : Value; }

// An icon group read from a resource source.
class TResIconGroup : public TRefObject {
  KV_CLASS(TResIconGroup)
  TResSource* Source = nullptr;  // a reference held only when owned
  bool OwnsSource = false;
  std::vector<Ref<TIconDirEntry>> Entries;
  int32_t Count = 0;

  // Source must be set (assertion); with OwnsSource the caller's reference
  // passes to the group.
  static Ref<TResIconGroup> Create(TResSource* ASource, bool AOwnsSource);
  // Reads the group GroupName; False for a missing or malformed group.
  bool Load(const String& GroupName);
  // The image of entry Index (0..Count-1), or nil.
  Ref<TImage> LoadImage(int32_t Index);
  // The entry that fits Width × Height best, loaded; nil without entries.
  Ref<TImage> BestImage(int32_t Width, int32_t Height);
  void Clear();

 protected:
  void Dispose() override;
};

// The picture of one icon image read from the stream's position: PNG data
// through the picture loaders of ".png", anything else as a device-
// independent bitmap with its mask. Nil for data neither reads, also when it
// is cut short.
Ref<TImage> LoadIconImageStream(TStream* Stream, const String& Name);

// "path,index": Path the text before the last comma (normalised like
// ExpandAppPath when not empty), Index the number after it, 0 when there is
// no comma or the rest is not a number.
void SplitIconLocation(const String& Spec, String& Path, int32_t& Index);

// The next opener of resource files by name, or nil (the end of the chain).
using TResourceFileFactory = Ref<TResSource> (*)(const String& FileName);
extern TResourceFileFactory ResourceFileFactory;

// A source for the file: a ".kvres" pack opened through kvStream::ReadFile,
// otherwise (or when the pack is refused) what the factory chain answers.
Ref<TResSource> OpenResourceFile(const String& FileName);
