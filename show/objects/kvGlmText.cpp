// The text object (declared in kvGlmObjects4.h).
#include <cmath>
#include <cstring>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvStringUtils.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/colour/kvColorProfile.h"
#include "graphics/geometry/kvRectUtils.h"
#include "playerbase/NavBarSettings.h"
#include "show/images/ShadowGenerator2.h"
#include "show/objects/kvGlmObjects4.h"
#include "showdata/loader/kvGlmFileAccessor2.h"

// Stays null until other code sets it; SetupButtonCaption then leaves the caption white.
TButtonCaptionHook ButtonCaptionHook = nullptr;

namespace {

constexpr TFColor kWhite{255, 255, 255};
// The Scale group of the key frames.
constexpr int32_t kScaleGroup = 2;
// The most pixels a text picture may have along a side, and in all.
constexpr double kMaxTextSide = 30000;
// BuildTextImage halves the scale until both limits hold. A 400 × 100 text at scale 20 would need
// 8000 × 2000 = 16,000,000 pixels, so the scale drops to 10 and the picture takes 4,000,000.
constexpr double kMaxTextArea = 10000000;

// Compares the reported class name, so an object that reports another name does not match, even if
// it descends from ClassName. Null answers false.
bool IsExactly(TGlmObject* Obj, const char* ClassName) { return Obj && std::strcmp(Obj->ClassName(), ClassName) == 0; }

float RectWidth(const TFloatRect& R) { return R.Right - R.Left; }
float RectHeight(const TFloatRect& R) { return R.Bottom - R.Top; }

// Cuts towards zero, so the sign is kept: −2.25 gives −0.25, not 0.75.
double Frac(double X) { return X - std::trunc(X); }

// The text key of lines and parameters.
String TextKey(TStringList* Lines, const TTextParams& Params) {
  // The key carries the lines as well as the parameters. ApplyTextImage later reads both back out
  // of it with ParseTextImageKey.
  Ref<TStringList> escaped = EscapeTextMarkup(Lines);
  String key;
  BuildTextImageKey(key, escaped.Get(), Params);
  return key;
}

// Walks the whole subtree below Obj, Obj included, and clears the flag of each plain text it
// meets.
void ClearComments(TGlmObject* Obj) {
  if (IsExactly(Obj, "TGlmText")) static_cast<TGlmText*>(Obj)->IsComment = 0;
  for (int32_t i = 0; i < Obj->GetChildCount(); ++i) ClearComments(Obj->GetChild(i));
}

// The IPTC data sets of the macros, by name.
struct TIptcMacro {
  // The whole macro with its delimiters, as GetMacroValue compares it.
  const char16_t* Name;
  // The data set number within record 2.
  uint8_t Number;
  bool FirstValue;  // a repeatable data set: its first value
};
constexpr TIptcMacro kIptcMacros[] = {
    {u"<%MainImg.IPTC.DocumentTitle%>", 5, false},       {u"<%MainImg.IPTC.SpecialInstructions%>", 40, false},
    {u"<%MainImg.IPTC.AuthorByline%>", 80, true},        {u"<%MainImg.IPTC.AuthorTitle%>", 85, false},
    {u"<%MainImg.IPTC.City%>", 90, false},               {u"<%MainImg.IPTC.Sublocation%>", 92, false},
    {u"<%MainImg.IPTC.ProvinceState%>", 95, false},      {u"<%MainImg.IPTC.Country%>", 101, false},
    {u"<%MainImg.IPTC.OTR%>", 103, false},               {u"<%MainImg.IPTC.Headline%>", 105, false},
    {u"<%MainImg.IPTC.Credits%>", 110, false},           {u"<%MainImg.IPTC.Source%>", 115, false},
    {u"<%MainImg.IPTC.Copyright%>", 116, false},         {u"<%MainImg.IPTC.CaptionDescription%>", 120, false},
    {u"<%MainImg.IPTC.CaptionWriter%>", 122, true},
};

}  // namespace

// ---------------------------------------------------------------------------
// Life

