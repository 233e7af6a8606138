// The clipboard. Unicode text (CF_UNICODETEXT) is handed over as a
// zero-terminated UTF-16 block in a global memory block. While SDL video
// runs the text is SDL's (the display's clipboard, UTF-8 there; on X11 it is
// read through the selection service, as far as kMaxClipboardTextUnits
// take); without it (headless tests, no display) the layer keeps the text
// in-process. Registered formats whose names are MIME types ("image/png",
// "image/bmp") carry their bytes as they are on the X11 CLIPBOARD selection
// while SDL video runs on X11 (see osX11Selection.h: large data in pieces,
// reads wait at most a second); elsewhere they are not available, nor is
// CF_DIB. The
// sequence number grows with every change the event source reports
// (ClipboardChanged), with our own writes and when another client takes the
// selection from our data. UI thread only.
#pragma once

#include "platform/osTypes.h"

namespace os {

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_DIB = 8;
inline constexpr UINT CF_UNICODETEXT = 13;

inline constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

// The most text (UTF-16 units) the clipboard answers: as much as an edit
// field holds. Of a longer text on the display's selection no more is read
// than that takes (see GetClipboardData).
inline constexpr size_t kMaxClipboardTextUnits = 32767;

// TRUE; the clipboard stays open until CloseClipboard.
BOOL OpenClipboard(HWND wnd);
BOOL CloseClipboard();
// Drops the clipboard's contents (the block it owns is freed); FALSE with
// ERROR_CLIPBOARD_NOT_OPEN when not open.
BOOL EmptyClipboard();
// The format of a name (0xC000 and above, the same for the same name); 0
// for an empty name.
UINT RegisterClipboardFormatW(LPCWSTR name);
// TRUE for CF_UNICODETEXT while the clipboard holds text, and for a
// registered format the selection's owner offers.
BOOL IsClipboardFormatAvailable(UINT format);
// A block owned by the clipboard holding the text (its first
// kMaxClipboardTextUnits, never half a surrogate pair) and its terminating
// zero, or a registered format's bytes; NULL when the clipboard is not
// open, the format is neither or its data are not there.
HGLOBAL GetClipboardData(UINT format);
// CF_UNICODETEXT takes the block (its text up to the first zero becomes the
// clipboard's text) and answers it; a registered format, where available,
// takes the block as its bytes (beside the other registered formats set
// since the clipboard was emptied). Any other format, data too large for the
// selection, or a clipboard not open, answers NULL and leaves the block with
// the caller.
HGLOBAL SetClipboardData(UINT format, HGLOBAL mem);
DWORD GetClipboardSequenceNumber();

// The layer's own: whether SetClipboardData can take the format here
// (CF_UNICODETEXT always, a registered format while the X11 selection is
// available), so that a caller empties nothing for data that cannot go.
BOOL CanSetClipboardFormat(UINT format);

// Raises the sequence number (the event source's change notice).
void RaiseClipboardSequence();

namespace test {
// Drops the in-process text, empties the display's clipboard while SDL
// video runs, ends the selection service and closes the clipboard (between
// tests).
void ResetClipboard();
}  // namespace test

}  // namespace os
