/*
 * Opens shows and sets up how their files, rotated pictures and colours are found. Opening builds
 * a file source, wraps it in an accessor and reads the project text through it; the locator then
 * feeds the project's file map and rotation codes back into that same source, so they affect names
 * opened afterwards. The packed and the plain mapped source share the name map and differ in how
 * they open the name that comes out of it. Once a project has loaded, its colour setting picks the
 * process-wide display profile. InitGlmLoader must have run for colour transforms to be looked for
 * in the current show's own pictures.
 */
#include "showdata/loader/kvGlmLoader2.h"

#include <algorithm>

#include "foundation/files/kxFileUtils.h"
#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/streams/kvStreamUtils.h"
#include "foundation/streams/kxFileStream.h"
#include "foundation/strings/kxStringUtils.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/pictures/kxLoadCallBack.h"
#include "showdata/loader/kvShowText.h"
#include "showdata/loader/kvVirtFileResSys.h"

// A plain pointer, not counted. CreateShowColorTransform goes through it to the accessor, so it
// must be null or point to a living locator.
TGlmShowLocator* CurrentShowLocator = nullptr;
// Works together with RememberedProjectFile: when that is set and OpenShow is asked for this name,
// in any case, the project file is opened instead of a container.
String RememberedExeName;
String RememberedProjectFile;
// True when the display profile comes from the command line or is a named one other than sRGB.
// CreateShowColorTransform then leaves the show's own cubes aside.
bool ExplicitDisplayProfile = false;
bool NoColorManagementSwitch = false;
TColorProfile* CommandLineProfile = nullptr;
String DisplayProfileName = u"sRGB";

namespace {

// The hook InitGlmLoader found installed. It answers the requests that CreateShowColorTransform
// does not serve from a packed show.
TColorTransformHook PreviousColorTransformHook = nullptr;

// Cuts blanks only; tabs stay. In a string of nothing but blanks the two ends meet and the result
// is empty.
String Trimmed(const String& S) {
  size_t a = 0, b = S.size();
  while (a < b && S[a] == u' ') ++a;
  while (b > a && S[b - 1] == u' ') --b;
  return S.substr(a, b - a);
}

String Unquoted(const String& S) {
  // Takes off a single pair. The length test keeps a lone quote from counting as both the opening
  // and the closing one.
  if (S.size() >= 2 && S.front() == u'"' && S.back() == u'"') return S.substr(1, S.size() - 2);
  return S;
}

// The text of a line of a section: a raw line is its value, a key line its
// name, '=' and value.
String LineText(TIniItem* Item) {
  String value = GetString(Item);
  if (Item->Name.IsEmpty()) return value;
  return Item->GetName() + u"=" + value;
}

void ItemReadProgress(TObject*) { DefLoadCallBack(0); }

}  // namespace

// Map lines ---------------------------------------------------------------------------

bool ParseFileMapLine(const String& Line, String& Name, String& Target) {
  // Splits at the first '=' outside quotes, so a quoted name may contain one: ;"a=b.gif"="c.gif"
  // gives the name a=b.gif and the target c.gif. One leading ';' is dropped. Name and Target may
  // have been written even when the answer is false.
  String s = Line;
  if (!s.empty() && s[0] == u';') s.erase(0, 1);
  bool quoted = false;
  size_t eq = String::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    // Each quote flips the state, so an unclosed quote hides every '=' after it and the line is
    // refused.
    if (s[i] == u'"') quoted = !quoted;
    else if (s[i] == u'=' && !quoted) {
      eq = i;
      break;
    }
  }
  if (eq == String::npos) return false;
  Name = Unquoted(Trimmed(s.substr(0, eq)));
  Target = Unquoted(Trimmed(s.substr(eq + 1)));
  return !Name.empty() && !Target.empty();
}