void TGlmText::InitDefaults() {
  // 1-2.
  TGlmImage::InitDefaults();
  // The parser calls back into this object for macro values, so Dispose has to unhook the event
  // before it lets the parser go.
  MacroParser = New<TMTParser>();
  MacroParser->OnGetValue = TMTGetValueEvent::Of<&TGlmText::GetMacroValue>(this);
  TextSize = TFloatPoint{0, 0};
  Lines = New<TStringList>();
  ExpandedLines = New<TStringList>();
  SplitQuotedTextLines(DefaultText, Lines.Get());
  Exif = TExif::Create();
  Iptc = New<TIptcData>();
  // 3.
  TextState = 0;
  SetAntialiased(false);
  FontName = u"Arial";
  FontStyle = 0;
  // Stands for Center, by the order of the names in ReadProperties, and equals the fallback used
  // there.
  TextAlign = 1;
  LineSpacing = 0;
  // 4.
  if (IsButtonCaption()) {
    SetupButtonCaption();
  } else {
    TextColor = TextColorHover = TextColorClick = kWhite;
    SetShadowEnable(true);
  }
  IsComment = 0;
}

// Exif is a plain owned pointer and needs Free; the other members are references that are simply
// dropped. The base class goes last.
void TGlmText::Dispose() {
  Lines = nullptr;
  ExpandedLines = nullptr;
  if (MacroParser) MacroParser->OnGetValue = TMTGetValueEvent();
  MacroParser = nullptr;
  Free(Exif);
  Exif = nullptr;
  Iptc = nullptr;
  TextStore = nullptr;
  TGlmImage::Dispose();
}

// A caption is the first child of a button. This is worked out from the tree at each call, so
// moving the children around changes the answer.
bool TGlmText::IsButtonCaption() {
  return IsExactly(Parent, "TGlmButton") && Parent->GetChildCount() > 0 && Parent->GetChild(0) == this;
}

// A caption has no shadow and one colour for its three states. The hook receives the colour by
// reference and may replace the white.
void TGlmText::SetupButtonCaption() {
  TranspForClick = 1;
  SetShadowEnable(false);
  TFColor c = kWhite;
  if (ButtonCaptionHook) ButtonCaptionHook(Parent, this, c);
  SetTextColor(c);
  SetTextColorHover(c);
  SetTextColorClick(c);
  // The setters store only the raw colours, so the display colours have to be derived again
  // afterwards.
  ComputeDisplayColors();
}

// ---------------------------------------------------------------------------
// Reading

void TGlmText::ReadProperties(TGlmObjectProps* AProps, bool Reload) {
  TIniList* n = AProps->Node;
  TFColor c, hover, click;
  ReadItemRgb(c, FindItem(n, u"TextColor"), kWhite);
  SetTextColor(c);
  // Hover and click fall back to the colour just read, so a node with TextColor alone gives three
  // equal colours, the case UpdateTextParams draws straight into the picture.
  ReadItemRgb(hover, FindItem(n, u"TextColorHover"), c);
  SetTextColorHover(hover);
  ReadItemRgb(click, FindItem(n, u"TextColorClick"), c);
  SetTextColorClick(click);
  ComputeDisplayColors();
  TIniItem* font = FindItem(n, u"FontName");
  SetFontName(font ? GetString(font) : String(u"Arial"));
  SetFontStyle(ReadItemFontStyle(FindItem(n, u"FontStyle")));
  static const String aligns[] = {u"Left", u"Center", u"Right"};
  // The order of the names above fixes the stored number: Left 0, Center 1, Right 2.
  TextAlign = uint8_t(GetEnum(FindItem(n, u"TextAlign"), aligns, true, 1));
  SetLineSpacing(GetInteger(FindItem(n, u"LineSpacing"), 0));
  SetRasterize(GetBool(FindItem(n, u"Rasterize"), false));
  TIniItem* guid = FindItem(n, u"RasterizedGUID");
  RasterizedGUID = guid ? GetString(guid) : String();
  // A true value clears the flag of the other texts in the tree, so the last one loaded with it
  // keeps it.
  SetIsComment(GetBool(FindItem(n, u"IsComment"), false));
  TGlmImage::ReadProperties(AProps, Reload);
  // Repeated after the base class has read its properties, so that the flag ends up off whatever
  // was read.
  SetAntialiased(false);
}

