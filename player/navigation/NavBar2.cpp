/*
 * Draws a bar of buttons from a skin: a grid of textured cells, one of them sized to hold the
 * buttons, composed into a single picture with transparency. Load reads the grid and the offered
 * button names; SetButtons, which has to follow it, reads the chosen buttons, lays everything out
 * and draws. After that the pointer methods and SetTime mark changed areas in DirtyRect, and
 * Redraw composes that area again and reports it through OnChanged. Skin pictures come through
 * OnLoadBitmap, and one that is not there yet leaves its place empty.
 */
#include "player/navigation/NavBar2.h"

#include <algorithm>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvByteStringLists.h"
#include "foundation/strings/kxStringUtils.h"
#include "graphics/bitmaps/SysBitmapUtils.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/pictures/kxLoadCallBack.h"
#include "playerbase/HslColors.h"

namespace {

// The order counts: ReadObject stores a name's place plus 1 as ActionType, so home is 1 and exit
// 7, and it loops over exactly these seven.
const char16_t* const kKnownNames[] = {u"home", u"backward", u"forward", u"pause", u"print", u"help", u"exit"};

bool RectsMeet(const TRect& A, const TRect& B) {
  return std::max(A.Left, B.Left) < std::min(A.Right, B.Right) && std::max(A.Top, B.Top) < std::min(A.Bottom, B.Bottom);
}

int32_t Clamp32(int64_t V) { return int32_t(std::clamp<int64_t>(V, INT32_MIN, INT32_MAX)); }

// A part read by the structured text's integer rule; Default when it is no
// number.
int32_t PartToInt(const String& Part, int32_t Default) {
  TCommaList L;
  L.InitWide(Part, ',');
  if (L.Count() != 1) return Default;
  return L.GetInt(0, Default);
}

// Trims blanks (character 32) at both ends.
String TrimBlanks(const String& S) {
  size_t B = 0, E = S.size();
  while (B < E && S[B] == u' ') ++B;
  while (E > B && S[E - 1] == u' ') --E;
  return S.substr(B, E - B);
}

TIniItem* Key(TIniFile* Ini, const String& Section, const char16_t* Name) {
  return FindItem(Ini->FindSection(Section), Name);
}

// The value of a key, or Default when the key is missing.
String TextOr(TIniFile* Ini, const String& Section, const char16_t* Name, const String& Default) {
  // Default stands in for a missing key only; a key that is present but empty keeps its empty
  // value, so a skin can leave out the picture of a single state.
  TIniItem* I = Key(Ini, Section, Name);
  return I ? GetString(I) : Default;
}

[[noreturn]] void RefuseSkin(const String& Message) { KvAssertFail(Message); }

}  // namespace

// ---------------------------------------------------------------------------
// List values

void SplitSkinList(const String& Text, std::vector<String>& Parts) {
  Parts.clear();
  // Empty text gives no parts, while 1,,2 gives three with an empty one in the middle. Quotes stay
  // in the part and a comma between them does not split: "a,b",c gives two. The loop runs one step
  // past the end to store the last part.
  if (Text.empty()) return;
  bool Quoted = false;
  size_t Start = 0;
  for (size_t I = 0; I <= Text.size(); ++I) {
    if (I == Text.size() || (Text[I] == u',' && !Quoted)) {
      Parts.push_back(TrimBlanks(Text.substr(Start, I - Start)));
      Start = I + 1;
    } else if (Text[I] == u'"') {
      Quoted = !Quoted;
    }
  }
}

TRect ParseSkinBounds(const String& Text) {
  // The values are left, top, width and height: 10,20,30,40 gives the rectangle 10, 20, 40, 60. A
  // part that is no number counts as 0, but empty text has no parts and is refused, so each button
  // needs its normal bounds.
  std::vector<String> Parts;
  SplitSkinList(Text, Parts);
  if (Parts.size() != 4)
    KvAssertFail(u"Bounds should contains 4 values. For example: BtnTextureNormalBounds=0,0,20,20. But GLM found only " +
                 IntToStr(int32_t(Parts.size())) + u" values.");
  const int32_t X = PartToInt(Parts[0], 0), Y = PartToInt(Parts[1], 0);
  const int32_t W = PartToInt(Parts[2], 0), H = PartToInt(Parts[3], 0);
  return TRect{X, Y, Clamp32(int64_t(X) + W), Clamp32(int64_t(Y) + H)};
}