bool ParseOrientationLine(const String& Line, String& Name, int32_t& Code) {
  // Stricter than a map line: the ';' and the quotes are required and no blanks are trimmed. In
  // ;"a.jpg"=6 the closing quote is at index 7, so the name is the five characters from index 2
  // and the number starts at index 9.
  if (Line.size() < 2 || Line[0] != u';' || Line[1] != u'"') return false;
  const size_t close = Line.find(u"\"=", 2);
  if (close == String::npos) return false;
  Name = Line.substr(2, close - 2);
  if (Name.empty()) return false;
  const String number = Line.substr(close + 2);
  // A decimal 32-bit integer and nothing else.
  if (number.empty() || number.size() > 11) return false;
  // At most 11 characters get here, so the value stays below 100000000000 and cannot overflow 64
  // bits.
  int64_t v = 0;
  size_t i = 0;
  const bool negative = number[0] == u'-';
  if (negative || number[0] == u'+') ++i;
  // A sign with no digit after it is no number.
  if (i >= number.size()) return false;
  for (; i < number.size(); ++i) {
    if (number[i] < u'0' || number[i] > u'9') return false;
    v = v * 10 + (number[i] - u'0');
  }
  if (negative) v = -v;
  // Just the codes GetOrientationLevelProc expects get through. "+6" passes, while "-6" and "2"
  // are refused.
  if (v != 1 && v != 3 && v != 6 && v != 8) return false;
  Code = int32_t(v);
  return true;
}

// Mapped source -----------------------------------------------------------------------

Ref<TStream> TMappedFileSource::DoOpenStream(const String& Name) {
  // Openers must not raise, so an exception on the way counts as not found.
  try {
    // 1. The file map, at most kMaxFileMapHops mappings; a name already on
    // the way ends the lookup.
    std::vector<String> way;
    String name = Name;
    for (;;) {
      // Keys are compared in upper case, the form in which ReadFileMap stores them.
      const String key = UpperCaseOf(name);
      auto it = FileMap.find(key);
      if (it == FileMap.end() || it->second.empty()) break;
      way.push_back(key);
      // The first target listed for a name is the one followed.
      name = it->second.front();
      const String next = UpperCaseOf(name);
      // With A mapped to B and B back to A, the second hop finds A already on the way and gives
      // nil instead of looping. A name mapped to itself ends the same way. Exactly kMaxFileMapHops
      // hops are still allowed; one more gives nil.
      if (int32_t(way.size()) > kMaxFileMapHops || std::find(way.begin(), way.end(), next) != way.end())
        return nullptr;
    }
    return OpenUnmapped(name);
  } catch (...) {
    return nullptr;
  }
}

Ref<TStream> TMappedFileSource::OpenUnmapped(const String& Name) {
  // 2. A loader hint: the part before the first '|', through the map again.
  const size_t bar = Name.find(u'|');
  // The name with its hint has already been tried in the map as it stands; now the plain name gets
  // its turn there.
  if (bar != String::npos) return DoOpenStream(Name.substr(0, bar));
  // 3.
  String expanded;
  ExpandShowPathMacros(expanded, Name);
  if (expanded.empty() || !FileExists(expanded)) return nullptr;
  Ref<TFileStreamEx> s = New<TFileStreamEx>();
  // Sharing everything lets other programs write, rename or delete the file while the show has it
  // open.
  s->Open(expanded, os::GENERIC_READ, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE | os::FILE_SHARE_DELETE,
          os::OPEN_EXISTING);
  return s;
}

void TMappedFileSource::ReadFileMap(TIniSection* Section) {
  if (!Section) return;
  for (int32_t i = 0; i < Section->Count; ++i) {
    TIniItem* item = Section->Items[size_t(i)];
    if (!item || (!item->IsValue() && item->Value.IsEmpty())) continue;
    String name, target;
    if (!ParseFileMapLine(LineText(item), name, target)) continue;
    // Targets of a repeated name queue up in line order, and since the lookup takes the front one,
    // the first line wins.
    FileMap[UpperCaseOf(name)].push_back(target);
  }
}

