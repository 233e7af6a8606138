// The ZIP reader and the file unzipper, on archives the test writer makes
// (the damaged and hostile ones included).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/streams/kxFileStream.h"
#include "platform/files/osFiles.h"
#include "platform/kernel/text/osText.h"
#include "showdata/container/kvFileUnzipper.h"
#include "showdata/container/kvZipper.h"
#include "tests/common/TempFolder.h"
#include "tools/showwriter/swZip.h"

// Archives are written as designated initialisers naming only the fields a
// case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;
using showwriter::ZipArchive;
using showwriter::ZipEntry;

namespace {

std::string U8(const String& s) { return os::Utf16ToUtf8(s); }
// Goes from UTF-8 to UTF-16, the other way round from the function of this name in
// ShowTestUtils.h.
String U(const std::string& s) { return os::Utf8ToUtf16(s); }

// A regular file with mode 0644. Unix hosts keep the mode in the upper 16 bits of the external
// attributes, hence the shift.
constexpr uint32_t kUnixFile = 0100644u << 16;

// The same letters on every run, so a test can build the expected text again instead of keeping
// it. The i / 13 term shifts the sequence as it goes on; without it the text would repeat every 26
// letters.
std::string Text(size_t n, char base = 'a') {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(char(base + (i * 7 + i / 13) % 26));
  return s;
}

// Every test gets a temporary folder of its own, with the archives directly in it and the output
// in "out" below. A path that climbs one level out of the output folder would therefore land
// beside the archives, where a test can look for it. "out" isn't made here, so a test that needs
// it before extracting has to create it.
class ZipTest : public ::testing::Test {
 protected:
  std::string Out() const { return Tmp / "out"; }

  // Archives written under the same name replace each other; a test that needs the path in a
  // message keeps the one returned.
  std::string Write(const ZipArchive& archive, const std::string& name = "a.zip") {
    showwriter::Bytes bytes = showwriter::WriteZip(archive);
    std::string path = Tmp / name;
    testfs::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }
  // Extract's error message, empty when it succeeds.
  std::string Extract(const std::string& archive) {
    // Uses a new unzipper for each call, so nothing carries over from a failed archive. Only
    // EZipError is turned into a text: any other exception leaves this method and fails the test.
    Ref<TFileUnzipper> unzipper = New<TFileUnzipper>();
    try {
      unzipper->Extract(U(archive), U(Out()));
    } catch (const EZipError& e) {
      return U8(e.Message());
    }
    return {};
  }
  std::string Extract(const ZipArchive& archive) { return Extract(Write(archive)); }
  std::string Read(const std::string& rel) { return testfs::ReadFile(Out() + "/" + rel); }