// ---------------------------------------------------------------------------
// Picture cache

TSysBitmap* TBmpCacheItem::GetBitmap(TRect& Rect, bool Gray, bool Disabled) {
  // Rect goes in as an area of the source and comes out as the same area within the bitmap
  // returned: unchanged for the source itself, moved to the corner for a grey cut-out, so 40, 0,
  // 60, 20 becomes 0, 0, 20, 20. It stays as given when nothing is returned.
  if (!Source) return nullptr;
  if (!Gray && !Disabled) return Source.Get();
  const String K = IntToStr(Rect.Left) + u"," + IntToStr(Rect.Top) + u"," + IntToStr(Rect.Right) + u"," +
                   IntToStr(Rect.Bottom) + (Gray ? u",G" : u",-") + (Disabled ? u"D" : u"-");
  const int64_t W = int64_t(Rect.Right) - Rect.Left, H = int64_t(Rect.Bottom) - Rect.Top;
  auto It = Derived.find(K);
  if (It == Derived.end()) {
    Ref<TSysBitmap> B;
    if (PictureSizeAllowed(W, H)) {
      B = CreateChargedBitmap(TPoint{int32_t(W), int32_t(H)}, pfA8R8G8B8, DerivedCharge);
      if (B) {
        B->FillRect(TRect{0, 0, int32_t(W), int32_t(H)}, TFColorA{0, 0, 0, 0});
        B->CopyRect(TRect{0, 0, int32_t(W), int32_t(H)}, Source.Get(), TPoint{Rect.Left, Rect.Top}, 0);
        if (Gray) MakeGrayBitmap(B.Get());
        if (Disabled) MakeGrayDisabledBitmap(B.Get());
      }
    }
    // A cut-out that could not be made is stored as nil, so it is not tried again while this cache
    // item lives.
    It = Derived.emplace(K, B).first;
  }
  if (!It->second) return nullptr;
  Rect = TRect{0, 0, int32_t(W), int32_t(H)};
  return It->second.Get();
}

TBmpCacheItem* TBmpCache::GetItem(const String& FileName, const TRect& Used) {
  Ref<TBmpCacheItem>& Item = Items[LowerCaseOf(FileName)];
  if (!Item) Item = New<TBmpCacheItem>();
  // An item without a picture asks again on the next call; that way the faces after the first
  // still pass on their Used rectangles while the picture is being made.
  if (Item->Source) return Item.Get();
  KvAssert(Owner && Owner->OnLoadBitmap.Assigned());
  TSysBitmap* Picture = nullptr;
  Owner->OnLoadBitmap(Owner, Owner->BasePath + FileName, Used, Picture);
  // The handler hands over a reference with the picture, and Adopt takes it without adding
  // another.
  Ref<TSysBitmap> P = Ref<TSysBitmap>::Adopt(Picture);
  if (P && P->PixelFormat != pfA8R8G8B8) {
    Ref<TBitmap> C = ConvertBitmap(P.Get(), pfA8R8G8B8, TSysBitmap::Class(), TLoadCallBack());
    P = Ref<TSysBitmap>(dynamic_cast<TSysBitmap*>(C.Get()));
  }
  Item->Source = P;
  return Item.Get();
}

// ---------------------------------------------------------------------------
// Cells and objects

TNavCell* TNavCells::GetCell(int32_t Col, int32_t Row) {
  if (!Owner) return nullptr;
  const int32_t Cols = Owner->ColsCount, Rows = Owner->RowsCount;
  // Columns and rows count from 1 and the slots run row by row: in a grid of 3 columns, column 2
  // of row 2 is slot 1 * 3 + 1 = 4. Outside the grid the answer is nil, which tells Layout that
  // there is no cell for the buttons.
  if (Col < 1 || Col > Cols || Row < 1 || Row > Rows) return nullptr;
  const size_t N = size_t(int64_t(Cols) * Rows);
  if (Items.size() < N) Items.resize(N);
  Ref<TNavCell>& Slot = Items[size_t(int64_t(Row - 1) * Cols + (Col - 1))];
  if (!Slot) Slot = New<TNavCell>();
  return Slot.Get();
}

TRect TNavObject::BoundsRect() const {
  return TRect{Left, Top, Clamp32(int64_t(Left) + Width), Clamp32(int64_t(Top) + Height)};
}