void TMappedFileSource::ReadRotationState(TIniSection* Section) {
  if (!Section) return;
  for (int32_t i = 0; i < Section->Count; ++i) {
    TIniItem* item = Section->Items[size_t(i)];
    if (!item || (!item->IsValue() && item->Value.IsEmpty())) continue;
    String name;
    int32_t code = 0;
    if (!ParseOrientationLine(LineText(item), name, code)) continue;
    // Unlike the file map, a repeated name overwrites here, so the last line wins.
    OrientationMap[UpperCaseOf(name)] = code;
  }
  // A source without any rotation code keeps the factory it had.
  if (!OrientationMap.empty())
    LevelProcFactory = TLevelProcFactory::Of<&TMappedFileSource::GetOrientationLevelProc>(this);
}

// Picks the rotation for a picture and corrects its announced size to match. With code 6, a 640 x
// 480 picture is announced as 480 x 640 and turned by 90 degrees; a half turn keeps the size. Code
// 1 and unlisted names give no level procedure and leave Params alone.
TLevelProc TMappedFileSource::GetOrientationLevelProc(TImageParams& Params) {
  auto it = OrientationMap.find(UpperCaseOf(Params.Name));
  if (it == OrientationMap.end()) return nullptr;
  switch (it->second) {
    case 3:
      return LevelProcRotate180;
    case 6:
      std::swap(Params.Size.X, Params.Size.Y);
      return LevelProcRotate90;
    case 8:
      std::swap(Params.Size.X, Params.Size.Y);
      return LevelProcRotate270;
    default:
      return nullptr;
  }
}

void TMappedFileSource::Dispose() {
  FileMap.clear();
  OrientationMap.clear();
  TFileSource::Dispose();
}

// Packed source -----------------------------------------------------------------------

Ref<TPackedFileSource> TPackedFileSource::Create(TGlmUnpack* Unpack, bool OwnsUnpack) {
  Ref<TPackedFileSource> s = New<TPackedFileSource>();
  s->Unpack = Unpack;
  s->OwnsUnpack = OwnsUnpack;
  // A reference is taken only when the source is to own the container, and Dispose gives it back.
  // Otherwise the caller must keep Unpack alive for as long as the source is used.
  if (OwnsUnpack) ::AddRef(Unpack);
  return s;
}

Ref<TStream> TPackedFileSource::OpenUnmapped(const String& Name) {
  // 2.
  int64_t position = 0, size = 0;
  int32_t method = 0;
  // The name is looked up whole, without stripping a loader hint or expanding macros.
  if (!Unpack || !Unpack->FindItem(Name, position, size, method)) return nullptr;
  // 3. A deflated item inflates as it is read, never whole into memory;
  // every name on the same bytes shares what is found about them (measured
  // here, once, whatever size each name gives). A window past the end, data
  // that does not inflate, or a name whose bytes end before the data does,
  // gives nil like a missing item; data inflating past the bound reads as
  // empty.
  const TNotifyEvent progress = TNotifyEvent::Of<&ItemReadProgress>();
  if (method == 1) {
    try {
      Ref<TInflatedItemData> data = Unpack->InflatedItem(position, Name);
      if (!data || data->Damaged(size, Name)) return nullptr;
      Ref<TInflatingItemStream> inflating = TInflatingItemStream::Create(data.Get());
      // The inflating stream reports progress itself, so this path needs no window around it.
      inflating->OnProgress = progress;
      return inflating;
    } catch (...) {
      return nullptr;
    }
  }
  Ref<TStream> file = Unpack->OpenFileStream();
  if (!file) return nullptr;
  Ref<TStream> item;
  try {
    item = OpenItemStream(file.Get(), position, size, method, true, Unpack->ContainerKey);
  } catch (...) {
    return nullptr;
  }
  // Drops the local reference; from here on the item alone carries the file.
  file = nullptr;
  // 4. Read progress.
  if (auto* crypt = dynamic_cast<TCryptStream*>(item.Get())) {
    // Progress hangs on the window beneath the decryption, where the container's bytes are read. A
    // decrypting stream over any other kind of source goes without it.
    if (auto* window = dynamic_cast<TPartialStream*>(crypt->Source)) window->SetOnProgress(progress, 32768);
  } else if (auto* window = dynamic_cast<TPartialStream*>(item.Get())) {
    window->SetOnProgress(progress, 32768);
  } else {
    // An item that is neither decrypted nor a window has nowhere to attach progress, so a window
    // over its full length is put around it.
    Ref<TPartialStream> wrap = TPartialStream::Create(item.Get(), 0, item->GetSize(), true);
    wrap->SetOnProgress(progress, 32768);
    item = wrap;
  }
  return item;
}