  testfs::TempFolder Tmp{"vsp_zip"};
};

TEST_F(ZipTest, StoredAndDeflatedEntriesInSubfolders) {
  ZipArchive a;
  a.Entries = {
      {.Name = "top.txt", .Data = "top", .Method = 0},
      {.Name = "sub/dir/deflated.bin", .Data = Text(100000), .Method = 8},
      {.Name = "sub\\back.txt", .Data = "back", .Method = 8},
      {.Name = "empty.txt", .Data = "", .Method = 8},
      {.Name = "folder/", .Method = 0},
  };
  // Stops the test here on an error, as the checks below need the files.
  ASSERT_EQ(Extract(a), "");
  EXPECT_EQ(Read("top.txt"), "top");
  EXPECT_EQ(Read("sub/dir/deflated.bin"), Text(100000));
  // The backslash in the entry's name counts as a folder separator, so the file is in "sub" and
  // not called "sub\back.txt".
  EXPECT_EQ(Read("sub/back.txt"), "back");
  EXPECT_TRUE(fs::exists(Out() + "/empty.txt"));
  EXPECT_EQ(fs::file_size(Out() + "/empty.txt"), 0u);
  EXPECT_TRUE(fs::is_directory(Out() + "/folder"));
  EXPECT_TRUE(fs::is_empty(Out() + "/folder"));
}

TEST_F(ZipTest, EndRecordAndComment) {
  ZipArchive a;
  a.Entries = {{.Name = "x.txt", .Data = "x"}};
  // The longest comment the 16-bit length field of the end record can state, so the record lies as
  // far from the end of the file as it can.
  a.Comment = std::string(65535, 'c');
  // A signature inside the comment does not count: its record would not end
  // at the end of the file.
  a.Comment.replace(100, 4, std::string("PK\x05\x06", 4));
  EXPECT_EQ(Extract(a), "");
  EXPECT_EQ(Read("x.txt"), "x");

  a.Comment = "short";
  a.Trailing = "extra bytes";
  std::string path = Write(a, "trailing.zip");
  // With 11 bytes behind the comment, no end record ends where the file does, and the archive is
  // refused as a whole.
  EXPECT_EQ(Extract(path), "Corrupt ZIP file " + path + ".");
}

TEST_F(ZipTest, EntryErrors) {
  // Written tells errors found before the output file is made from those found later: encryption,
  // patches and bad paths leave no file, while a wrong CRC on deflated data is noticed only after
  // the data was written. Paths are judged by whole components, so ".." inside a longer name such
  // as "a..b" is an ordinary name.
  struct Case {
    const char* What;
    ZipEntry Entry;
    std::string Message;
    bool Written;  // whether the entry's file exists afterwards
  } cases[] = {
      {"bad CRC deflated", {.Name = "crc.bin", .Data = "payload", .Method = 8, .Crc = 0x12345678},
       "Invalid CRC checksum while unzipping crc.bin.", true},
      {"bad CRC stored", {.Name = "crc.bin", .Data = "payload", .Method = 0, .Crc = 0x12345678}, "", true},
      {"encrypted", {.Name = "enc.bin", .Data = "secret", .Method = 0, .Flags = 1},
       "Cannot unzip item \"enc.bin\" : encryption is not supported.", false},
      {"patch", {.Name = "patch.bin", .Data = "p", .Method = 0, .Flags = 0x20},
       "Cannot unzip item \"patch.bin\" : Patch sets are not supported.", false},
      {"method 12", {.Name = "bz.bin", .Data = "b", .Method = 12}, "Unsupported compression format 12", true},
      {"parent", {.Name = "../escape.txt", .Data = "e"},
       "Cannot unzip item \"../escape.txt\" : path leaves the output folder.", false},
      {"inner parent", {.Name = "a/../../escape.txt", .Data = "e"},
       "Cannot unzip item \"a/../../escape.txt\" : path leaves the output folder.", false},
      {"backslash parent", {.Name = "a\\..\\..\\escape.txt", .Data = "e"},
       "Cannot unzip item \"a/../../escape.txt\" : path leaves the output folder.", false},
      {"absolute", {.Name = "/tmp/escape.txt", .Data = "e"},
       "Cannot unzip item \"/tmp/escape.txt\" : path leaves the output folder.", false},
      {"drive", {.Name = "C:/escape.txt", .Data = "e"},
       "Cannot unzip item \"C:/escape.txt\" : path leaves the output folder.", false},
      {"dots in a name", {.Name = "a..b/..c", .Data = "fine"}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Files of an earlier case would spoil the checks for existence, and several cases share a
    // name.
    fs::remove_all(Out());
    fs::remove_all(Tmp / "escape.txt");
    ZipArchive a;
    a.Entries = {c.Entry};
    EXPECT_EQ(Extract(a), c.Message);
    std::string name = c.Entry.Name;
    // The unzipper turns backslashes into slashes, so the name has to be changed likewise to find
    // the file.
    std::replace(name.begin(), name.end(), '\\', '/');
    EXPECT_EQ(fs::exists(Out() + "/" + name), c.Written);
    // An entry with method 12 leaves a file behind, but its data was never decoded and there is
    // nothing to compare.
    if (c.Written && c.Entry.Method != 12) {
      EXPECT_EQ(Read(name), c.Entry.Data);
    }
    // The check through Out() can't find a file above the output folder if that folder was never
    // made, so the places outside are looked at by their own paths. The second one needs a machine
    // without a /tmp/escape.txt of its own.
    EXPECT_FALSE(fs::exists(Tmp / "escape.txt"));
    EXPECT_FALSE(fs::exists("/tmp/escape.txt"));
  }
}

TEST_F(ZipTest, DamagedArchivesFailCleanly) {
  ZipArchive good;
  good.Entries = {{.Name = "a.txt", .Data = Text(5000), .Method = 8}, {.Name = "b.txt", .Data = "bee"}};
  showwriter::Bytes bytes = showwriter::WriteZip(good);
  const std::string full(bytes.begin(), bytes.end());
  // Every truncation, and single damaged bytes all over the archive: an
  // EZipError or a clean unpacking, nothing else.
  for (size_t cut = 0; cut < full.size(); cut += 7) {
    std::string path = Tmp / "cut.zip";
    testfs::WriteFile(path, full.substr(0, cut));
    fs::remove_all(Out());
    // The end record is the last thing in the archive, so every cut takes away at least a part of
    // it and none may succeed. The step of 7 bytes keeps the number of runs down.
    EXPECT_NE(Extract(path), "") << cut;
  }
  for (size_t at = 0; at < full.size(); at += 3) {
    std::string damaged = full;
    // The XOR with a value other than 0 changes the byte whatever it was.
    damaged[at] = char(damaged[at] ^ 0xA5);
    std::string path = Tmp / "damaged.zip";
    testfs::WriteFile(path, damaged);
    fs::remove_all(Out());
    // The result isn't checked, since a changed byte may fall in a field that doesn't matter for
    // unpacking. An exception other than EZipError still fails the test.
    Extract(path);
  }
  // Huge sizes and offsets.
  struct Case {
    const char* What;
    ZipArchive Archive;
    std::string Message;
  } cases[] = {
      {"directory offset past the end",
       {.Entries = {{.Name = "a", .Data = "a"}}, .DirectoryOffset = 0x7FFFFFF0u}, "Corrupt ZIP file "},
      {"split archive", {.Entries = {{.Name = "a", .Data = "a"}}, .DiskNumber = 3},
       "A central directory split over multiple disks is unsupported."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Compares only the start, because the first message goes on with the path of the archive.
    EXPECT_THAT(Extract(c.Archive), ::testing::StartsWith(c.Message));
  }
}

TEST_F(ZipTest, Zip64) {
  ZipArchive a;
  // Adds the ZIP64 end record and its locator ahead of the ordinary end record. The entries ask
  // for their own ZIP64 fields one by one.
  a.Zip64End = true;
  a.Entries = {{.Name = "big/one.bin", .Data = Text(70000), .Method = 8, .Zip64 = true},
               {.Name = "two.txt", .Data = "two", .Zip64 = true}};
  ASSERT_EQ(Extract(a), "");
  EXPECT_EQ(Read("big/one.bin"), Text(70000));
  EXPECT_EQ(Read("two.txt"), "two");

  // A ZIP64 end record pointing above 2^63 - 1.
  showwriter::Bytes bytes = showwriter::WriteZip(a);
  // Counted from the end: the ordinary end record takes 22 bytes without a comment, the locator
  // before it 20. The check of the signature's first letter catches a writer whose layout has
  // changed.
  size_t locator = bytes.size() - 22 - 20;
  ASSERT_EQ(bytes[locator], 'P');
  // Bytes 8 to 15 of the locator are the offset of the ZIP64 end record, lowest byte first.
  // Setting the top bit of the last one makes it 2^63 or more, which a signed 64-bit position
  // can't hold.
  bytes[locator + 15] = 0x80;
  std::string path = Tmp / "far.zip";
  testfs::WriteFile(path, std::string(bytes.begin(), bytes.end()));
  EXPECT_THAT(Extract(path), ::testing::HasSubstr("is larger than maximum supported 9223372036854775807."));

  // More entries than a list can hold are refused before any is read.
  bytes = showwriter::WriteZip(a);
  // The ZIP64 end record takes 56 bytes and lies directly before the locator.
  size_t record = bytes.size() - 22 - 20 - 56;
  ASSERT_EQ(bytes[record + 1], 'K');
  // The total count is the eight bytes from 32 on, and its fourth byte counts in steps of 2^24:
  // 0x80 there adds 2147483648 to the two real entries.
  bytes[record + 32 + 3] = 0x80;  // total entries 2^31 + 2
  testfs::WriteFile(path, std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(Extract(path), "Encountered 2147483650 file entries; maximum supported is 2147483647.");
}

TEST_F(ZipTest, ExistingLongerFileIsReplaced) {
  fs::create_directories(Out());
  // If the file were only overwritten from its start, 997 of the old letters would remain behind
  // "new".
  testfs::WriteFile(Out() + "/f.txt", std::string(1000, 'o'));
  ZipArchive a;
  a.Entries = {{.Name = "f.txt", .Data = "new", .Method = 8}};
  ASSERT_EQ(Extract(a), "");
  EXPECT_EQ(Read("f.txt"), "new");
}

TEST_F(ZipTest, LinkEntryBecomesAnOrdinaryFile) {
  ZipArchive a;
  // The mode 0120777 marks a symbolic link, whose data is the path it points to. The unzipper
  // writes that path as the file's content and makes no link.
  a.Entries = {{.Name = "link", .Data = "/etc/passwd", .Host = 3, .ExternalAttributes = 0120777u << 16}};
  ASSERT_EQ(Extract(a), "");
  EXPECT_FALSE(fs::is_symlink(Out() + "/link"));
  EXPECT_TRUE(fs::is_regular_file(Out() + "/link"));
  EXPECT_EQ(Read("link"), "/etc/passwd");
}

TEST_F(ZipTest, UnixModesBecomeAttributes) {
  ZipArchive a;
  // "ro.txt" and "amiga.txt" carry the same read-only mode and differ only in the host, so the
  // pair shows that the mode counts for host 3 and not for host 1.
  a.Entries = {{.Name = "ro.txt", .Data = "r", .Host = 3, .ExternalAttributes = 0100444u << 16},
               {.Name = "rw.txt", .Data = "w", .Host = 3, .ExternalAttributes = kUnixFile},
               {.Name = "exec", .Data = "#!", .Host = 3, .ExternalAttributes = 0104755u << 16},
               {.Name = "amiga.txt", .Data = "a", .Host = 1, .ExternalAttributes = 0100444u << 16}};
  ASSERT_EQ(Extract(a), "");
  struct stat st;
  ASSERT_EQ(::stat((Out() + "/ro.txt").c_str(), &st), 0);
  // No write bit may be left, neither for the owner nor for the group or others.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(::stat((Out() + "/rw.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
  // setuid and execute bits are never added.
  ASSERT_EQ(::stat((Out() + "/exec").c_str(), &st), 0);
  // The mask 04111 joins the setuid bit with the three execute bits, all of which the entry's mode
  // 04755 has set.
  EXPECT_EQ(st.st_mode & 04111, 0u);
  // Other hosts leave the attributes alone.
  ASSERT_EQ(::stat((Out() + "/amiga.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
  // A read-only folder still takes the entries that follow it.
  fs::remove_all(Out());
  ZipArchive d;
  // The folder comes first with mode 0555. If that were applied at once, creating "in.txt" inside
  // it could fail, so the folder stays writable.
  d.Entries = {{.Name = "ro/", .Host = 3, .ExternalAttributes = 040555u << 16},
               {.Name = "ro/in.txt", .Data = "in", .Host = 3, .ExternalAttributes = kUnixFile}};
  ASSERT_EQ(Extract(d), "");
  EXPECT_EQ(Read("ro/in.txt"), "in");
  ASSERT_EQ(::stat((Out() + "/ro").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
}

TEST(Zip, UnixModeToFileAttributes) {
  // In the table below, A is part of every result. RO follows from a missing owner write bit (0444
  // against 0644), H from a leading dot except in "." and "..", D and L from the type bits of
  // folders and links, and S from those of pipes, devices and sockets.
  constexpr uint32_t A = 32, RO = 1, H = 2, S = 4, D = 16, L = 1024;
  struct Case {
    const char16_t* Name;
    uint32_t Mode;
    uint32_t Expected;
  } cases[] = {
      {u"f", 0100644, A},          {u"f", 0100444, A | RO},     {u".a", 0100444, A | RO | H},
      {u".", 0100644, A},          {u"..", 0100644, A},         {u"d", 040755, A | D},
      {u"l", 0120777, A | L},      {u"p", 010644, A | S},       {u"c", 020644, A | S},
      {u"b", 060644, A | S},       {u"s", 0140644, A | S},      {u"d", 040555, A | D | RO},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UnixModeToFileAttributes(c.Name, c.Mode), c.Expected) << os::Utf16ToUtf8(c.Name) << " " << c.Mode;
}

TEST(Zip, DosDateTime) {
  // 1899-12-30 is day 0; 1980-01-01 is day 29221.
  struct Case {
    uint16_t Date, Time;
    double Expected;
  } cases[] = {
      {(0 << 9) | (1 << 5) | 1, 0, 29221},
      {(0 << 9) | (0 << 5) | 0, 0, 29221},  // month and day 0 read as 1
      {(46 << 9) | (6 << 5) | 15, (10 << 11) | (30 << 5) | 5, 46188 + (10 * 3600 + 30 * 60 + 10) / 86400.0},
  };
  // The tolerance is in days and comes to less than a tenth of a millisecond.
  for (const Case& c : cases) EXPECT_NEAR(DosDateTimeToDateTime(c.Date, c.Time), c.Expected, 1e-9);
}

TEST_F(ZipTest, FileTimeComesFromTheDosDate) {
  ZipArchive a;
  // Month and day are 0 and must come out as 1 January; the 3 in the time stands for 6 seconds.
  a.Entries = {{.Name = "t.txt", .Data = "t", .DosDate = (45 << 9) | (0 << 5) | 0, .DosTime = (13 << 11) | (7 << 5) | 3}};
  ASSERT_EQ(Extract(a), "");
  struct stat st;
  ASSERT_EQ(::stat((Out() + "/t.txt").c_str(), &st), 0);
  struct tm tm;
  ::localtime_r(&st.st_mtime, &tm);
  // A DOS date names no time zone and is taken as local time, so the file's time is converted back
  // with localtime_r. With UTC the hour would depend on the machine's zone.
  EXPECT_EQ(tm.tm_year + 1900, 2025);
  EXPECT_EQ(tm.tm_mon, 0);
  EXPECT_EQ(tm.tm_mday, 1);
  EXPECT_EQ(tm.tm_hour, 13);
  EXPECT_EQ(tm.tm_min, 7);
  EXPECT_EQ(tm.tm_sec, 6);
}

TEST(Zip, EntryRatio) {
  struct Case {
    int64_t Uncompressed, Compressed;
    double Expected;
  } cases[] = {{0, 10, 0}, {10, 0, 0}, {100, 25, 75}, {100, 100, 0}, {100, 150, -50}, {10, 40, -300}};
  // The ratio is the share saved in percent: 100 bytes packed into 25 give 75, and 10 bytes grown
  // to 40 give -300. A zero on either side gives 0, which also avoids a division by zero.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(TUnZipper::EntryRatio(c.Uncompressed, c.Compressed), c.Expected);
}

// The unzipper's events: entries into memory streams, ratios reported.
class MemoryOutput : public TObject {
 public:
  // Hands the stream over as a bare pointer, which the unzipper writes to and passes on to Done.
  void Create(TObject*, TLibraryStream*& Stream, TFullZipFileEntry*) {
    Stream = TLibraryStreamAdapter::Create(New<TMemoryStream>()).release();
  }
  // Relies on Create having made the stream, as the cast isn't checked. Writing left the position
  // at the end, so it goes back to 0 before reading. The stream is deleted here and the caller's
  // pointer cleared, so that nobody uses it afterwards.
  void Done(TObject*, TLibraryStream*& Stream, TFullZipFileEntry* Entry) {
    auto* adapter = static_cast<TLibraryStreamAdapter*>(Stream);
    std::string data(size_t(adapter->GetSize()), '\0');
    adapter->SetPosition(0);
    adapter->Read(data.data(), int32_t(data.size()));
    Files.push_back(U8(Entry->ArchiveFileName) + "=" + data);
    delete Stream;
    Stream = nullptr;
  }
  void End(TObject*, double Ratio) { Ratios.push_back(Ratio); }
  std::vector<std::string> Files;
  std::vector<double> Ratios;
};

TEST_F(ZipTest, EventsAndSelectedEntries) {
  ZipArchive a;
  a.Entries = {{.Name = "one.txt", .Data = std::string(1000, 'z'), .Method = 8},
               {.Name = "two.txt", .Data = "two"},
               {.Name = "dir/", .Data = ""}};
  std::string path = Write(a);
  // The events keep a plain pointer to this object, so it has to live as long as the unzipper may
  // call it.
  MemoryOutput out;
  TUnZipper unzipper;
  unzipper.SetArchiveName(U(path));
  unzipper.OnCreateEntryStream = TOnEntryStream::Of<&MemoryOutput::Create>(&out);
  unzipper.OnEntryStreamDone = TOnEntryStream::Of<&MemoryOutput::Done>(&out);
  unzipper.OnEntryEnd = TOnEntryEnd::Of<&MemoryOutput::End>(&out);
  unzipper.ExtractAll();
  // Entries arrive in the archive's order, and the folder passes through the same events with no
  // data.
  EXPECT_EQ(out.Files, (std::vector<std::string>{"one.txt=" + std::string(1000, 'z'), "two.txt=two", "dir/="}));
  ASSERT_EQ(out.Ratios.size(), 3u);
  // A thousand equal letters deflate to far less than 100 bytes. The other two save nothing: one
  // is stored, one is empty.
  EXPECT_GT(out.Ratios[0], 90);
  EXPECT_EQ(out.Ratios[1], 0);
  EXPECT_EQ(out.Ratios[2], 0);

  // The texts pile up over several runs. The list of names in the unzipper was empty for the first
  // run, which meant every entry; with one name in it only that entry is unpacked.
  out.Files.clear();
  unzipper.Files->Add(u"two.txt");
  unzipper.ExtractAll();
  EXPECT_EQ(out.Files, (std::vector<std::string>{"two.txt=two"}));
  // All data went to the events' streams, so no output folder was made.
  EXPECT_FALSE(fs::exists(Out()));
}

TEST_F(ZipTest, ArchiveFromAHeldStream) {
  ZipArchive a;
  a.Entries = {{.Name = "m.txt", .Data = "memory", .Method = 8}};
  showwriter::Bytes bytes = showwriter::WriteZip(a);
  Ref<TMemoryStream> stream = New<TMemoryStream>();
  stream->Write(TReadBuffer(bytes.data(), bytes.size()), 0, int32_t(bytes.size()));
  Ref<TFileUnzipper> unzipper = New<TFileUnzipper>();
  // With a stream set, the archive's file name isn't opened, as the name given below shows. The
  // stream still stands at its end after the write, so the unzipper has to find its own place in
  // it.
  unzipper->ArchiveStream = stream;
  unzipper->Extract(u"not a file", U(Out()));
  EXPECT_EQ(Read("m.txt"), "memory");
}

TEST(Zip, EntryNamesAndKinds) {
  Ref<TZipFileEntry> e = New<TZipFileEntry>();
  e->SetArchiveFileName(u"a\\b\\c.txt");
  EXPECT_EQ(e->ArchiveFileName, u"a/b/c.txt");
  // Without a name for the archive, the name on disk takes its place.
  e->ArchiveFileName.clear();
  e->SetDiskFileName(u"disk/name");
  EXPECT_EQ(e->EffectiveArchiveName(), u"disk/name");
  // The host decides how the attributes are read: for 0 they are DOS bits, for 3 and 19 a Unix
  // mode, so 0x10 means a folder only for the first. The mode stands here unshifted, unlike in the
  // external attributes of an archive.
  struct Case {
    uint8_t OS;
    uint32_t Attributes;
    bool Folder, Link;
  } cases[] = {{0, 0x10, true, false}, {0, 0x400, false, true},    {3, 040755, true, false},
               {3, 0120777, false, true}, {19, 040755, true, false}, {3, 0x10, false, false},
               {0, 0, false, false}};
  for (const Case& c : cases) {
    e->OS = c.OS;
    e->Attributes = c.Attributes;
    EXPECT_EQ(e->IsFolder(), c.Folder) << int(c.OS) << " " << c.Attributes;
    EXPECT_EQ(e->IsSymbolicLink(), c.Link) << int(c.OS) << " " << c.Attributes;
  }
  // The last case left the host at 0 and the attributes say nothing now, so the folder is
  // recognised by the slash that ends its name, a backslash having been turned into one.
  e->Attributes = 0;
  e->SetDiskFileName(u"folder\\");
  EXPECT_TRUE(e->IsFolder());
  Ref<TFullZipFileEntry> copy = New<TFullZipFileEntry>();
  e->Size = 42;
  copy->Assign(e.Get());
  EXPECT_EQ(copy->DiskFileName, u"folder/");
  EXPECT_EQ(copy->Size, 42);
}

TEST(Zip, CrcTable) {
  const uint32_t* t = ZipCrcTable();
  // Entries of the CRC-32 table for reflected bits, as ZIP uses it. A table for unreflected bits
  // would also start with 0 but differ from the second entry on.
  EXPECT_EQ(t[0], 0u);
  EXPECT_EQ(t[1], 0x77073096u);
  EXPECT_EQ(t[255], 0x2D02EF8Du);
}

}  // namespace