bool TNavObject::Contains(int32_t X, int32_t Y) const {
  return X >= Left && int64_t(X) < int64_t(Left) + Width && Y >= Top && int64_t(Y) < int64_t(Top) + Height;
}

void TNavObject::SetState(uint8_t Value) {
  // An unchanged state marks nothing, so a pointer moving within one button causes no drawing.
  if (Value == State) return;
  TRect R = BoundsRect();
  // A pressed button is drawn ShiftPressed further right and down, so the area grows by it both on
  // entering and on leaving that state: a 40 x 40 button at 10, 10 with a shift of 2 marks 10 to
  // 52.
  if (State == nsPressed || Value == nsPressed) {
    R.Right = Clamp32(int64_t(R.Right) + ShiftPressed);
    R.Bottom = Clamp32(int64_t(R.Bottom) + ShiftPressed);
  }
  State = Value;
  if (Owner && Owner->Owner) Owner->Owner->InvalidateRect(R);
}

TNavObject* TNavObjects::GetObject(int32_t Index) {
  if (Index < 0 || Index >= Count) return nullptr;
  if (Items.size() < size_t(Count)) Items.resize(size_t(Count));
  Ref<TNavObject>& Slot = Items[size_t(Index)];
  if (!Slot) {
    Slot = New<TNavObject>();
    Slot->Owner = this;
  }
  return Slot.Get();
}

// ---------------------------------------------------------------------------
// The bar

TNavBar::TNavBar() {
  ButtonNames = New<TStringList>().Detach();
  BmpCache = New<TBmpCache>();
  BmpCache->Owner = this;
  Cells = New<TNavCells>();
  Cells->Owner = this;
  Objects = New<TNavObjects>();
  Objects->Owner = this;
  KnownNames = New<TStringList>();
  for (const char16_t* N : kKnownNames) KnownNames->Add(N);
}

void TNavBar::Dispose() {
  // The objects and cells point into the cache: they go first.
  if (Objects) Objects->Items.clear();
  Objects = nullptr;
  if (Cells) Cells->Items.clear();
  Cells = nullptr;
  BmpCache = nullptr;
  KnownNames = nullptr;
  Ini = nullptr;
  TCustomNavBar::Dispose();
}

