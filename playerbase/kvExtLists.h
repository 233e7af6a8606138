// Blank-separated extension lists (without dots) and the program's named
// file kinds. Extensions compare under simple case folding; the extension of
// a name is the text after its last "." behind the last "/" or "\".
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/runtime/kvTypes.h"

// The show extensions; ResolveShowPath and the open dialog go from index 2
// down to 0, so their order matters.
inline const String ShowExtensions[3] = {u"exe", u"glshow", u"glmav"};

inline constexpr const char16_t* AudioFileExts = u"mp3 wma ogg wav m4a flac";
inline constexpr const char16_t* PictureFileExts = u"bmp png gif jpeg jpg jpe jfif kvgfx tif tiff webp";
inline constexpr const char16_t* EffectFileExts = u"glmf";
inline constexpr const char16_t* ArchiveFileExts = u"zip";
inline constexpr const char16_t* EffectPackFileExts = u"glmeff";
inline constexpr const char16_t* ExecutableFileExts = u"exe";
inline constexpr const char16_t* ShowFileExts = u"glmav glshow exe";
inline constexpr const char16_t* ProjectFileExts = u"glm";
inline constexpr const char16_t* ScreenSaverFileExts = u"scr";
inline constexpr const char16_t* PackedShowFileExts = u"glmav";
inline constexpr const char16_t* ColorProfileFileExts = u"icc icm";

// Start and Len are the 1-based position and length of the previous token
// (0 and 0 before the first call); they become the next token's. Characters
// below 33 separate tokens. False when no token is left.
bool NextListToken(const String& List, int32_t& Start, int32_t& Len);
// The 0-based index in List of FileName's extension, -1 when it has none or
// the list does not hold it.
int32_t IndexOfFileExt(const String& FileName, const String& List);
// Prefix + each token of List, in list order.
void SplitExtList(std::vector<String>& Result, const String& List, const String& Prefix);
// True when FileName's extension equals one of Exts[0..High].
bool HasOneOfExtensions(const String& FileName, std::span<const String> Exts, int32_t High);