// Derives the colours used for drawing from the stored ones. With colour management off they are
// plain copies.
void TGlmText::ComputeDisplayColors() {
  if (ColorManagementOff) {
    DisplayColor = TextColor;
    DisplayColorHover = TextColorHover;
    DisplayColorClick = TextColorClick;
    return;
  }
  TGlmSlideHost* host = GetSlideHost();
  TColorProfile* target = host ? host->TargetProfile : nullptr;
  TransformColor(target, DisplayColor, TextColor);
  // An equal colour reuses the result for TextColor, which is why DisplayColor must be converted
  // before this runs.
  auto convert = [&](TFColor& Display, const TFColor& Color) {
    if (SameFColor(Color, TextColor))
      Display = DisplayColor;
    else
      TransformColor(target, Display, Color);
  };
  convert(DisplayColorHover, TextColorHover);
  convert(DisplayColorClick, TextColorClick);
}

void TGlmText::Load(TGlmObjectProps* AProps, bool Reload) {
  // 1.
  TIniItem* item = FindItem(AProps->Node, u"Text");
  const TByteString raw = item ? GetBytes(item) : TByteString();
  // RawText holds the bytes of the last build. If they are unchanged, the old picture stays and
  // can be drawn until the new one is ready.
  if (!(raw == RawText)) Image = nullptr;
  // 2.
  TextSize = TFloatPoint{0, 0};
  Lines->Clear();
  String decoded;
  DecodeIniValue(decoded, raw);
  SplitQuotedTextLines(decoded, Lines.Get());
  // 3.
  if (IsButtonCaption())
    while (Lines->GetCount() > 1) Lines->Delete(Lines->GetCount() - 1);
  // 4.
  bool empty = true;
  for (int32_t i = 0; i < Lines->GetCount() && empty; ++i) empty = Lines->GetString(i).empty();
  // Remembered here because the lines are replaced by a single space next, after which the
  // emptiness could no longer be seen. A list without lines counts as empty too.
  AllLinesEmpty = empty;
  if (empty) {
    Lines->Clear();
    // Keeps one line in the list, so that the layout and the line count do not start from nothing.
    Lines->Add(u" ");
  }
  // 5.
  TextDirty = 1;
  // Raised with TextDirty even when the bytes are the same, so a reload goes through the text
  // build again.
  ContentChanged() = true;
  ReadProperties(AProps, Reload);
}

// ---------------------------------------------------------------------------
// Setters

namespace {

// Stores Value; answers whether it differed.
template <class T>
bool Assign(T& Field, const T& Value) {
  if (Field == Value) return false;
  Field = Value;
  return true;
}

}  // namespace

// Needs no dirty flag: ParamsUnchanged notices the new font by comparing it with the parameters of
// the last build. Style and alignment work the same way.
void TGlmText::SetFontName(const String& Value) {
  if (Assign(FontName, Value)) ContentChanged() = true;
}

void TGlmText::SetFontStyle(uint8_t Value) {
  if (Assign(FontStyle, Value)) ContentChanged() = true;
}

void TGlmText::SetTextAlign(uint8_t Value) {
  if (Assign(TextAlign, Value)) ContentChanged() = true;
}

void TGlmText::SetLineSpacing(int32_t Value) {
  if (!Assign(LineSpacing, Value)) return;
  ContentChanged() = true;
  // Unlike a change of font, this drops the picture at once, so nothing is drawn with the old
  // spacing.
  Image = nullptr;
}

void TGlmText::SetRasterize(bool Value) {
  // The two modes take their picture from different places, a text layout or the file ImageName,
  // so the old one cannot be kept. The cast gives Assign the same type on both sides.
  if (!Assign(Rasterize, uint8_t(Value))) return;
  ContentChanged() = true;
  Image = nullptr;
}

// Stores a state colour and asks for a new picture only if the picture depends on it. Three equal
// colours are drawn into the picture; otherwise it is white and tinted in DrawContent. From red,
// red, red, a blue hover forces a rebuild; a green click after that changes just the tint.
void TGlmText::SetStateColor(TFColor& Field, const TFColor& Value) {
  if (SameFColor(Field, Value)) return;
  auto allEqual = [this] {
    return SameFColor(TextColor, TextColorHover) && SameFColor(TextColor, TextColorClick);
  };
  // Has to be taken before the field changes, because the step from equal to different colours
  // needs a rebuild too.
  const bool before = allEqual();
  Field = Value;
  if (!before && !allEqual()) return;
  // ParamsUnchanged does not compare colours, so this flag is what brings the rebuild about.
  TextDirty = 1;
  ContentChanged() = true;
}