void TNavBar::Load(TIniFile* AIni, const String& ABasePath) {
  Ini = Ref<TIniFile>(AIni);
  BasePath = ABasePath;
  // Stays false until the end: after a refused skin, SetButtons and Redraw then leave the
  // half-read grid alone.
  Loaded = false;
  DefLoadCallBack(0.0f);
  TIniFile* I = Ini.Get();

  // The offered buttons, in the order of their sections.
  ButtonNames->Clear();
  TSectionList* Sections = I->Sections.Get();
  for (int32_t K = 0; K < GetCount(Sections); ++K) {
    TIniSection* S = GetSection(Sections, K);
    const String Name = TrimBlanks(S ? S->GetName() : String());
    // The prefix counts in any letter case: Action-home offers home. A section whose name is not
    // among the known ones is passed over and gets no button index.
    if (Name.size() < 7 || UpperCaseOf(Name.substr(0, 7)) != u"ACTION-") continue;
    const String Rest = Name.substr(7);
    if (KnownNames->IndexOf(Rest) >= 0) ButtonNames->Add(Rest);
  }

  DefaultScale = float(GetFloat(Key(I, u"Common", u"RecommendedScale"), 8.0));
  const int32_t Cols = GetInteger(Key(I, u"Common", u"ColsCount"), 0);
  const int32_t Rows = GetInteger(Key(I, u"Common", u"RowsCount"), 0);
  // The signs are tested apart, since -2 x -3 has a positive product, and the product is made in
  // 64 bits, as 100000 x 100000 does not fit 32. A grid of 0 is let through; Layout and Redraw
  // handle it.
  if (Cols < 0 || Rows < 0 || int64_t(Cols) * Rows > kMaxNavGridCells)
    RefuseSkin(u"Incorrect grid size " + IntToStr(Cols) + u"x" + IntToStr(Rows) + u" in [Common]");
  ColsCount = Cols;
  RowsCount = Rows;
  Cells->Items.clear();
  const String CO = u"CellWithObjects";
  LeftOffset = GetInteger(Key(I, CO, u"LeftOffset"), 0);
  TopOffset = GetInteger(Key(I, CO, u"TopOffset"), 0);
  RightOffset = GetInteger(Key(I, CO, u"RightOffset"), 0);
  BottomOffset = GetInteger(Key(I, CO, u"BottomOffset"), 0);
  std::vector<String> Parts;
  SplitSkinList(GetString(Key(I, CO, u"Cell")), Parts);
  // The key is required, but a cell outside the grid is not refused: Layout then places the
  // buttons from the corner.
  if (Parts.size() != 2) KvAssertFail(u"Incorrect number of parameters in field \"Cell\"");
  ObjectsCellCol = PartToInt(Parts[0], 1);
  ObjectsCellRow = PartToInt(Parts[1], 1);

  DefLoadCallBack(0.0f);
  for (int32_t C = 1; C <= ColsCount; ++C)
    for (int32_t R = 1; R <= RowsCount; ++R) {
      const String S = u"Cell(" + IntToStr(C) + u":" + IntToStr(R) + u")";
      TNavCell* Cell = Cells->GetCell(C, R);
      Cell->TextureType = LowerCaseOf(GetString(Key(I, S, u"TextureType"))) == u"repeat" ? 1 : 0;
      SplitSkinList(GetString(Key(I, S, u"Bounds")), Parts);
      // Required without a texture too, because the bounds also give the cell its size.
      if (Parts.size() != 4)
        KvAssertFail(u"Incorrect number of parameters in field \"Bounds\" in [Cell(" + IntToStr(C) + u":" +
                     IntToStr(R) + u")]");
      const int32_t X = PartToInt(Parts[0], 0), Y = PartToInt(Parts[1], 0);
      const int32_t W = PartToInt(Parts[2], 0), H = PartToInt(Parts[3], 0);
      Cell->Bounds = TRect{X, Y, Clamp32(int64_t(X) + W), Clamp32(int64_t(Y) + H)};
      const String File = GetString(Key(I, S, u"flnm_Texture"));
      TRect Whole = Cell->Bounds;
      Cell->Texture = File.empty() ? nullptr : BmpCache->GetItem(File, Whole)->GetBitmap(Whole, false, false);
      Cell->Width = Clamp32(int64_t(Cell->Bounds.Right) - Cell->Bounds.Left);
      Cell->Height = Clamp32(int64_t(Cell->Bounds.Bottom) - Cell->Bounds.Top);
    }
  DefLoadCallBack(0.0f);
  Loaded = true;
}

