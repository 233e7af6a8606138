// The clipboard on the platform layer: Unicode text (CF_UNICODETEXT) in
// global memory blocks, opened for the application's window for the span of
// one operation (nested operations share one opening), and change notices
// through the application's clipboard listener. Pictures travel as files in
// the registered formats "image/png" and "image/bmp" (32 bits with alpha),
// where the platform carries them (the display's clipboard); elsewhere
// PutImage does nothing and GetImage answers nil. GetText answers at most
// os::kMaxClipboardTextUnits characters, as much as an edit field holds
// (TFrameEditText::kDefaultMaxLength): no more is read from the display.
// UI thread only.
#pragma once

#include <cstdint>

#include "platform/osTypes.h"
#include "ui/platform/kvClipbrd.h"

class TClipbrdNotifier;

class TClipboard : public TClipbrd {
  KV_CLASS(TClipboard)
  static Ref<TClipboard> Create();

  int32_t OpenCount = 0;
  os::HWND OpenWindow = nullptr;
  bool Emptied = false;
  String ImageName;
  Ref<TClipbrdNotifier> Notifier;

  // Opens the clipboard (or nests in the current opening); False when the
  // system refused it.
  virtual bool Open();
  virtual void Close();
  // Empties the clipboard.
  virtual void Clear();
  // Empties it once per opening.
  void EnsureEmptied();
  // Puts Length characters from Chars as the clipboard's text.
  void SetTextBuffer(const char16_t* Chars, int32_t Length);
  // The notifier's change method.
  void NotifierChanged(TClipbrdNotifier* Sender);

  void GetText(String& Text) override;
  void PutText(const String& Text) override;
  void PutImage(TImage* Image) override;
  uint32_t GetSequenceNumber() override;
  bool TextStartsWith(const String& Text, bool IgnoreCase) override;
  Ref<TImage> GetImage() override;

 protected:
  void Dispose() override;
};

// The platform's own reference to the clipboard (the same object as
// Clipboard).
extern TClipboard* WinClipboard;

// Module start-up: frees a clipboard that exists and makes the
// TClipboard.
void InitWinClipbrd();
// Frees the clipboard and clears both globals.
void DoneWinClipbrd();