void TGlmText::SetTextColor(const TFColor& Value) { SetStateColor(TextColor, Value); }
void TGlmText::SetTextColorHover(const TFColor& Value) { SetStateColor(TextColorHover, Value); }
void TGlmText::SetTextColorClick(const TFColor& Value) { SetStateColor(TextColorClick, Value); }

// Raises the layout flag and not the content flag: a new state picks another tint and leaves the
// picture alone.
void TGlmText::SetState(uint8_t Value) {
  TextState = Value;
  LayoutChanged() = true;
}

// Keeps at most one comment text in the tree by clearing the flag from the root down.
void TGlmText::SetIsComment(bool Value) {
  if (Value) {
    TGlmObject* root = this;
    while (root->Parent) root = root->Parent;
    ClearComments(root);
  }
  // Must follow the walk, which also clears the flag of this object.
  IsComment = Value;
}

// Forces a rebuild when no field has changed, for instance to expand macros again whose values may
// be different now.
void TGlmText::Invalidate() {
  TextDirty = 1;
  ContentChanged() = true;
}

TFColor TGlmText::GetDisplayStateColor() const {
  switch (TextState) {
    case 1:
      return DisplayColorHover;
    case 2:
      return DisplayColorClick;
    default:
      return DisplayColor;
  }
}

float TGlmText::GetContentOpacity() {
  // Both opacities are percentages, hence the division: a button at 50 and a caption at 80 give
  // 40.
  if (IsButtonCaption()) return Parent->TGlmObject::GetOpacity() * TGlmObject::GetOpacity() / 100;
  return TGlmImage::GetContentOpacity();
}

void TGlmText::Evaluate(double T, bool WithChildren) {
  // Kept for ApplyTextImage, which evaluates the properties again at this time after it has
  // changed key frames.
  LastTime = T;
  TGlmImage::Evaluate(T, WithChildren);
}

// ---------------------------------------------------------------------------
// The text picture

void TGlmText::UpdateTextParams() {
  // Starting from the defaults also resets Scale, Position and Factor, which BuildTextImage fills
  // in later.
  TextParams = DefaultTextParams;
  TextParams.Face = FontName;
  TextParams.Style = FontStyle;
  TextParams.Alignment = TextAlign;
  TextParams.LineSpacing = LineSpacing;
  if (SameFColor(TextColor, TextColorHover) && SameFColor(TextColor, TextColorClick)) {
    const TFColor c = TextState == 1 ? TextColorHover : TextState == 2 ? TextColorClick : TextColor;
    TextParams.Color = TFColorA{c.B, c.G, c.R, 255};
  } else {
    // White lets the tint in DrawContent supply the colour of each state from one picture.
    TextParams.Color = TFColorA{255, 255, 255, 255};
  }
  ExpandMacros();
}

void TGlmText::ExpandMacros() {
  ExpandedLines->Clear();
  // Lines keeps the macros, and the expanded copy is what gets laid out. Each line is parsed
  // alone, so a macro cannot run over a line break.
  for (int32_t i = 0; i < Lines->GetCount(); ++i) ExpandedLines->Add(MacroParser->Parse(Lines->GetString(i)));
}

// Finds the size of the text at its base scale. False means that the layout is still being made
// elsewhere and that Measured was not set.
bool TGlmText::MeasureText(TFloatPoint& Measured) {
  // 1-2.
  UpdateTextParams();
  // At this point the parameters hold the default scale and position, so the key follows the words
  // and the look but not the size. A resized text therefore reuses its TextStore.
  const String key = TextKey(ExpandedLines.Get(), TextParams);
  // 3.
  if (!TextStore || TextStore->Params.Name != key) {
    TGlmSlideHost* host = GetSlideHost();
    TFileAccessor* accessor = host ? host->Accessor : nullptr;
    Ref<TImage> laidOut;
    // Vectorising a long text takes seconds: a thread that hands picture
    // work off has it laid out on a job, as the text's picture is made.
    if (PictureWorkHandedOff() && accessor) {
      if (!OpenPicture(accessor, key, laidOut, "text layout")) return false;
    }
    if (auto* store = laidOut ? dynamic_cast<TTextBitmapStore*>(laidOut->Store) : nullptr) {
      TextStore = Ref<TTextBitmapStore>(store);
    } else {
      Ref<TVectorText> text;
      TTextParams params;
      // Reached when no text store came from a job; the layout is then made right here on the
      // calling thread.
      const TPoint size = PrepareTextImage(key, accessor, text, params);
      TextStore = TTextBitmapStore::Create(key, size, pfA8R8G8B8, TLevelProcFactory(), text.Get(), params);
    }
  }
  // 4. The store's size has a 1-pixel margin on each side.
  const TFloatPoint s = TextStore->GetTextSize();
  // A store of 102 × 32 gives a text of 100 × 30.
  Measured = TFloatPoint{s.X - 2, s.Y - 2};
  return true;
}