void TNavBar::ReadObject(int32_t Index) {
  TIniFile* I = Ini.Get();
  TNavObject* O = Objects->GetObject(Index);
  // Two sections make one button: if the first one chosen is home, it takes its grey switches and
  // spacing from [Object1] and its pictures from [Action-home]. Sections count from 1, Index from
  // 0.
  const String S = u"Object" + IntToStr(Index + 1);
  const int32_t Button = ButtonIndices[size_t(Index)];
  const String A = u"Action-" + ButtonNames->GetString(Button);
  O->ShiftPressed = GetInteger(Key(I, S, u"ShiftPressed"), 0);
  O->GrayNormal = GetBool(Key(I, S, u"GrayNormal"), false);
  O->GrayDisabled = GetBool(Key(I, S, u"GrayDisabled"), false);
  O->Left = GetInteger(Key(I, S, u"Left"), 0);
  O->Top = GetInteger(Key(I, S, u"Top"), 0);
  O->Space = GetInteger(Key(I, S, u"Space"), 0);

  const String Type = LowerCaseOf(GetString(Key(I, A, u"ActionType")));
  O->ActionType = 0;
  for (uint8_t K = 0; K < 7; ++K)
    if (Type == kKnownNames[K]) O->ActionType = uint8_t(K + 1);
  O->Action = GetString(Key(I, A, u"Action"));

  // Picture of a face: the whole picture, or a cut-out for grey looks.
  auto Face = [&](TNavFace& F, const String& File, const TRect& Rect, bool Gray, bool Disabled) {
    // F.Rect is passed on to GetBitmap rather than Rect, because it is moved when a cut-out is
    // returned.
    F.Rect = Rect;
    F.Bitmap = File.empty() ? nullptr : BmpCache->GetItem(File, Rect)->GetBitmap(F.Rect, Gray, Disabled);
  };
  // In the order of the state values, since Redraw picks a face by the object's State.
  static const char16_t* const kStates[4] = {u"Normal", u"Hover", u"Pressed", u"Disabled"};
  auto KeyName = [](const char16_t* Prefix, int32_t State, const char16_t* Suffix) {
    return String(Prefix) + kStates[State] + Suffix;
  };
  auto Read = [&](const String& Name, const String& Default) { return TextOr(I, A, Name.c_str(), Default); };

  // Button faces.
  const String BtnBounds = Read(u"BtnTextureNormalBounds", String());
  const String BtnFile = Read(u"flnm_BtnTextureNormal", String());
  TRect BtnRects[4];
  for (int32_t K = 0; K < 4; ++K) {
    // A state the skin does not describe takes the normal state's bounds and file; for K = 1 the
    // keys are BtnTextureHoverBounds and flnm_BtnTextureHover.
    const String Bounds = K == 0 ? BtnBounds : Read(KeyName(u"BtnTexture", K, u"Bounds"), BtnBounds);
    const String File = K == 0 ? BtnFile : Read(KeyName(u"flnm_BtnTexture", K, u""), BtnFile);
    BtnRects[K] = ParseSkinBounds(Bounds);
    Face(O->BtnFaces[K], File, BtnRects[K], (K == 0 && O->GrayNormal) || (K == 3 && O->GrayDisabled),
         K == 3 && O->GrayDisabled);
  }
  // Play faces, on the button faces' rectangles.
  const String PlayFile = Read(u"flnm_BtnTextureNormalPlay", String());
  // The normal play picture decides: without it the other play files are not read, and the button
  // faces serve while paused too.
  O->HasPlayFaces = !PlayFile.empty();
  for (int32_t K = 0; K < 4; ++K) {
    if (!O->HasPlayFaces) {
      O->PlayFaces[K] = TNavFace{};
      continue;
    }
    const String File = K == 0 ? PlayFile : Read(KeyName(u"flnm_BtnTexture", K, u"Play"), PlayFile);
    Face(O->PlayFaces[K], File, BtnRects[K], (K == 0 && O->GrayNormal) || (K == 3 && O->GrayDisabled),
         K == 3 && O->GrayDisabled);
  }
  // Background faces.
  const String BgBounds = Read(u"BgTextureNormalBounds", String());
  const String BgFile = Read(u"flnm_BgTextureNormal", String());
  for (int32_t K = 0; K < 4; ++K) {
    const String Bounds = K == 0 ? BgBounds : Read(KeyName(u"BgTexture", K, u"Bounds"), BgBounds);
    const String File = K == 0 ? BgFile : Read(KeyName(u"flnm_BgTexture", K, u""), BgFile);
    const TRect R = ParseSkinBounds(Bounds);
    Face(O->BgFaces[K], File, R, K == 3 && O->GrayDisabled, K == 3 && O->GrayDisabled);
    // The normal background sets the button's size, and with it the area that takes the pointer;
    // the faces do not change it.
    if (K == 0) {
      O->Width = Clamp32(int64_t(R.Right) - R.Left);
      O->Height = Clamp32(int64_t(R.Bottom) - R.Top);
    }
  }
}

void TNavBar::SetButtons(std::span<const int32_t> Indices, int32_t Count) {
  // The base call comes first, as the number of objects is capped by ButtonIndices: a skin with
  // Count 5 and three chosen buttons makes 3, a negative Count none.
  TCustomNavBar::SetButtons(Indices, Count);
  if (!Loaded) return;
  const int32_t Wanted = GetInteger(Key(Ini.Get(), u"Objects", u"Count"), 0);
  Objects->Items.clear();
  Objects->Count = int32_t(std::clamp<int64_t>(Wanted, 0, int64_t(ButtonIndices.size())));
  Pressed = false;
  PressedIndex = -1;
  for (int32_t K = 0; K < Objects->Count; ++K) ReadObject(K);
  Layout();
  InvalidateRect(TRect{0, 0, TotalWidth, TotalHeight});
  Redraw();
}