void TPackedFileSource::Dispose() {
  if (OwnsUnpack && Unpack) FreeAndNil(Unpack);
  Unpack = nullptr;
  TMappedFileSource::Dispose();
}

// Locator -----------------------------------------------------------------------------

Ref<TIniFile> LoadShowProject(TFileAccessor* Accessor, const String& Name, String* Refusal, String* Damage) {
  // When no project comes back, exactly one reason is set: Refusal when the reader turned the text
  // down with an explanation, Damage when the text could not be opened or read. Both pointers may
  // be null.
  if (Refusal) Refusal->clear();
  if (Damage) Damage->clear();
  Ref<TStream> stream = OpenShowTextStream(Accessor, Name);
  if (!stream) {
    if (Damage) *Damage = u"its project text, " + ExtractFileName(Name) + u", cannot be opened";
    return nullptr;
  }
  String refused;
  Ref<TIniFile> ini = LoadShowText(stream.Get(), kProjectText, Name, &refused);
  if (Refusal) *Refusal = refused;
  if (!ini && refused.empty() && Damage) *Damage = u"its project text cannot be read";
  return ini;
}

Ref<TGlmShowLocator> TGlmShowLocator::Create(TFileAccessor* Accessor, bool OwnsAccessor, const String& ProjectName) {
  KvAssert(Accessor != nullptr);
  Ref<TGlmShowLocator> l = New<TGlmShowLocator>();
  l->Accessor = Accessor;
  l->OwnsAccessor = OwnsAccessor;
  if (OwnsAccessor) ::AddRef(Accessor);
  l->ProjectName = ProjectName;
  // Loading may fail and the locator is still returned, so callers must test Project. The text is
  // read before its own file map is, so that map cannot redirect the project's name.
  l->Project = LoadShowProject(Accessor, ProjectName, &l->ProjectRefusal, &l->ProjectDamage);
  TIniSection* main = l->Project ? l->Project->FindSection(u"Main") : nullptr;
  l->GlmVersion = GetString(FindItem(main, u"GlmVersion"));
  // -1 when missing or not a 32-bit integer.
  TIniItem* minor = FindItem(main, u"minorversion");
  // A stored -1 cannot be told from a missing value.
  l->MinorVersion = GetInteger(minor, -1);
  if (l->MinorVersion == -1 || GetInteger(minor, 0) != l->MinorVersion) l->MinorVersion = -1;
  if (l->Project) {
    // Sources of other kinds have no maps to fill, so these sections are then ignored.
    if (auto* mapped = dynamic_cast<TMappedFileSource*>(Accessor->Source.Get())) {
      mapped->ReadFileMap(l->Project->FindSection(u"FileMap"));
      mapped->ReadRotationState(l->Project->FindSection(u"RotationState"));
    }
  }
  return l;
}

// Made on first use and kept. The pointer belongs to the locator and ends with it.
TGlmSource* TGlmShowLocator::GetSource() {
  if (!Source) {
    Source = TGlmSource::Create(Accessor, Project.Get(), false);
    // The source borrows the accessor; releasing it stays with the locator.
    Source->OwnsAccessor = false;
  }
  return Source.Get();
}