// The picture is made for the largest size the object reaches, so the largest scale over the key
// frames counts. Absolute values are used because a negative scale needs as many pixels. Without a
// scale the result is 0.
float TGlmText::MaxKeyFrameScale(TGlmObject* Obj) const {
  float m = 0;
  const TGlmKeyFrameList& list = Obj->Props->KeyFrames;
  for (int32_t i = 0; i < list.Count; ++i) {
    TGlmKeyFrame* kf = list[i];
    if (!kf || !kf->Carries(kScaleGroup)) continue;
    float v = 0;
    if (kf->GetValue(ap_ScaleX, v)) m = std::max(m, std::fabs(v));
    if (kf->GetValue(ap_ScaleY, v)) m = std::max(m, std::fabs(v));
  }
  return m;
}

void TGlmText::BuildTextImage() {
  // 1.
  TGlmSlide* slide = GetSlide();
  // The scale below needs the DisplaySize of the parent. While the slide is measuring, the call is
  // skipped so that it does not start again from within.
  if (slide && !slide->Measuring) slide->PrepareDisplaySizes(false);
  // 2-3. A text laid out on a job is built once it is; the picture before
  // is drawn until then.
  TFloatPoint measured;
  if (!MeasureText(measured)) return;
  const bool caption = IsButtonCaption();
  // Tells how much taller the text became, and must be taken before TextSize is overwritten. A
  // height going from 30 to 60 gives 2. After Load the old height is 0, so the ratio is 1 and the
  // key frames stay as they are.
  const double ratio = TextSize.Y <= 0 || caption ? 1.0 : double(measured.Y) / TextSize.Y;
  TextSize = measured;
  // 4-5.
  const double w = TextSize.X, h = TextSize.Y;
  double s;
  if (caption) {
    const double ph = Parent->Parent ? Parent->Parent->DisplaySize.Y : 0;
    // Two percentages are multiplied, hence 10000. A caption at 50 in a button at 40, with a
    // display height of 1080 above it, needs 216 pixels; at a text height of 30 the scale is 7.2.
    s = double(GetScaleY()) * MaxKeyFrameScale(Parent) * ph / 10000 / h;
  } else {
    const double ph = Parent ? Parent->DisplaySize.Y : 0;
    // A scale of 20 in a parent 1000 high needs 200 pixels; a text height of 50 then gives 4.
    s = double(MaxKeyFrameScale(this)) * ph / 100 / h;
  }
  // A text without height has no scale to find.
  if (!std::isfinite(s)) s = 0;
  // 6.
  while (s * h > kMaxTextSide || s * w > kMaxTextSide || s * s * w * h > kMaxTextArea) s /= 2;
  // 7.
  RasterScale = float(s);
  TextParams.Scale = s;
  TextParams.Position = ComputeSubPixelOffset();
  // Travels inside the key, so ApplyTextImage gets the factor that belongs to the picture it
  // receives.
  TextParams.Factor = ratio;
  // 8.
  const String key = TextKey(ExpandedLines.Get(), TextParams);
  // 9.
  RawText = GetBytes(Props->ForceItem(u"Text"));
  // 10. The picture made off this thread is taken once made.
  TGlmSlideHost* host = GetSlideHost();
  if (!host || !host->Accessor) {
    ImageChanged = 1;
    return;
  }
  Ref<TImage> picture;
  // Not made yet: the old picture stays, and ResolveImage comes back here while Opening is set.
  if (!OpenPicture(host->Accessor, key, picture)) return;
  ImageChanged = 1;
  ApplyTextImage(picture.Get(), key);
}

