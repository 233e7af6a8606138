/*
 * Checks file and resource streams against real files in temporary folders. The kvStream hooks
 * answer an empty handle when a name can't be opened, whereas TFileStream::Create throws; both
 * ways are tested. Streams being written are held in inner scopes where the file is read back
 * afterwards, so that they are closed first. The rest covers positions past the end, closed
 * streams, short writes and copying between streams.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/streams/kxFileStream.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osText.h"
#include "platform/resources/osResources.h"

namespace fs = std::filesystem;

namespace {

String U(const std::string& s) { return os::Utf8ToUtf16(s); }

// Owns a fresh folder for one test and removes it with all its content at the end; errors while
// removing are ignored, since a destructor should not throw.
class TempFolder {
 public:
  TempFolder() {
    // Not const, because mkdtemp writes the chosen name over the six X characters.
    std::string t = (fs::temp_directory_path() / "vsp_stream_XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads the whole stream from the start, whatever its position was, and leaves the position moved.
std::string StreamText(TStream* s) {
  std::string out(size_t(s->GetSize()), '\0');
  s->SetPosition(0);
  s->ReadData(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()), int32_t(out.size()));
  return out;
}

TEST(FileStream, HooksOpenFilesInAnyLetterCase) {
  TempFolder t;
  WriteText(t / "Media/Pic.JPG", "jpeg bytes");
  // Folder and file name may differ in letter case, and a backslash counts as a separator.
  for (std::string name : {"Media/Pic.JPG", "media/pic.jpg", "Media\\PIC.jpg"}) {
    Ref<TStream> s = kvStream::ReadFile(U(t / name));
    ASSERT_TRUE(s) << name;
    EXPECT_EQ(StreamText(s.Get()), "jpeg bytes");
  }
  EXPECT_FALSE(kvStream::ReadFile(u"C:\\x\\y.jpg"));
  EXPECT_FALSE(kvStream::ReadFile(U(t / "missing.jpg")));
  // A folder exists under this name but is not a readable file, so the handle is empty.
  EXPECT_FALSE(kvStream::ReadFile(U(t / "Media")));

  TByteDynArray bytes;
  EXPECT_TRUE(ReadFileBytes(U(t / "MEDIA/pic.jpg"), bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "jpeg bytes");
  EXPECT_FALSE(ReadFileBytes(U(t / "missing"), bytes));
}

TEST(FileStream, OpenErrorsCarryTheNameAndLeaveTheLastError) {
  TempFolder t;
  WriteText(t / "file", "x");
  // A missing last name gives file not found. A missing parent, or a parent that is itself a file,
  // gives path not found.
  struct Case {
    std::string name;
    os::DWORD error;
  } cases[] = {{t / "missing", os::ERROR_FILE_NOT_FOUND},
               {t / "nofolder/x", os::ERROR_PATH_NOT_FOUND},
               {t / "file/x", os::ERROR_PATH_NOT_FOUND}};
  for (const Case& c : cases) {
    try {
      TFileStream::Create(U(c.name), os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING);
      ADD_FAILURE() << c.name;
    } catch (const EFileOpenError& e) {
      EXPECT_EQ(e.Message(), U(c.name));
      // The exception carries only the name; the reason has to be fetched with GetLastError.
      EXPECT_EQ(e.ErrorCode, 0u);
      EXPECT_EQ(os::GetLastError(), c.error) << c.name;
    }
  }
}

TEST(FileStream, WriteHookTruncatesOrKeeps) {
  TempFolder t;
  std::string f = t / "out.bin";
  WriteText(f, "existing");
  {
    Ref<TStream> s = kvStream::WriteFile(U(f), false);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetPosition(), 0);
    EXPECT_EQ(s->GetSize(), 8);
    // Without truncation the two characters overwrite the start of the old text and the other six
    // stay.
    s->WriteAnsiString("EX");
  }
  EXPECT_EQ(ReadText(f), "EXisting");
  {
    Ref<TStream> s = kvStream::WriteFile(U(f), true);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetSize(), 0);
  }
  EXPECT_EQ(ReadText(f), "");
  EXPECT_FALSE(kvStream::WriteFile(U(t / "no/such/folder/x"), true));
}

TEST(FileStream, SizesPositionsAndTheEnd) {
  TempFolder t;
  Ref<TFileStream> s = CreateFileStreamWrite(U(t / "f"), true);
  ASSERT_TRUE(s);
  s->WriteAnsiString("0123456789");
  EXPECT_EQ(s->GetPosition(), 10);
  s->SetSize(4);  // below the position: the position stays past the end
  EXPECT_EQ(s->GetPosition(), 10);
  EXPECT_EQ(s->GetSize(), 4);
  // Written at position 10, so the size becomes 11 and the gap from 4 to 9 reads as zeros, which
  // buf[5] shows.
  s->WriteAnsiString("Z");
  EXPECT_EQ(s->GetSize(), 11);
  s->SetPosition(0);
  uint8_t buf[16];
  // Sixteen bytes are asked for but 11 exist: a read cut short by the end answers the smaller
  // count and does not throw.
  EXPECT_EQ(s->Read(buf, 0, 16), 11);
  EXPECT_EQ(buf[10], 'Z');
  EXPECT_EQ(buf[5], 0);
  EXPECT_EQ(s->Read(buf, 0, 16), 0);  // at the end
  EXPECT_THROW(s->SetPosition(-1), EStreamSeekError);
  s->Clear();
  EXPECT_EQ(s->GetSize(), 0);
  EXPECT_EQ(s->GetPosition(), 0);

  s->Close();
  EXPECT_EQ(s->Handle(), kInvalidHandle);
  EXPECT_TRUE(s->FileName().empty());
  EXPECT_THROW(s->Read(buf, 0, 1), EStreamReadError);
  EXPECT_THROW(s->GetPosition(), EStreamError);
  try {
    s->GetSize();
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), os::SystemErrorText(os::ERROR_INVALID_HANDLE));
  }
  // Closing twice is allowed.
  EXPECT_NO_THROW(s->Close());
  EXPECT_EQ(s->CopyFrom(s.Get(), 5), 0);
}

TEST(FileStream, ResourceNames) {
  std::string expected = ReadText(std::string(VESPERINE_TEST_SOURCE_DIR) + "/resources/RCDATA/help.txt");
  ASSERT_FALSE(expected.empty());
  // The prefix matches in any letter case, and the name ends at its first dot, so help.a.b means
  // help.
  for (const char16_t* name : {u"res:help.png", u"RES:HELP", u"Res:help.a.b"}) {
    Ref<TStream> s = kvStream::ReadFile(name);
    ASSERT_TRUE(s);
    EXPECT_TRUE(dynamic_cast<TResourceStream*>(s.Get()));
    EXPECT_EQ(s->GetPosition(), 0);
    EXPECT_EQ(StreamText(s.Get()), expected);
  }
  // Without a name after the colon, with an unknown name or without the colon no stream is made.
  for (const char16_t* name : {u"RES:", u"RES:.png", u"RES:nosuch", u"RES"}) EXPECT_FALSE(kvStream::ReadFile(name));
  EXPECT_FALSE(LoadResourceStream(u"", os::RT_RCDATA));
}

// Takes fewer bytes than it is given.
class TShortFileStream : public TFileStream {
  KV_CLASS(TShortFileStream)
  int32_t Write(TReadBuffer Buffer, int32_t Offset, int32_t Count) override {
    // Of 100 bytes only 99 are passed on; a single byte goes through whole.
    return TFileStream::Write(Buffer, Offset, Count > 1 ? Count - 1 : Count);
  }
};

TEST(FileStream, CopiesAndSaves) {
  TempFolder t;
  Ref<TMemoryStream> src = New<TMemoryStream>();
  std::string big(3 * 1048576 + 5, 'q');
  src->WriteAnsiString(big);
  // Saving must write the stream from its start, not from 17, and then put the position back.
  src->SetPosition(17);
  EXPECT_TRUE(SaveStreamToFile(src.Get(), U(t / "saved")));
  EXPECT_EQ(src->GetPosition(), 17);
  EXPECT_EQ(ReadText(t / "saved"), big);

  // This Linux device can be opened, but writes to it fail as on a full disk, so the failure comes
  // after opening.
  EXPECT_FALSE(SaveStreamToFile(src.Get(), u"/dev/full"));
  EXPECT_FALSE(SaveStreamToFile(src.Get(), U(t / "no/folder/x")));

  // A short write is an error, not a silently truncated copy.
  Ref<TShortFileStream> shortFile = New<TShortFileStream>();
  shortFile->Open(U(t / "short"), os::GENERIC_WRITE, os::FILE_SHARE_READ, os::CREATE_ALWAYS);
  src->SetPosition(0);
  EXPECT_THROW(shortFile->CopyFrom(src.Get(), 100), EStreamWriteError);

  Ref<TFileStream> copy = CreateFileStreamWrite(U(t / "copy"), true);
  src->SetPosition(0);
  EXPECT_EQ(copy->CopyFrom(src.Get(), 10), 10);
  EXPECT_EQ(copy->GetSize(), 10);
}

TEST(FileStream, FreeAndNilChecked) {
  Ref<TMemoryStream> s = New<TMemoryStream>();
  // Answers true only if there was something to let go, and leaves the variable empty, so a second
  // call gives false. Raw pointers are treated the same way.
  EXPECT_TRUE(FreeAndNilChecked(s));
  EXPECT_FALSE(s);
  EXPECT_FALSE(FreeAndNilChecked(s));
  TMemoryStream* raw = New<TMemoryStream>().Detach();
  EXPECT_TRUE(FreeAndNilChecked(raw));
  EXPECT_EQ(raw, nullptr);
}

}  // namespace
