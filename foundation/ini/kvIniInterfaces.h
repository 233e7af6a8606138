// Buffered UTF-8 text savers of the structured text format: the writer
// interface that tree items implement, the base saver (indentation, bytes,
// strings, CR LF, byte-order mark), the stream saver that writes 32768-byte
// blocks and the bytes saver that collects the text in memory.
//
// Every saver encodes into one buffer. FlushBuffer empties it (stream saver)
// or grows it (bytes saver); Close finishes the output, and disposal closes a
// saver that was not closed.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/runtime/SysObj.h"
#include "foundation/streams/kvStream.h"

class TTextSaver;

// Anything that can write itself into a text saver.
class TTextWriter : public TRefObject {
  KV_CLASS(TTextWriter)
  virtual void SaveTo(TTextSaver* Saver) = 0;
};

class TTextSaver : public TRefObject {
  KV_CLASS(TTextSaver)
  TByteDynArray Buffer;
  int32_t Position = 0;  // bytes of Buffer in use
  int32_t Capacity = 0;  // bytes that may be used before the buffer is flushed

  virtual void FlushBuffer() = 0;
  virtual void Close() {}
  // Writer's SaveTo into this saver (indentation 0 for tree items).
  virtual void WriteItem(TTextWriter* Writer);
  // EF BB BF.
  virtual void WriteBOM();
  // N blanks.
  virtual void Indent(int32_t N);
  // The UTF-8 form of S[Start..Start+Count-1] (positions from 1, clamped),
  // every UTF-16 unit by itself; a character is never split across flushes.
  virtual void WriteString(const String& S, int32_t Start, int32_t Count);
  virtual void WriteLine(const String& S);
  // CR LF.
  virtual void NewLine();
  // Buffer[Offset..Offset+Count-1]: Offset below 0 counts as 0 and Count is
  // cut to the end of Buffer.
  virtual void WriteBytes(std::span<const uint8_t> Bytes, int32_t Offset, int32_t Count);

  void WriteBytes(const TByteString& B) { WriteBytes(B.Bytes(), 0, int32_t(B.Length())); }
  void WriteAscii(std::string_view Text) {
    WriteBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()), 0,
               int32_t(Text.size()));
  }

 protected:
  // Closes the saver; an error of that last flush is dropped here (callers
  // that care close the saver themselves before it is freed).
  void Dispose() override;
};

// Writes into a stream through a buffer of kStreamSaverBufferSize bytes. A
// stream that accepts fewer bytes than offered raises EStreamWriteError.
class TStreamTextSaver : public TTextSaver {
  KV_CLASS(TStreamTextSaver)
  static constexpr int32_t kStreamSaverBufferSize = 32768;

  TStream* Stream = nullptr;
  bool OwnsStream = false;

  // OwnsStream is kept only for a stream that is not nil.
  static Ref<TStreamTextSaver> Create(TStream* AStream, bool AOwnsStream);

  void FlushBuffer() override;
  // Flushes, frees the stream when it owns it and forgets it; a saver
  // without a stream writes nothing.
  void Close() override;
};

// Collects the text in memory: after Close, Buffer is exactly the text.
// The buffer starts at kBytesSaverFirstCapacity bytes and doubles.
class TBytesTextSaver : public TTextSaver {
  KV_CLASS(TBytesTextSaver)
  static constexpr int32_t kBytesSaverFirstCapacity = 4096;

  void FlushBuffer() override;
  void Close() override;
  // Closes the saver and hands over the text.
  TByteString TakeText();
};