TFloatPoint TGlmText::ComputeSubPixelOffset() {
  // 1.
  if (!(RectWidth(TextBounds) > 0 && RectHeight(TextBounds) > 0) && TextStore) {
    // Without usable bounds, as before the first picture, they are taken from the layout, and the
    // transform is brought up to date with them.
    TextStore->GetTextBounds(TextBounds, RasterScale);
    UpdateTextGeometry();
  }
  // 2.
  const double w = std::nearbyint(RectWidth(TextBounds)), h = std::nearbyint(RectHeight(TextBounds));
  const double cx = GetParam(ap_CenterX), cy = GetParam(ap_CenterY);
  // 3-4.
  const double x = -(cx * 0.005 + 0.5) * w + TextBounds.Left;
  const double y = -(cy * 0.005 + 0.5) * h + TextBounds.Top;
  // Only the part below a whole pixel is kept. With an origin at 300, a width of 101, a centre of
  // 0 and a left bound of 0, x is −50.5 and the offset is 0.5.
  return TFloatPoint{float(Frac(Transform.Origin.X - x)), float(Frac(Transform.Origin.Y - y))};
}

void TGlmText::ApplyTextImage(TImage* Picture, const String& Key) {
  // 1.
  Ref<TStringList> lines = New<TStringList>();
  TTextParams p = DefaultTextParams;
  // Phase and factor come from the key and not from TextParams, because they must match the
  // picture at hand.
  ParseTextImageKey(Key, lines.Get(), p);
  Phase = p.Position;
  // 2.
  auto* store = Picture ? dynamic_cast<TTextBitmapStore*>(Picture->Store) : nullptr;
  // Without a text store nothing is touched, and the previous picture and geometry stay valid
  // together.
  if (!store) return;
  store->GetTextBounds(TextBounds, 0);
  LineHeight = float(store->GetLineHeight());
  // 3-4.
  Image = Ref<TImage>(Picture);
  ImageSize = Picture->Params.Size;
  Size = TFloatPoint{RectWidth(TextBounds), RectHeight(TextBounds)};
  BitmapOffset = TFloatPoint{TextBounds.Left + 1, TextBounds.Top + 1};
  // 5. A text that grew by a line keeps the size of its letters.
  const TGlmKeyFrameList& list = Props->KeyFrames;
  for (int32_t i = 0; i < list.Count; ++i) {
    TGlmKeyFrame* kf = list[i];
    if (!kf || !kf->Carries(kScaleGroup)) continue;
    for (int32_t param : {int32_t(ap_ScaleX), int32_t(ap_ScaleY)}) {
      float v = 0;
      // Writes into the key frames themselves, so the factor must be 1 whenever the text height
      // did not change. With a factor of 2 a scale of 10 becomes 20.
      if (kf->GetValue(param, v)) kf->SetValue(param, float(v * p.Factor));
    }
  }
  // Brings the current scale up to date with the changed key frames before UpdateTextGeometry
  // reads it.
  if (TGlmSlide* slide = GetSlide()) Props->Evaluate(LastTime - slide->Start, false);
  // 6.
  if (!IsButtonCaption()) {
    const TFloatPoint ps = GetParentSize();
    // Compares the shapes: a text of 400 × 100 has a ratio of 4, more than the 1.78 of a 1600 ×
    // 900 parent, and gets mode 2. Zero heights are kept out of the divisions.
    if (Size.Y != 0 && ps.Y != 0) FitMode = Size.X / Size.Y <= ps.X / ps.Y ? 1 : 2;
  }
  // 7.
  UpdateTextGeometry();
}

// Compares with the parameters of the last build. Changes to colours, lines or macro values are
// not compared and have to arrive through TextDirty.
bool TGlmText::ParamsUnchanged() const {
  return FontStyle == TextParams.Style && TextAlign == TextParams.Alignment &&
         LineSpacing == TextParams.LineSpacing && FontName == TextParams.Face && !TextDirty;
}

