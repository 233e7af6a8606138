// The structured texts a show holds, read within the show texts' ceilings.
//
// Every structured text that comes with a show (its project, its navigation
// skin, a button style's "btn.ini", a link file, a composite-music
// description) is read here, within the ceilings of kvGlmUnpack.h: at most
// kMaxShowTextSize bytes and MaxShowTextLines() lines, so what one text
// costs stays bounded (some 300 MB at both ceilings). A text past one is
// refused whole, nothing of it kept: one log line says why
// ("<Kind> refused: <name>: <reason>") and the caller is told the reason. A
// deflated container item is inflated no farther than the size ceiling to
// find it too large (TInflatedMeasureBound), never to its end.
#pragma once

#include <cstdint>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/SysObj.h"
#include "foundation/streams/kvStream.h"

class TFileAccessor;

// One kind of show text: Kind names it in the log (none: no log line), What
// in a reason ("the project text is past the 32 MB a show may hold").
struct TShowTextKind {
  const char16_t* Kind;
  const char16_t* What;
};
inline constexpr TShowTextKind kProjectText{u"Project", u"the project text"};
inline constexpr TShowTextKind kNavigationSkinText{u"Navigation skin", u"the navigation skin"};
inline constexpr TShowTextKind kButtonStyleText{u"Button style", u"the button style"};
inline constexpr TShowTextKind kLinkFileText{u"Link file", u"the link file"};
inline constexpr TShowTextKind kCompositeMusicText{u"Composite music", u"the composite-music description"};

// The document of Stream's text (from its position), named Name in the log;
// nil when there is no stream, its text cannot be read (a short read, a
// section name that is not UTF-8, nesting too deep) or it was refused, and
// Refusal (when given) then says why (empty otherwise).
Ref<TIniFile> LoadShowText(TStream* Stream, const TShowTextKind& Kind, const String& Name,
                           String* Refusal = nullptr);
// The file Name opened through Accessor for LoadShowText: a deflated item is
// measured no farther than the size ceiling. Nil when missing.
Ref<TStream> OpenShowTextStream(TFileAccessor* Accessor, const String& Name);
// The file Name opened through Accessor and read as above; nil when missing
// too.
Ref<TIniFile> OpenShowText(TFileAccessor* Accessor, const String& Name, const TShowTextKind& Kind,
                           String* Refusal = nullptr);
// The document of an escaped value text (TIniFile::LoadFromValueText) held
// in a show text, one part of a text whose parts share the line ceiling:
// LinesLeft (in-out) the lines the text may still take. Nil when it does not
// parse or was refused (LinesLeft then 0, one log line).
Ref<TIniFile> LoadShowValueText(const TByteString& Text, const TShowTextKind& Kind, int32_t& LinesLeft,
                                String* Refusal = nullptr);
