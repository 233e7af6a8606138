// The show locator: opens a show from a container (standing alone or
// appended to the player) or a project file on disk, and holds its file
// accessor, its parsed project, its version values and its show source. Opening a show also reads the project's file map, picture
// orientations, path modifiers and store folders, and chooses the player's
// colour management. The module links a colour-transform factory into the
// chain that takes the colour cubes stored in a packed show.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/SysObj.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/colour/kvColorProfile.h"
#include "showdata/container/kvGlmUnpack.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmSource2.h"

// The texts and names of this module.
inline constexpr char16_t kShowOpenError[] = u"Executable SlideShow Open Error";
inline constexpr char16_t kProjectItemName[] = u"Project.glm";
// File-map lookups follow at most this many mappings.
inline constexpr int32_t kMaxFileMapHops = 16;
// Profile files named by a show are read only up to this size.
inline constexpr int64_t kMaxProfileFileSize = 16 * 1024 * 1024;

// A file source over real folders with the project's file map and picture
// orientations.
class TMappedFileSource : public TFileSource {
  KV_CLASS(TMappedFileSource)
  // Upper-case name → targets in file order (the first is used).
  std::unordered_map<String, std::vector<String>> FileMap;
  // Upper-case picture name → orientation code (1, 3, 6 or 8).
  std::unordered_map<String, int32_t> OrientationMap;

  // Follows the file map (at most kMaxFileMapHops mappings; a name already
  // on the way gives nil), then opens the item.
  Ref<TStream> DoOpenStream(const String& Name) override;
  // Reads the lines of the sections; a valid orientation entry installs the
  // orientation factory.
  void ReadFileMap(TIniSection* Section);
  void ReadRotationState(TIniSection* Section);
  // The level procedure of a picture's orientation; quarter turns exchange
  // width and height.
  TLevelProc GetOrientationLevelProc(TImageParams& Params);

 protected:
  // The opener behind the file map.
  virtual Ref<TStream> OpenUnmapped(const String& Name);
  void Dispose() override;
};

// The file source of a show container.
class TPackedFileSource : public TMappedFileSource {
  KV_CLASS(TPackedFileSource)
  static Ref<TPackedFileSource> Create(TGlmUnpack* Unpack, bool OwnsUnpack);

  TGlmUnpack* Unpack = nullptr;
  bool OwnsUnpack = false;

 protected:
  // The item looked up in the container, over a file handle of its own (a
  // deflated item inflating as it is read, kvInflatedItem); nil when it is
  // missing or cannot be opened.
  Ref<TStream> OpenUnmapped(const String& Name) override;
  void Dispose() override;
};

// One file-map line (";"name"="target""): False when it is to be skipped.
bool ParseFileMapLine(const String& Line, String& Name, String& Target);
// One orientation line (";"name"=N"): False when it is to be skipped.
bool ParseOrientationLine(const String& Line, String& Name, int32_t& Code);

class TGlmShowLocator : public TRefObject {
  KV_CLASS(TGlmShowLocator)
  // Accessor must be given (assertion).
  static Ref<TGlmShowLocator> Create(TFileAccessor* Accessor, bool OwnsAccessor, const String& ProjectName);

  TFileAccessor* Accessor = nullptr;
  bool OwnsAccessor = false;
  Ref<TIniFile> Project;
  String ProjectName;
  String ProjectRefusal;  // why the project was refused; empty otherwise
  // What was found wrong with a project that could not be read (for the
  // error output's line; the box keeps its text); empty otherwise.
  String ProjectDamage;
  String GlmVersion;
  int32_t MinorVersion = -1;
  bool IsPacked = false;
  // Made by GetSource; owns neither the project nor the accessor.
  Ref<TGlmSource> Source;

  // The show source over Accessor and Project, made on first use; the
  // locator stays the owner of both. A locator without a project fails the
  // source's assertion.
  TGlmSource* GetSource();

 protected:
  void Dispose() override;
};

// A cube stored in a packed show, as differences from the identity.
class TEmbededColorTransform : public TColorTransform {
  KV_CLASS(TEmbededColorTransform)
  // Nil when the picture is not a 32 × 1024 cube.
  static Ref<TEmbededColorTransform> Create(TColorProfile* Source, TColorProfile* Dest, TImage* Image);
  TEmbededColorTransform(TColorProfile* Source, TColorProfile* Dest) : TColorTransform(Source, Dest) {}

  Ref<TSysBitmap> Cube;  // 32 × 1024, R8G8B8

  // Copies Cube over the bitmap (the identity cube of the same layout).
  void Transform(TSysBitmap* Bitmap) override;
};

// Adds the identity cube's levels to a 32 × 1024 24-bit cube, byte by byte
// modulo 256: first byte id(b), second id(g), third id(r), id(i) = 8i + i div 4.
void AddIdentityLevels24(TSysBitmap* Bitmap);

// The project parsed from the accessor (OpenShowText); nil when missing or
// not parsed. A text past the show texts' ceilings is refused: nil, one log
// line, and Refusal (when given) says why. Damage (when given) says what was
// wrong with one that is missing or could not be read.
Ref<TIniFile> LoadShowProject(TFileAccessor* Accessor, const String& Name, String* Refusal = nullptr,
                              String* Damage = nullptr);
// The show container's files; nil with the reader's text in ErrorText, and
// in Found (when given) what was found wrong, where the text does not say.
Ref<TFileAccessor> OpenPackedShow(const String& FileName, String& ErrorText, String* Found = nullptr);
Ref<TGlmShowLocator> OpenShow(const String& FileName, String& ErrorText, String* Found = nullptr);
// The project file's show; nil when it cannot be read, and Refusal (when
// given) says why when its text was refused.
Ref<TGlmShowLocator> OpenEmbeddedShow(const String& ProjectFileName, String* Refusal = nullptr);
Ref<TFileAccessor> CreateMappedAccessor();
void ApplyColorManagement(TGlmShowLocator* Locator);
// A regular file of at most kMaxProfileFileSize as a profile; nil otherwise.
Ref<TColorProfile> LoadProfileFile(const String& FileName);
Ref<TColorTransform> CreateShowColorTransform(TColorProfile* Source, TColorProfile* Dest);

// Module globals.
extern TGlmShowLocator* CurrentShowLocator;
extern String RememberedExeName;
extern String RememberedProjectFile;
extern bool ExplicitDisplayProfile;
extern bool NoColorManagementSwitch;
extern TColorProfile* CommandLineProfile;
extern String DisplayProfileName;

// Start-up: links CreateShowColorTransform into the colour-transform chain.
void InitGlmLoader();