void TGlmShowLocator::Dispose() {
  // The source was built on the accessor and the project, so it goes before them.
  Source = nullptr;
  Project = nullptr;
  if (OwnsAccessor && Accessor) FreeAndNil(Accessor);
  Accessor = nullptr;
  TRefObject::Dispose();
}

Ref<TFileAccessor> OpenPackedShow(const String& FileName, String& ErrorText, String* Found) {
  Ref<TGlmUnpack> unpack = TGlmUnpack::Create(FileName);
  if (!unpack->IsValid()) {
    ErrorText = unpack->ErrorText;
    if (Found) *Found = unpack->ErrorFound;
    return nullptr;
  }
  // The source takes its own reference, so the container outlives the local one for as long as the
  // accessor keeps the source.
  Ref<TPackedFileSource> source = TPackedFileSource::Create(unpack.Get(), true);
  ErrorText.clear();
  return TFileAccessor::Create(source.Get());
}

Ref<TGlmShowLocator> OpenShow(const String& FileName, String& ErrorText, String* Found) {
  if (Found) Found->clear();
  // 1.
  if (!RememberedProjectFile.empty() && LowerCaseOf(FileName) == LowerCaseOf(RememberedExeName))
    return OpenEmbeddedShow(RememberedProjectFile);
  // 2.
  Ref<TFileAccessor> accessor = OpenPackedShow(FileName, ErrorText, Found);
  if (!accessor) return nullptr;
  // 3.
  String base;
  ExtractResFilePath(base, FileName, true);
  accessor->BasePath = base;
  // 4.
  Ref<TGlmShowLocator> locator = TGlmShowLocator::Create(accessor.Get(), true, kProjectItemName);
  if (!locator->Project) {
    ErrorText = locator->ProjectRefusal.empty() ? String(kShowOpenError)
                                                : kShowOpenError + (u" (" + locator->ProjectRefusal + u")");
    if (Found) *Found = locator->ProjectDamage;
    return nullptr;
  }
  // 5.
  locator->IsPacked = true;
  // Done last, so a show that fails to open leaves the display profile as it was.
  ApplyColorManagement(locator.Get());
  return locator;
}

Ref<TFileAccessor> CreateMappedAccessor() { return TFileAccessor::Create(New<TMappedFileSource>().Get()); }

Ref<TGlmShowLocator> OpenEmbeddedShow(const String& ProjectFileName, String* Refusal) {
  // 1., 2.
  Ref<TFileAccessor> accessor = CreateMappedAccessor();
  Ref<TGlmShowLocator> locator = TGlmShowLocator::Create(accessor.Get(), true, ProjectFileName);
  if (Refusal) *Refusal = locator->ProjectRefusal;
  // Leaving here keeps the process-wide path modifiers, store paths and colour settings of before.
  if (!locator->Project) return nullptr;
  // 3.
  String base;
  // The base folder comes from the file name recorded in the project, not from where the project
  // text lies.
  ExtractResFilePath(base, ReadString(locator->Project->FindSection(u"Main"), u"opt_exefn", String()), true);
  accessor->BasePath = base;
  // 4.
  TIniSection* modifiers = locator->Project->FindSection(u"PathModifiers");
  // Entries are numbered from zero: Env0, Path0, Def0 and so on up to Count. A section with no
  // Count installs an empty list, while a project without the section leaves the installed
  // modifiers alone.
  if (modifiers) {
    TPathModifiersList list;
    ClearPathModifiers(list);
    const int32_t count = GetInteger(FindItem(modifiers, u"Count"), 0);
    for (int32_t i = 0; i < count; ++i) {
      const String n = IntToStr(i);
      AddPathModifier(list, GetString(FindItem(modifiers, u"Env" + n)), GetString(FindItem(modifiers, u"Path" + n)),
                      GetBool(FindItem(modifiers, u"Def" + n), false));
    }
    SetPathModifiers(list);
  }
  // 5.
  const String joined = GetString(FindItem(modifiers, u"storepaths"));
  std::vector<String> paths;
  // "a||b" splits into a, an empty path and b. Without this test an empty value would produce one
  // empty path instead of none.
  if (!joined.empty()) {
    size_t from = 0;
    for (;;) {
      const size_t bar = joined.find(u'|', from);
      paths.push_back(joined.substr(from, bar == String::npos ? String::npos : bar - from));
      if (bar == String::npos) break;
      from = bar + 1;
    }
  }
  // Called even when the list is empty, so store paths of an earlier show do not linger in the
  // argument passed.
  SetStorePaths(paths, 1);
  // 6.
  ApplyColorManagement(locator.Get());
  return locator;
}