void TNavBar::Layout() {
  auto Check = [](int64_t V) {
    if (V < -kMaxNavCoord || V > kMaxNavCoord) RefuseSkin(u"Navigation bar layout out of range");
    return int32_t(V);
  };
  TNavCell* C = Cells->GetCell(ObjectsCellCol, ObjectsCellRow);
  const int32_t N = Objects->Count;
  if (C) {
    // Each button adds its width and its Space, the last one too: offsets 10 and 10 and three
    // buttons of 40 with Space 5 give 20 + 3 * 45 = 155. The height follows the first button
    // alone.
    int64_t W = int64_t(LeftOffset) + RightOffset;
    int64_t H = int64_t(TopOffset) + BottomOffset;
    if (N > 0) {
      for (int32_t K = 0; K < N; ++K) {
        const TNavObject* O = Objects->GetObject(K);
        W += int64_t(O->Width) + O->Space;
      }
      H += Objects->GetObject(0)->Height;
    }
    C->Width = Check(W);
    C->Height = Check(H);
    // Further down, the column widths are read from row 1 and the row heights from column 1, so
    // the size of the buttons' cell has to be copied along its column and row to take effect.
    if (N > 0) {
      for (int32_t R = 1; R <= RowsCount; ++R) Cells->GetCell(ObjectsCellCol, R)->Width = C->Width;
      for (int32_t K = 1; K <= ColsCount; ++K) Cells->GetCell(K, ObjectsCellRow)->Height = C->Height;
    }
  }
  // A grid without a column or without a row has no cell to measure: it
  // lays out as an empty picture (never drawn, never hit).
  const bool HasCells = ColsCount >= 1 && RowsCount >= 1;
  // Widths 20, 155 and 20 put the columns at 0, 20 and 175 and make the total 195.
  int64_t X = 0;
  for (int32_t K = 1; HasCells && K <= ColsCount; ++K) {
    for (int32_t R = 1; R <= RowsCount; ++R) Cells->GetCell(K, R)->X = Check(X);
    X += Cells->GetCell(K, 1)->Width;
  }
  int64_t Y = 0;
  for (int32_t R = 1; HasCells && R <= RowsCount; ++R) {
    for (int32_t K = 1; K <= ColsCount; ++K) Cells->GetCell(K, R)->Y = Check(Y);
    Y += Cells->GetCell(1, R)->Height;
  }
  // Without the buttons' cell the buttons are placed from the corner.
  int64_t Left = int64_t(C ? C->X : 0) + LeftOffset;
  const int64_t Top = int64_t(C ? C->Y : 0) + TopOffset;
  // With the buttons' cell at 20 and LeftOffset 10, three buttons of 40 with Space 5 start at 30,
  // 75 and 120.
  for (int32_t K = 0; K < N; ++K) {
    TNavObject* O = Objects->GetObject(K);
    O->Top = Check(Top);
    O->Left = Check(Left);
    Left += int64_t(O->Width) + O->Space;
  }
  if (X > kMaxNavBarSide || Y > kMaxNavBarSide || (X > 0 && Y > 0 && !PictureSizeAllowed(X, Y)))
    RefuseSkin(u"Navigation bar picture too large: " + IntToStr(Clamp32(X)) + u"x" + IntToStr(Clamp32(Y)));
  TotalWidth = Check(X);
  TotalHeight = Check(Y);
}

void TNavBar::InvalidateRect(const TRect& R) {
  // An empty rectangle is dropped, as joining it would stretch DirtyRect to its corner. Two areas
  // become one around both: 0 to 10 and 50 to 60 give 0 to 60.
  if (IsRectEmpty(R)) return;
  if (IsRectEmpty(DirtyRect)) {
    DirtyRect = R;
    return;
  }
  DirtyRect.Left = std::min(DirtyRect.Left, R.Left);
  DirtyRect.Top = std::min(DirtyRect.Top, R.Top);
  DirtyRect.Right = std::max(DirtyRect.Right, R.Right);
  DirtyRect.Bottom = std::max(DirtyRect.Bottom, R.Bottom);
}