void TGlmText::ResolveImage() {
  if (!Rasterize) {
    if (Image && ParamsUnchanged() && !Opening) return;
    BuildTextImage();
    TextDirty = 0;
    return;
  }
  if (Image) return;
  TGlmSlideHost* host = GetSlideHost();
  if (!host || !host->Accessor || !OpenPicture(host->Accessor, ImageName, Image) || !Image) return;
  const TPoint ps = Image->Params.Size;
  ImageSize = ps;
  ContentRect = TFloatRect{0, 0, float(ps.X), float(ps.Y)};
  // The picture sets the size only if none is known yet.
  if (Size.X == 0 && Size.Y == 0) Size = TFloatPoint{float(ps.X), float(ps.Y)};
  PreviousImage = nullptr;
  ImageChanged = 1;
  const double n = Lines->GetCount();
  // Each gap adds LineSpacing / 200 of a line. Three lines at a spacing of 50 count as 3.5, so a
  // picture 350 high has lines of 100.
  const double lines = n + (n - 1) * LineSpacing / 200;
  LineHeight = lines > 0 ? float(ps.Y / lines) : float(ps.Y);
}

// ---------------------------------------------------------------------------
// Geometry, hit test, drawing

void TGlmText::UpdateGeometry(bool WithChildren) {
  if (Rasterize) {
    TGlmImage::UpdateGeometry(WithChildren);
    return;
  }
  if (TGlmSlide* slide = GetSlide(); slide && slide->Measuring) return;
  RetryRefusedPicture();
  // Comes before the shadow and the geometry, since it may replace the picture and the bounds they
  // work with.
  ResolveImage();
  UpdateShadow();
  UpdateTextGeometry();
}

void TGlmText::UpdateTextGeometry() {
  // 1-2.
  const TFloatPoint ps = GetParentSize();
  const double sy = GetScaleY(), sx = GetScaleX();
  const double wanted = sy / 100 * ps.Y;
  ScaleFactorY = wanted / RectHeight(TextBounds);
  // The horizontal factor follows the vertical one in the ratio of the two scales: 30 and 20 with
  // a vertical factor of 2 give 3. The other branch avoids dividing by a scale near zero.
  ScaleFactorX = std::fabs(sy) >= 0.0001 ? sx * ScaleFactorY / sy : sx * ScaleFactorY * 0.0001;
  // 3. The frame as every object builds it, without the content rectangle.
  const TPlaneTransform3 oldTransform = RebuildTransform();
  const TFloatPoint oldOffset = CornerOffset;
  // A centre of 0 puts the origin in the middle of the text, −100 at its left or top edge and 100
  // at the opposite one.
  CornerOffset = TFloatPoint{float(-(0.5 + GetParam(ap_CenterX) / 200.0) * Size.X),
                             float(-(0.5 + GetParam(ap_CenterY) / 200.0) * Size.Y)};
  UpdateHidden();
  // A flag that is already up stays up; otherwise it follows from a comparison with the frame
  // before.
  if (!LayoutChanged()) LayoutChanged() = FrameChangedSince(oldTransform, oldOffset);
}

bool TGlmText::PointToLocal(const TFloatPoint& Point, float& X, float& Y) {
  if (!TGlmImage::PointToLocal(Point, X, Y)) return false;
  if (Rasterize || !Image) return true;
  auto* list = TBitmapStore::FindTag<TRectListWrapper>(Image->Store);
  if (!list) return true;
  // The rectangles count from the corner of the text, so that corner is subtracted first. A point
  // between them is a miss, although it lies inside the frame.
  return RectListContains(list->List, int32_t(std::nearbyint(X - CornerOffset.X)),
                          int32_t(std::nearbyint(Y - CornerOffset.Y)));
}

void TGlmText::DrawContent(T3DDrawer* Drawer) {
  ShowLoadErrorIfRefused();
  const float opacity = TGlmObject::GetOpacity();
  if (!Image || opacity == 0) return;
  // 1.
  const TFloatPoint place{-CornerOffset.X + BitmapOffset.X + Phase.X, -CornerOffset.Y + BitmapOffset.Y + Phase.Y};
  // 2.
  if (ShadowEnable && Shadow) {
    // Ties the shadow distance to the letters and not to the whole text: a line height of 40.2
    // gives 121.
    Shadow->DistanceScale = float(std::nearbyint(double(LineHeight) * 3));
    Shadow->Params.Shadow3D = Shadow3D;
    // Drawn before the text so that it lies beneath, at the same place and along the same axes.
    Shadow->Draw(Drawer, Transform.Origin, place, Transform.AxisU, Transform.AxisV, ShadowDistance,
                 float(ShadowAngle), opacity * ShadowOpacity / 100, ShadowDisplayColor);
  }
  // 3-4.
  TImageDrawParams p;
  GetDrawParams(p, Drawer);
  p.TintColour = GetDisplayStateColor();
  p.SourceRect = ContentRect;
  Drawer->DrawImage(Image.Get(), Transform.Origin, place, Transform.AxisU, Transform.AxisV, p);
}