// Colour management -------------------------------------------------------------------

Ref<TColorProfile> LoadProfileFile(const String& FileName) {
  if (FileName.empty() || !FileExists(FileName)) return nullptr;
  Ref<TFileStream> file = OpenFileStreamRead(FileName);
  if (!file) return nullptr;
  try {
    const int64_t size = file->GetSize();
    // Checked before the buffer is allocated, so a huge file costs no memory.
    if (size <= 0 || size > kMaxProfileFileSize) return nullptr;
    TByteDynArray bytes(size_t(size), 0);
    // A short read is refused rather than parsed as a truncated profile.
    if (file->ReadData(TWriteBuffer(bytes), int32_t(size)) != int32_t(size)) return nullptr;
    return CreateColorProfile(TByteString(std::move(bytes)), FileName);
  } catch (const Exception&) {
    return nullptr;
  }
}

void ApplyColorManagement(TGlmShowLocator* Locator) {
  TIniSection* main = Locator && Locator->Project ? Locator->Project->FindSection(u"Main") : nullptr;
  const String c = GetString(FindItem(main, u"ColorManagement"));
  // 1.
  ExplicitDisplayProfile = false;
  // 2.
  if (NoColorManagementSwitch || c.empty()) {
    ColorManagementOff = true;
    return;
  }
  // 3.
  if (c == u"*" && !CommandLineProfile) {
    SetDisplayProfile(FunkyRGBProfile, false);
    return;
  }
  // 4.
  if (CommandLineProfile) {
    // Overrides whatever profile the show names.
    SetDisplayProfile(CommandLineProfile, false);
    ExplicitDisplayProfile = true;
    return;
  }
  // 5.
  const String name = c == u"?" ? DisplayProfileName : c;
  const String folded = UpperCaseOf(name);
  Ref<TColorProfile> profile;
  // Built-in names match in any case; anything else is taken as a file name, and a file that gives
  // no profile falls back to sRGB.
  if (folded == u"SRGB") profile = Ref<TColorProfile>(sRGBProfile);
  else if (folded == u"ADOBERGB") profile = Ref<TColorProfile>(AdobeRGBProfile);
  else if (folded == u"FUNKYRGB") profile = Ref<TColorProfile>(FunkyRGBProfile);
  else profile = LoadProfileFile(name);
  if (!profile) profile = Ref<TColorProfile>(sRGBProfile);
  // Compared by pointer, so sRGB counts as not explicit whether it was named or was the fallback.
  ExplicitDisplayProfile = profile.Get() != sRGBProfile;
  // Detach gives up the local reference along with the profile. The built-in ones were wrapped in
  // a Ref above so that they too have a reference to give.
  SetDisplayProfile(profile.Detach(), true);
}