void TNavBar::Redraw() {
  if (IsRectEmpty(DirtyRect) || !Loaded || ColsCount < 1 || RowsCount < 1) return;
  // A composed picture with no width or no height is never made.
  if (TotalWidth <= 0 || TotalHeight <= 0) {
    DirtyRect = TRect{};
    return;
  }
  if (!Bitmap || Bitmap->Width != TotalWidth || Bitmap->Height != TotalHeight) {
    // The old picture and its charge go before the new one is asked for, or the budget would have
    // to hold both. After a refusal DirtyRect stays, so the next Redraw tries again.
    FreeAndNil(Bitmap);
    // Charged to the picture budget: a bar it cannot hold is not drawn.
    BitmapCharge.Release();
    Ref<TSysBitmap> B = CreateChargedBitmap(TPoint{TotalWidth, TotalHeight}, pfA8R8G8B8, BitmapCharge);
    if (!B) return;
    B->FillRect(TRect{0, 0, TotalWidth, TotalHeight}, TFColorA{0, 0, 0, 0});
    Bitmap = B.Detach();
    InvalidateRect(TRect{0, 0, TotalWidth, TotalHeight});
  }
  // Cleared first, since translucent pixels would otherwise be blended over their own earlier
  // drawing.
  SetAlphaInRect(Bitmap, DirtyRect, 0);
  DefLoadCallBack(0.0f);
  if (ShowBackground) {
    for (int32_t C = 1; C <= ColsCount; ++C)
      for (int32_t R = 1; R <= RowsCount; ++R) {
        TNavCell* Cell = Cells->GetCell(C, R);
        if (!Cell->Texture) continue;
        const TRect Target{Cell->X, Cell->Y, Clamp32(int64_t(Cell->X) + Cell->Width),
                           Clamp32(int64_t(Cell->Y) + Cell->Height)};
        DrawBitmapClipped(Bitmap, Cell->Texture, Target, Cell->Bounds, DirtyRect);
      }
    DefLoadCallBack(0.0f);
  }
  const bool Paused = OnIsPlaying.Assigned() && !OnIsPlaying(this);
  for (int32_t K = 0; K < Objects->Count; ++K) {
    TNavObject* O = Objects->GetObject(K);
    if (!RectsMeet(O->BoundsRect(), DirtyRect)) continue;
    const int32_t S = O->State <= nsDisabled ? O->State : nsNormal;
    const int32_t Shift = S == nsPressed ? O->ShiftPressed : 0;
    const TNavFace& Bg = O->BgFaces[S];
    if (Bg.Bitmap)
      AlphaBlendBitmap(Bitmap, Clamp32(int64_t(O->Left) + Shift), Clamp32(int64_t(O->Top) + Shift), O->Width,
                       O->Height, Bg.Bitmap, Bg.Rect.Left, Bg.Rect.Top);
    // The normal face's size serves all four states and is centred on the background: a face of 24
    // on a button of 40 starts 8 in, or 10 when pressed with a shift of 2. The face shown gives
    // only the corner to read from.
    const TRect& NR = O->BtnFaces[0].Rect;
    const int64_t FW = int64_t(NR.Right) - NR.Left, FH = int64_t(NR.Bottom) - NR.Top;
    const TNavFace& Face = O->HasPlayFaces && Paused ? O->PlayFaces[S] : O->BtnFaces[S];
    if (Face.Bitmap && FW > 0 && FH > 0)
      AlphaBlendBitmap(Bitmap, Clamp32(O->Left + (O->Width - FW) / 2 + Shift),
                       Clamp32(O->Top + (O->Height - FH) / 2 + Shift), Clamp32(FW), Clamp32(FH), Face.Bitmap,
                       Face.Rect.Left, Face.Rect.Top);
  }
  DefLoadCallBack(0.0f);
  // Limited to the area just composed; the rest has been shifted already and would change its hue
  // a second time.
  ShiftBitmapHsl(Bitmap, DirtyRect, this, Hue, 0, 0);
  const TRect Done = DirtyRect;
  // Emptied before the call, so that an area marked by the handler is not lost.
  DirtyRect = TRect{};
  if (OnChanged.Assigned()) OnChanged(this, Done);
}

bool TNavBar::Inside(int32_t X, int32_t Y) const {
  return Bitmap && X >= 0 && X < Bitmap->Width && Y >= 0 && Y < Bitmap->Height;
}

// ---------------------------------------------------------------------------
// Pointer

void TNavBar::MouseEvent(int32_t Button, uint8_t Shift, int32_t X, int32_t Y, uint8_t Kind) {
  switch (Kind) {
    case 0: MouseMove(Shift, X, Y); break;
    case 1: MouseDown(Button, Shift, X, Y); break;
    case 2: MouseUp(Button, Shift, X, Y); break;
    default: KvAssert(false);
  }
}

