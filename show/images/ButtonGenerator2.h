// Button pictures composed from button styles. A style is a folder holding
// "btn.ini" and the pictures it names; for each of three states (normal,
// hover, pressed) the file cuts nine pieces out of those pictures. A button
// of any width repeats one column of the centre, top and bottom pieces
// between the left and right columns, then shifts hue, saturation and
// lightness of the whole picture.
//
// Pictures of buttons are named "Button: " + style + ":" + state + ":" +
// width + ":" + hue + ":" + saturation + ":" + lightness; the slide host
// answers such names with the producer of the style.
//
// Piece pictures are cached process-wide in ButtonBitmapCache (never
// evicted), under the key style + "\" + file name. The cache loads a miss
// through its Owner, the producer composing at that moment; one lock, held
// around every composition, keeps the owner and the cache to one composer
// at a time.
#pragma once

#include <cstdint>
#include <mutex>

#include "foundation/lists/kvHashLists.h"
#include "foundation/lists/kvLists.h"
#include "foundation/runtime/SysObj.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/text/kvTextProducer2.h"
#include "show/images/Resample.h"

class TCriticalSection;
class TImage;
class TIniFile;
class TStream;

inline constexpr char16_t ButtonIniFileName[] = u"btn.ini";
inline constexpr char16_t kButtonNamePrefix[] = u"Button: ";

// One piece: its picture, relative to the style folder, and its rectangle
// in that picture (right and bottom exclusive).
struct TBtnIniString {
  String FileName;
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
};

struct TBtnIniSection {
  TBtnIniString LeftTop, Top, RightTop, Right, RightBottom, Bottom, LeftBottom, Left, Center;
};

enum : uint8_t { bf_Nearest = 0, bf_Bilinear = 1, bf_Default = 2 };

struct TBtnIniFile {
  TBtnIniSection NormalState;
  TBtnIniSection HoverState;
  TBtnIniSection ClickState;
  TFColor TextColor{0, 0, 0};
  float BtnOffset = 0;
  float BtnMinWidth = 0;
  uint8_t Filtering = bf_Default;
  // Every piece picture has exactly this size; every button this height.
  int32_t NominalWidth = 0;
  int32_t NominalHeight = 0;
};

using TLoadImageEvent = TMethod<Ref<TImage>(const String& Name)>;

// "Button: " + StyleName and the five numbers, each after a ":".
String BuildButtonName(const String& StyleName, uint8_t State, int32_t Width, int32_t Hue, int32_t Saturation,
                       int32_t Lightness);
// The fields of a button name from its ninth character on (the prefix is
// not compared); a field that is not a number gives 0, and the state keeps
// the low byte.
void ParseButtonName(const String& ResourceName, String& StyleName, uint8_t& State, int32_t& Width, int32_t& Hue,
                     int32_t& Saturation, int32_t& Lightness);
// "file,left,top,right,bottom"; missing or non-numeric fields give 0.
TBtnIniString ParseBtnIniString(const String& Text);

class TButtonProducer : public TRefObject {
  KV_CLASS(TButtonProducer)
  TBtnIniFile Style;
  String StyleName;
  bool Loaded = false;
  TLoadImageEvent OnLoadImage;
  TProgressEvent OnProgress;

  // Why the style file was refused; empty when it was not.
  String Refusal;

  // Parses Stream as a style file (FileName for the log), within the show
  // texts' ceilings; Loaded when it was read. A file past them is refused:
  // False, the style as it was, Refusal saying why.
  bool LoadFromStream(TStream* Stream, const String& AStyleName, const String& FileName = String());
  void LoadStyle(TIniFile* Ini);
  // Compose while the global cache exists, else the "FileOpenError" picture.
  Ref<TImage> MakeImage(uint8_t State, int32_t Width, int32_t Hue, int32_t Saturation, int32_t Lightness);
  // The button picture of State, Width wide and NominalHeight high; the
  // error picture "Incorrect Image: <file>" when a piece picture is missing
  // or of another size (also for a style of no size: its normal right or
  // bottom piece missing); the load error when the budget cannot hold it;
  // nil for a width no picture may have.
  Ref<TImage> Compose(uint8_t State, int32_t Width, int32_t Hue, int32_t Saturation, int32_t Lightness);
  // Text in yellow on blue; nil when no text can be rendered here.
  Ref<TImage> MakeErrorImage(const String& Text);

 protected:
  void Dispose() override;
};

class TButtonProducerHost : public TRefObject {
  KV_CLASS(TButtonProducerHost)
  Ref<TList> Producers;  // one reference to each producer, under ProducersLock
  TLoadImageEvent OnLoadImage;
  TProgressEvent OnProgress;

  static Ref<TButtonProducerHost> Create();
  // The producer of StyleName (exact compare), made unloaded when missing;
  // the host keeps it. Picture jobs ask for producers side by side.
  TButtonProducer* GetProducer(const String& AStyleName);

 protected:
  void Dispose() override;

 private:
  std::mutex ProducersLock;
};

class THashBitmaps : public THashList {
  KV_CLASS(THashBitmaps)
  explicit THashBitmaps(int32_t BucketCount);

  TButtonProducer* Owner = nullptr;  // serves misses; not owned
  Ref<TCriticalSection> Lock;        // held around a composition

  // The cached picture of Key, loaded through Owner on a miss; a load that
  // gives nothing is cached too.
  Ref<TImage> GetBitmap(const String& Key);
  // Adds Image (a reference of its own) when Key is still absent.
  void AddBitmap(const String& Key, TImage* Image);

 protected:
  void Dispose() override;
};

extern THashBitmaps* ButtonBitmapCache;

// The slide host's answer to a "Button: " name: the picture of the style's
// producer in Host, nil while that producer has no style loaded.
Ref<TImage> ResolveButtonResource(TButtonProducerHost* Host, const String& Name);

// Makes ButtonBitmapCache (200 buckets).
void InitButtonGenerator2();