// ---------------------------------------------------------------------------
// Macros

void TGlmText::GetMacroValue(TMTParser* /*Sender*/, const String& Macro, String& Value) {
  // Each early return below leaves the value empty, so an unknown macro or missing data yields no
  // text.
  Value.clear();
  // 1.
  if (Macro == u"<%SlideIndex%>") {
    TGlmSlide* slide = GetSlide();
    // People count from 1; the slide before the show has index −1 and gives 0.
    Value = IntToStr(slide ? std::max(slide->Index + 1, 0) : 0);
    return;
  }
  if (Macro == u"<%SlidesCount%>") {
    TGlmSlideHost* host = GetSlideHost();
    Value = IntToStr(host ? host->SlidesCount : 0);
    return;
  }
  // 2.
  if (!Macro.starts_with(u"<%MainImg.") || !FindMainImageHook) return;
  TGlmSlide* slide = GetSlide();
  if (!slide) return;
  String fileName;
  TPoint pixels{0, 0};
  TGlmObject* main = FindMainImageHook(slide, fileName, pixels);
  if (!main) return;
  // 3.
  if (Macro == u"<%MainImg.PathNameExt%>") {
    Value = fileName;
    return;
  }
  if (Macro == u"<%MainImg.Width%>" || Macro == u"<%MainImg.Height%>") {
    Value = IntToStr(Macro == u"<%MainImg.Width%>" ? pixels.X : pixels.Y);
    return;
  }
  // 4.
  const TIptcMacro* iptc = nullptr;
  for (const TIptcMacro& m : kIptcMacros)
    if (Macro == m.Name) iptc = &m;
  const bool exif = Macro == u"<%MainImg.Exif.Comment%>" || Macro == u"<%MainImg.Exif.Description%>" ||
                    Macro == u"<%MainImg.Exif.Date%>" || Macro == u"<%MainImg.Exif.Time%>";
  // Sorts out unknown macros before any file is opened. Picture data is read only from a plain
  // image object.
  if ((!exif && !iptc) || !IsExactly(main, "TGlmImage")) return;
  TGlmSlideHost* host = GetSlideHost();
  if (!host || !host->Accessor) return;
  // 4.1-4.2. Every occurrence reads the file again.
  try {
    Ref<TStream> stream = host->Accessor->OpenFile(fileName);
    if (!stream) return;
    Exif->ReadFromStream(stream.Get());
    // Exif has moved the stream on, so it goes back to the start for Iptc.
    stream->SetPosition(0);
    Iptc->LoadFromStream(stream.Get());
  } catch (const TCommonException&) {
    return;
  }
  // 4.3.
  for (const String* s : {&Exif->DateTimeOriginal, &Exif->DateTimeDigitized, &Exif->DateTime})
    if (Value.empty()) Value = *s;
  // 4.4.
  if (Macro == u"<%MainImg.Exif.Comment%>") {
    // This and the branches below overwrite the date set above, which therefore remains only for
    // the Exif date and time macros.
    Value = TrimSpaces(Exif->UserComment);
  } else if (Macro == u"<%MainImg.Exif.Description%>") {
    Value = TrimSpaces(Exif->ImageDescription);
  } else if (iptc && !iptc->FirstValue) {
    Value = TrimSpaces(Iptc->Text(2, iptc->Number));
  } else if (iptc) {
    const std::vector<String> values = Iptc->Values(2, iptc->Number);
    // Takes the first of several entries and trims only its end; characters up to the space,
    // control characters included, are cut.
    Value = values.empty() ? String() : values.front();
    while (!Value.empty() && Value.back() <= u' ') Value.pop_back();
  }
}