void TNavBar::MouseDown(int32_t Button, uint8_t, int32_t X, int32_t Y) {
  if (Button != 1 || !Inside(X, Y)) return;
  // Set between buttons too, with PressedIndex -1: moving on with the button held then shows no
  // hover. The click itself is reported by MouseUp.
  Pressed = true;
  PressedIndex = -1;
  for (int32_t K = 0; K < Objects->Count; ++K) {
    TNavObject* O = Objects->GetObject(K);
    if (O->State == nsDisabled) continue;
    if (O->Contains(X, Y)) {
      O->SetState(nsPressed);
      PressedIndex = K;
    } else {
      O->SetState(nsNormal);
    }
  }
  Redraw();
}

void TNavBar::MouseMove(uint8_t Shift, int32_t X, int32_t Y) {
  if (!Pressed && !Inside(X, Y)) {
    if (HoverActive) {
      for (int32_t K = 0; K < Objects->Count; ++K) {
        TNavObject* O = Objects->GetObject(K);
        if (O->State != nsDisabled) O->SetState(nsNormal);
      }
      Redraw();
    }
    return;
  }
  // A press that began elsewhere shows no hover.
  if (!Pressed && (Shift & 16) != 0) return;
  HoverActive = true;
  for (int32_t K = 0; K < Objects->Count; ++K) {
    TNavObject* O = Objects->GetObject(K);
    // While held, only the button at PressedIndex looks pressed, and only with the pointer on it,
    // so the look tells whether a release would count.
    if (O->State == nsDisabled) continue;
    if (!O->Contains(X, Y))
      O->SetState(nsNormal);
    else if (!Pressed)
      O->SetState(nsHover);
    else
      O->SetState(K == PressedIndex ? nsPressed : nsNormal);
  }
  Redraw();
}

void TNavBar::MouseUp(int32_t Button, uint8_t Shift, int32_t X, int32_t Y) {
  if (!Inside(X, Y)) {
    if (!HoverActive) return;
    HoverActive = false;
  }
  if (Button != 1) return;
  // A click needs press and release on the same button; a press released elsewhere is dropped.
  if (Pressed && PressedIndex >= 0 && OnButtonClick.Assigned()) {
    TNavObject* O = Objects->GetObject(PressedIndex);
    if (O && O->State != nsDisabled && O->Contains(X, Y)) OnButtonClick(this, PressedIndex);
  }
  Pressed = false;
  PressedIndex = -1;
  // With Pressed cleared, this turns the pressed look into hover, or into normal when the pointer
  // is off the button.
  MouseMove(Shift, X, Y);
}

// ---------------------------------------------------------------------------
// Slots

void TNavBar::SetTime(double) {
  if (!OnIsPlaying.Assigned()) return;
  const bool Playing = OnIsPlaying(this);
  // The time itself is not shown; only the first call or a change between playing and paused can
  // swap the faces.
  if (FirstUpdate || Playing != LastPlaying) {
    for (int32_t K = 0; K < Objects->Count; ++K) {
      TNavObject* O = Objects->GetObject(K);
      if (O->HasPlayFaces) {
        InvalidateRect(O->BoundsRect());
        break;
      }
    }
    Redraw();
  }
  FirstUpdate = false;
  LastPlaying = Playing;
}

void TNavBar::TakeStateOf(TCustomNavBar* Before) {
  auto* B = dynamic_cast<TNavBar*>(Before);
  // States go over by index, so both bars need the same number of buttons. PressedIndex goes
  // along, so a button held during a reload can still be clicked.
  if (!B || B == this || !B->Objects || B->Objects->Count != Objects->Count) return;
  Pressed = B->Pressed;
  PressedIndex = B->PressedIndex;
  HoverActive = B->HoverActive;
  for (int32_t K = 0; K < Objects->Count; ++K) Objects->GetObject(K)->SetState(B->Objects->GetObject(K)->State);
  Redraw();
}

// The four slots stay empty: the skin alone gives the picture's size, TNavPanel scales it when
// placing it, and no volume is drawn. The panel calls them without asking which kind of bar it
// has.
void TNavBar::SetVolume(double) {}
void TNavBar::SetWidth(int32_t) {}
void TNavBar::SetHeight(int32_t) {}
void TNavBar::SetScale(double) {}

// ---------------------------------------------------------------------------
// Factory

Ref<TCustomNavBar> CreateSkinNavBar(const String&) { return New<TNavBar>(); }

// Has to run before a panel loads its skin, as TNavPanel::Load leaves the panel without a bar
// while the hook is nil. The style name the hook is given is not read: "video" gets a TNavBar too.
void InitSkinNavBar() { CreateNavBarHook = CreateSkinNavBar; }