void AddIdentityLevels24(TSysBitmap* Bitmap) {
  KvAssert(Bitmap && Bitmap->GetBytesPerPixel() == 3 && Bitmap->Width >= 32 && Bitmap->Height >= 1024);
  // Spreads 32 steps over the whole byte range: 0 gives 0, 16 gives 132 and 31 gives 255.
  auto id = [](int32_t i) { return uint8_t(8 * i + i / 4); };
  for (int32_t b = 0; b < 32; ++b)
    for (int32_t g = 0; g < 32; ++g) {
      // Blue picks the block of 32 rows, green the row within it and red the column: blue 1, green
      // 2 is row 34.
      uint8_t* row = reinterpret_cast<uint8_t*>(Bitmap->Rows24[size_t(b * 32 + g)]);
      for (int32_t r = 0; r < 32; ++r) {
        // The sum wraps at 256, which lets a stored byte lower a level too: 250 on level 255 gives
        // 505 - 256 = 249, six less.
        row[3 * r] = uint8_t(row[3 * r] + id(b));
        row[3 * r + 1] = uint8_t(row[3 * r + 1] + id(g));
        row[3 * r + 2] = uint8_t(row[3 * r + 2] + id(r));
      }
    }
}

Ref<TEmbededColorTransform> TEmbededColorTransform::Create(TColorProfile* Source, TColorProfile* Dest,
                                                           TImage* Image) {
  // Only a 32 x 1024 picture is a cube: no other is decoded whole.
  if (!Image || !Image->Store || Image->Params.Size != TPoint{32, 1024}) return nullptr;
  TBitmap* picture = Image->Store->GetLevelBitmap(0, nullptr, nullptr);
  if (!picture || picture->Width != 32 || picture->Height != 1024) return nullptr;
  Ref<TSysBitmap> cube = CreateSysBitmap(32, 1024, pfR8G8B8);
  for (int32_t y = 0; y < 1024; ++y)
    picture->GetPixels24(std::span<TFColor>(cube->Rows24[size_t(y)], 32), 0, 0, y, 32);
  // The picture stores differences from the identity cube; after this step the cube holds the
  // resulting colours themselves.
  AddIdentityLevels24(cube.Get());
  Ref<TEmbededColorTransform> t = New<TEmbededColorTransform>(Source, Dest);
  t->Cube = cube;
  return t;
}

// Copies the finished cube over the bitmap without reading its pixels, so the bitmap must use the
// cube's layout. Rows and columns beyond the smaller of the two stay as they are.
void TEmbededColorTransform::Transform(TSysBitmap* Bitmap) {
  if (!Bitmap || !Cube || Bitmap->GetBytesPerPixel() != 3) return;
  const int32_t rows = std::min(Bitmap->Height, Cube->Height);
  const int32_t cols = std::min(Bitmap->Width, Cube->Width);
  for (int32_t y = 0; y < rows; ++y)
    std::copy_n(Cube->Rows24[size_t(y)], cols, Bitmap->Rows24[size_t(y)]);
}

Ref<TColorTransform> CreateShowColorTransform(TColorProfile* Source, TColorProfile* Dest) {
  // 1.
  if (!ExplicitDisplayProfile && CurrentShowLocator && CurrentShowLocator->IsPacked && Source) {
    // Only the source profile enters the name; Dest plays no part in choosing the cube. A profile
    // named Foo looks for "ColorSpaceExe_Foo].KVGFX".
    const String name = u"ColorSpaceExe_" + Source->Name + u"].KVGFX";
    Ref<TStream> stream = CurrentShowLocator->Accessor->OpenFile(name);
    // A packed show without this cube gets the empty transform, not the previous hook's answer. A
    // cube that fails to load or has the wrong size gives nil instead.
    if (!stream) return GetEmptyColorTransform();
    Ref<TImage> image;
    try {
      image = LoadImage(stream.Detach(), name, true);
      return TEmbededColorTransform::Create(Source, Dest, image.Get());
    } catch (const Exception&) {
      return nullptr;
    }
  }
  // 2.
  return PreviousColorTransformHook ? PreviousColorTransformHook(Source, Dest) : nullptr;
}

void InitGlmLoader() {
  // A second call must not save this hook as its own predecessor, or the fallback would call
  // itself without end.
  if (ColorTransformHook == &CreateShowColorTransform) return;
  PreviousColorTransformHook = ColorTransformHook;
  ColorTransformHook = &CreateShowColorTransform;
}
