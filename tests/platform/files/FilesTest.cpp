/*
 * Checks the file, folder, handle, time, environment and command line calls of the os layer
 * against a real Linux file system and process. The file tests build a throwaway folder, fill it
 * through the standard library, and then reach the same entries through os calls, so the two views
 * check each other. UTF-8 paths are turned into UTF-16 on the way in, and the outcome is judged by
 * the returned value and the last error. That error is shared state which later os calls may
 * overwrite, so it is read right after the call it belongs to. The kernel tests compare with
 * /proc/self and with environment variables they set themselves.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/osFiles.h"
#include "platform/files/osFolders.h"
#include "platform/kernel/osEnvironment.h"
#include "platform/kernel/osHandles.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osText.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder below the temporary folder, removed with its content.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the final name over the six X characters, so it needs a writable string.
    std::string t = (fs::temp_directory_path() / "vsp_files_XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  // Owner rights are added back first, because a folder without them can't be emptied. The
  // error_code overloads keep a failed cleanup from throwing out of the destructor.
  ~TempFolder() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  // Joins as plain text without normalising, so backslashes and trailing slashes in a test name
  // reach the os calls exactly as written.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::u16string U(const std::string& s) { return os::Utf8ToUtf16(s); }

// Missing parent folders are made first. The stream is a temporary that closes at the end of its
// statement, so the text is in the file before the next os call looks at it.
void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Reads in 64-byte pieces until a read fails or yields nothing. A failed read therefore ends the
// text just like the end of the file does, and tests that care about the difference check the
// handle first.
std::string ReadAll(os::HANDLE h) {
  std::string out;
  char buf[64];
  os::DWORD n = 0;
  while (os::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

os::HANDLE Open(const std::string& path, os::DWORD access = os::GENERIC_READ, os::DWORD disposition = os::OPEN_EXISTING,
                os::DWORD share = os::FILE_SHARE_READ, os::DWORD flags = os::FILE_ATTRIBUTE_NORMAL) {
  // Held in a local because CreateFile gets a pointer into this string, which must live until the
  // call returns.
  std::u16string name = U(path);
  return os::CreateFile(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Permission bits don't stop root, so tests that expect a refusal from them have to be skipped for
// it.
bool IsRoot() { return ::geteuid() == 0; }

TEST(Files, NamesMatchIgnoringCaseAndBackslashes) {
  TempFolder t;
  WriteText(t / "Media/Pic.JPG", "jpeg");
  // A longer name that begins the same way, so a match on the prefix alone would be noticed.
  WriteText(t / "Media/pic.jpg.bak", "other");
  for (std::string name : {"Media/Pic.JPG", "media/pic.jpg", "MEDIA\\PIC.jpg", "Media/Pic.JPG/"}) {
    os::HANDLE h = Open(t / name);
    ASSERT_NE(h, os::INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(ReadAll(h), "jpeg") << name;
    EXPECT_TRUE(os::CloseHandle(h));
  }
  // The exact name wins, else the first in byte order.
  WriteText(t / "Two/ab", "lower");
  WriteText(t / "Two/AB", "upper");
  WriteText(t / "Two/Ab", "mixed");
  // No entry is spelled "aB", so the byte order decides: "AB" (41 42) comes before "Ab" (41 62)
  // and "ab" (61 62), which gives "upper".
  os::HANDLE h = Open(t / "two/aB");
  EXPECT_EQ(ReadAll(h), "upper");
  os::CloseHandle(h);
  // "AB" would still be first in byte order, but the exact spelling takes precedence.
  h = Open(t / "Two/Ab");
  EXPECT_EQ(ReadAll(h), "mixed");
  os::CloseHandle(h);
}

// A Linux name may hold a backslash: a name that exists as written is that
// file (in its leaf or a folder, and before a file the backslash would
// separate to); a name that does not exist so still has it separate.
TEST(Files, NamesWithBackslashesOpenAsWritten) {
  TempFolder t;
  WriteText(t / "back\\slash.txt", "leaf");
  WriteText(t / "we\\ird/x.txt", "folder");
  // Both readings of Both\x.txt exist here, as one file name and as a folder with a file. The name
  // as written must win.
  WriteText(t / "Both\\x.txt", "written");
  WriteText(t / "Both/x.txt", "separated");
  WriteText(t / "Sub/y.txt", "separator");
  const struct {
    std::string name;
    std::string text;
  } cases[] = {{"back\\slash.txt", "leaf"},
               {"we\\ird/x.txt", "folder"},
               {"Both\\x.txt", "written"},
               {"Sub\\y.txt", "separator"},
               {"sub\\Y.TXT", "separator"}};
  // The last two cases have no entry spelled with a backslash, so it separates folder and file;
  // the very last also needs the match that ignores case.
  for (const auto& c : cases) {
    os::HANDLE h = Open(t / c.name);
    ASSERT_NE(h, os::INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(ReadAll(h), c.text) << c.name;
    os::CloseHandle(h);
  }
}

TEST(Files, CachedListingsFollowChangesOfTheFolder) {
  TempFolder t;
  WriteText(t / "Old/First.TXT", "1");
  // A folder changed long ago keeps its listing between lookups.
  fs::last_write_time(t / "Old", fs::file_time_type::clock::now() - std::chrono::hours(1));
  os::HANDLE h = Open(t / "old/first.txt");
  ASSERT_NE(h, os::INVALID_HANDLE_VALUE);
  os::CloseHandle(h);
  // Adding an entry moves the folder's modification time from an hour ago to now. The listing used
  // by the lookup above can't contain Second.TXT, so the next lookup succeeds only if the folder
  // is read again.
  WriteText(t / "Old/Second.TXT", "2");
  h = Open(t / "OLD/SECOND.txt");
  ASSERT_NE(h, os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadAll(h), "2");
  os::CloseHandle(h);
  // Letters beyond ASCII match in either case too.
  WriteText(t / "\xC3\x84rger.txt", "u");
  // The two spellings are the UTF-8 bytes of the capital and small letter a with diaeresis. They
  // differ in a byte outside ASCII, so folding only A to Z would miss the file.
  h = Open(t / "\xC3\xA4RGER.TXT");
  ASSERT_NE(h, os::INVALID_HANDLE_VALUE);
  os::CloseHandle(h);
}

TEST(Files, FailuresGiveTheirLastErrors) {
  TempFolder t;
  WriteText(t / "file", "x");
  // A missing last part gives ERROR_FILE_NOT_FOUND, while a missing folder, a file used as a
  // folder, a foreign path and an empty name give ERROR_PATH_NOT_FOUND. Things that exist but are
  // not regular files are refused with ERROR_ACCESS_DENIED.
  struct Case {
    std::string name;
    os::DWORD error;
  } cases[] = {
      {t / "missing", os::ERROR_FILE_NOT_FOUND},
      {t / "nofolder/missing", os::ERROR_PATH_NOT_FOUND},
      {t / "file/x", os::ERROR_PATH_NOT_FOUND},
      {"C:\\x\\y.jpg", os::ERROR_PATH_NOT_FOUND},
      {"\\\\server\\share\\y.jpg", os::ERROR_PATH_NOT_FOUND},
      {"\\\\?\\C:\\y.jpg", os::ERROR_PATH_NOT_FOUND},
      {"", os::ERROR_PATH_NOT_FOUND},
      {t.Path(), os::ERROR_ACCESS_DENIED},  // a folder opened as a file
      {"/dev/null", os::ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    // Cleared so that an error left by the previous case can't pass for this one.
    os::SetLastError(0);
    EXPECT_EQ(Open(c.name), os::INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(os::GetLastError(), c.error) << c.name;
  }
  EXPECT_FALSE(os::CloseHandle(os::INVALID_HANDLE_VALUE));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
}

TEST(Files, DispositionsAndStaleHandles) {
  TempFolder t;
  std::string f = t / "new.bin";
  os::HANDLE h = Open(f, os::GENERIC_WRITE, os::CREATE_NEW);
  ASSERT_NE(h, os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(os::GetLastError(), 0u);
  os::DWORD written = 0;
  EXPECT_TRUE(os::WriteFile(h, "hello", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  EXPECT_TRUE(os::CloseHandle(h));
  // The closed handle stays invalid.
  EXPECT_FALSE(os::WriteFile(h, "x", 1, &written, nullptr));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);

  EXPECT_EQ(Open(f, os::GENERIC_WRITE, os::CREATE_NEW), os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_EXISTS);

  // OPEN_ALWAYS succeeds here and still sets ERROR_ALREADY_EXISTS. The last error tells whether
  // the file was there before, so only the handle shows failure.
  h = Open(f, os::GENERIC_READ | os::GENERIC_WRITE, os::OPEN_ALWAYS);
  EXPECT_EQ(os::GetLastError(), os::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadAll(h), "hello");
  os::CloseHandle(h);

  // CREATE_ALWAYS reports the existing file in the same way but empties it: the five bytes of
  // "hello" become size 0.
  h = Open(f, os::GENERIC_READ | os::GENERIC_WRITE, os::CREATE_ALWAYS);
  EXPECT_EQ(os::GetLastError(), os::ERROR_ALREADY_EXISTS);
  // Starts at -1 so that the 0 checked below must have been stored by the call.
  os::LONGLONG size = -1;
  EXPECT_TRUE(os::GetFileSizeEx(h, &size));
  EXPECT_EQ(size, 0);
  os::CloseHandle(h);

  EXPECT_EQ(Open(f, os::GENERIC_READ, 9), os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_PARAMETER);
}

TEST(Files, SeekSizeAndEndOfFile) {
  TempFolder t;
  os::HANDLE h = Open(t / "f", os::GENERIC_READ | os::GENERIC_WRITE, os::CREATE_ALWAYS);
  os::DWORD n;
  os::WriteFile(h, "0123456789", 10, &n, nullptr);
  os::LONGLONG pos = -1;
  // The file has 10 bytes, so three before the end is position 7.
  EXPECT_TRUE(os::SetFilePointerEx(h, -3, &pos, os::FILE_END));
  EXPECT_EQ(pos, 7);
  // From position 7, going back 8 would land at -1, which is refused as a negative seek.
  EXPECT_FALSE(os::SetFilePointerEx(h, -8, &pos, os::FILE_CURRENT));
  EXPECT_EQ(os::GetLastError(), os::ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(os::SetFilePointer(h, -20, nullptr, os::FILE_END), os::INVALID_SET_FILE_POINTER);
  // Positions above 4 GiB pass through the high part.
  os::LONG high = 1;
  // The high part counts units of 4 GiB, so 1 and 5 together mean position 4294967301. Seeking
  // past the end doesn't lengthen the file.
  EXPECT_EQ(os::SetFilePointer(h, 5, &high, os::FILE_BEGIN), 5u);
  EXPECT_EQ(high, 1);
  EXPECT_EQ(os::SetFilePointer(h, 4, nullptr, os::FILE_BEGIN), 4u);
  // Cuts the file at the current position, so the 10 bytes shrink to the 4 that GetFileSize
  // reports.
  EXPECT_TRUE(os::SetEndOfFile(h));
  os::DWORD sizeHigh = 7;
  EXPECT_EQ(os::GetFileSize(h, &sizeHigh), 4u);
  EXPECT_EQ(sizeHigh, 0u);
  EXPECT_TRUE(os::FlushFileBuffers(h));
  os::CloseHandle(h);
}

TEST(Files, OwnFilesRefuseLinksAndAreOwnerOnly) {
  TempFolder t;
  WriteText(t / "outside", "keep");
  fs::create_symlink(t / "outside", t / "link");
  // CREATE_ALWAYS would empty the target if the link were followed, so either flag must refuse
  // before anything is truncated.
  for (os::DWORD flag : {os::FILE_FLAG_OWN_FILE, os::FILE_FLAG_OPEN_REPARSE_POINT}) {
    EXPECT_EQ(Open(t / "link", os::GENERIC_WRITE, os::CREATE_ALWAYS, 1, flag), os::INVALID_HANDLE_VALUE);
    EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
  }
  // A hard link names the same file: refused too, however it is opened.
  fs::create_hard_link(t / "outside", t / "hard");
  // A hard link is a regular file to the system, so a test for symbolic links alone would let it
  // pass. These dispositions all accept an existing file, and two of them would empty it.
  for (os::DWORD disposition : {os::CREATE_ALWAYS, os::OPEN_ALWAYS, os::TRUNCATE_EXISTING}) {
    EXPECT_EQ(Open(t / "hard", os::GENERIC_WRITE, disposition, 1, os::FILE_FLAG_OWN_FILE), os::INVALID_HANDLE_VALUE);
    EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
  }
  // The original text shows that none of the refused opens truncated the file behind the links.
  std::ifstream in(t / "outside");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");

  os::HANDLE h = Open(t / "own.log", os::GENERIC_WRITE, os::CREATE_NEW, 1, os::FILE_FLAG_OWN_FILE);
  ASSERT_NE(h, os::INVALID_HANDLE_VALUE);
  os::CloseHandle(h);
  struct stat st;
  ASSERT_EQ(::stat((t / "own.log").c_str(), &st), 0);
  // Read and write for the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Files, ShareZeroLocksAgainstOthersAndDeletion) {
  TempFolder t;
  os::HANDLE lock = Open(t / "lock", os::GENERIC_WRITE, os::CREATE_ALWAYS, 0);
  ASSERT_NE(lock, os::INVALID_HANDLE_VALUE);
  // The second open comes from the same process, so the lock has to hold between two handles and
  // not just between processes.
  EXPECT_EQ(Open(t / "lock", os::GENERIC_READ, os::OPEN_EXISTING, 0), os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(os::GetLastError(), os::ERROR_SHARING_VIOLATION);
  std::u16string name = U(t / "lock");
  // Linux itself lets an open file be unlinked, so the refusal has to come from the os layer
  // honouring the lock.
  EXPECT_FALSE(os::DeleteFile(name.c_str()));
  EXPECT_EQ(os::GetLastError(), os::ERROR_SHARING_VIOLATION);
  os::CloseHandle(lock);
  EXPECT_TRUE(os::DeleteFile(name.c_str()));
  EXPECT_FALSE(os::DeleteFile(name.c_str()));
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);
}

TEST(Files, FoldersMovesAndTheirErrors) {
  TempFolder t;
  std::u16string a = U(t / "a"), ab = U(t / "a/b"), deep = U(t / "x/y");
  EXPECT_TRUE(os::CreateDirectory(a.c_str(), nullptr));
  EXPECT_FALSE(os::CreateDirectory(a.c_str(), nullptr));
  EXPECT_EQ(os::GetLastError(), os::ERROR_ALREADY_EXISTS);
  // Only the last folder of a path is created; "x" is missing, so "x/y" fails.
  EXPECT_FALSE(os::CreateDirectory(deep.c_str(), nullptr));
  EXPECT_EQ(os::GetLastError(), os::ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(os::CreateDirectory(ab.c_str(), nullptr));
  EXPECT_FALSE(os::DeleteFile(a.c_str()));
  EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(os::RemoveDirectory(a.c_str()));
  EXPECT_EQ(os::GetLastError(), os::ERROR_DIR_NOT_EMPTY);

  WriteText(t / "f1", "1");
  WriteText(t / "f2", "2");
  std::u16string f1 = U(t / "f1"), f2 = U(t / "f2"), f3 = U(t / "f3");
  // A plain rename on Linux silently replaces the target. Without MOVEFILE_REPLACE_EXISTING the
  // move must refuse instead.
  EXPECT_FALSE(os::MoveFileEx(f1.c_str(), f2.c_str(), 0));
  EXPECT_EQ(os::GetLastError(), os::ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(os::MoveFileEx(f1.c_str(), f2.c_str(), os::MOVEFILE_REPLACE_EXISTING));
  EXPECT_TRUE(os::MoveFileEx(f2.c_str(), f3.c_str(), 0));
  EXPECT_FALSE(fs::exists(t / "f2"));
  EXPECT_TRUE(fs::exists(t / "f3"));
}

TEST(Files, AttributesFromModeAndName) {
  TempFolder t;
  WriteText(t / "plain", "");
  WriteText(t / ".hidden", "");
  std::u16string plain = U(t / "plain"), hidden = U(t / ".hidden"), dir = U(t.Path());
  // FILE_ATTRIBUTE_NORMAL stands alone, when no other attribute applies. Hidden comes from the
  // leading dot of the name, and read-only from the mode.
  EXPECT_EQ(os::GetFileAttributes(plain.c_str()), os::FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(os::GetFileAttributes(hidden.c_str()), os::FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(os::GetFileAttributes(dir.c_str()), os::FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(os::SetFileAttributes(plain.c_str(), os::FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(os::GetFileAttributes(plain.c_str()), os::FILE_ATTRIBUTE_READONLY);
  struct stat st;
  ::stat((t / "plain").c_str(), &st);
  // Read-only takes the write bit from owner, group and others alike.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_TRUE(os::SetFileAttributes(plain.c_str(), os::FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(os::GetFileAttributes(plain.c_str()), os::FILE_ATTRIBUTE_NORMAL);
  std::u16string missing = U(t / "nope");
  EXPECT_EQ(os::GetFileAttributes(missing.c_str()), os::INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(os::GetFileAttributes(u"C:\\Windows"), os::INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(os::GetLastError(), os::ERROR_PATH_NOT_FOUND);

  // Preset to a wrong value so that the 0 below must have been written by the call; the same is
  // done with sizeHigh in the seek test.
  os::DWORD high = 9;
  WriteText(t / "five", "12345");
  std::u16string five = U(t / "five");
  EXPECT_EQ(os::GetCompressedFileSize(five.c_str(), &high), 5u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(os::GetShortPathName(five.c_str(), nullptr, 0), 0u);
  EXPECT_EQ(os::GetLastError(), os::ERROR_NOT_SUPPORTED);
}

TEST(Files, PatternsFollowWindowsWildcards) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool match;
  } cases[] = {
      {u"*.JPG", u"a.jpg", true},   {u"*.*", u"README", true},  {u"*", u".hidden", true},
      {u"a?c", u"ABC", true},       {u"a?c", u"ac", false},     {u"*.", u"README", true},
      {u"*.", u"a.txt", false},     {u"a.*", u"a", true},       {u"*.jpg", u"a.jpeg", false},
      {u"x*y*z", u"xaaybbz", true}, {u"x*y*z", u"xaaybb", false},
  };
  // "*.*" also takes names without a dot, and "*." takes only those. For "x*y*z" against "xaaybbz"
  // the stars cover "aa" and "bb"; "xaaybb" fails because no z is left at the end.
  for (const Case& c : cases)
    EXPECT_EQ(os::MatchesFilePattern(c.pattern, c.name), c.match)
        << os::Utf16ToUtf8(c.pattern) << " " << os::Utf16ToUtf8(c.name);
}

TEST(Files, ListingsInUpperCaseOrderWithErrors) {
  TempFolder t;
  WriteText(t / "b.jpg", "12");
  WriteText(t / "A.JPG", "1");
  WriteText(t / "README", "");
  fs::create_directory(t / "Sub");
  // Gathers the names a pattern finds, in the order given. A pattern that finds nothing yields an
  // empty list.
  auto list = [&](const std::string& pattern) {
    std::vector<std::string> names;
    os::WIN32_FIND_DATA d;
    std::u16string p = U(pattern);
    os::HANDLE h = os::FindFirstFile(p.c_str(), &d);
    if (h == os::INVALID_HANDLE_VALUE) return names;
    // FindFirstFile has already filled in the first entry, so it is stored before the next one is
    // asked for.
    do names.push_back(os::Utf16ToUtf8(d.cFileName));
    while (os::FindNextFile(h, &d));
    // Checked before FindClose, and tells a finished listing from one that broke off.
    EXPECT_EQ(os::GetLastError(), os::ERROR_NO_MORE_FILES);
    EXPECT_TRUE(os::FindClose(h));
    return names;
  };
  // Names compare as if in upper case, so "b.jpg" sorts before "README". Plain byte order would
  // put it after "Sub".
  EXPECT_EQ(list(t / "*.*"), (std::vector<std::string>{".", "..", "A.JPG", "b.jpg", "README", "Sub"}));
  EXPECT_EQ(list(t / "*.jpg"), (std::vector<std::string>{"A.JPG", "b.jpg"}));
  // A pattern without wildcards still returns the spelling found on disk.
  EXPECT_EQ(list(t / "readme"), (std::vector<std::string>{"README"}));

  os::WIN32_FIND_DATA d;
  std::u16string p = U(t / "b.jpg");
  os::HANDLE h = os::FindFirstFile(p.c_str(), &d);
  ASSERT_NE(h, os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(d.nFileSizeLow, 2u);
  EXPECT_EQ(d.dwFileAttributes, os::FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(d.cAlternateFileName[0], 0);
  os::SYSTEMTIME st;
  os::FILETIME local;
  EXPECT_TRUE(os::FileTimeToLocalFileTime(&d.ftLastWriteTime, &local));
  EXPECT_TRUE(os::FileTimeToSystemTime(&local, &st));
  EXPECT_GE(st.wYear, 2020);
  os::FindClose(h);

  struct Case {
    std::string pattern;
    os::DWORD error;
  } cases[] = {{t / "*.png", os::ERROR_FILE_NOT_FOUND},
               {t / "nosuch/*.*", os::ERROR_PATH_NOT_FOUND},
               {t / "README/*.*", os::ERROR_PATH_NOT_FOUND},
               {"C:\\*.*", os::ERROR_PATH_NOT_FOUND}};
  for (const Case& c : cases) {
    std::u16string pc = U(c.pattern);
    EXPECT_EQ(os::FindFirstFile(pc.c_str(), &d), os::INVALID_HANDLE_VALUE) << c.pattern;
    EXPECT_EQ(os::GetLastError(), c.error) << c.pattern;
  }
  // Root could list the folder despite its mode, so the refusal is tested only for other users.
  if (!IsRoot()) {
    fs::create_directory(t / "closed");
    fs::permissions(t / "closed", fs::perms::none);
    std::u16string pc = U(t / "closed/*.*");
    EXPECT_EQ(os::FindFirstFile(pc.c_str(), &d), os::INVALID_HANDLE_VALUE);
    EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
    // The destructor of TempFolder adds rights only to the top folder, so this one gets its rights
    // back here.
    fs::permissions(t / "closed", fs::perms::owner_all);
  }
}

TEST(Files, SystemTimeOfAKnownInstant) {
  // 2001-02-03 04:05:06.789 UTC.
  uint64_t v = (uint64_t(981173106) * 1000 + 789) * 10000 + 116444736000000000ULL;
  // FILETIME holds the 64-bit count of 100 ns steps in two halves: the cast keeps the low 32 bits,
  // and the shift brings down the high ones.
  os::FILETIME ft{os::DWORD(v), os::DWORD(v >> 32)};
  os::SYSTEMTIME st;
  ASSERT_TRUE(os::FileTimeToSystemTime(&ft, &st));
  EXPECT_EQ(st.wYear, 2001);
  EXPECT_EQ(st.wMonth, 2);
  EXPECT_EQ(st.wDay, 3);
  // Days count from Sunday as 0, so 6 is a Saturday.
  EXPECT_EQ(st.wDayOfWeek, 6);
  EXPECT_EQ(st.wHour, 4);
  EXPECT_EQ(st.wMinute, 5);
  EXPECT_EQ(st.wSecond, 6);
  EXPECT_EQ(st.wMilliseconds, 789);
}

// Splits a command line by the Windows rules.
std::vector<std::u16string> SplitWindows(std::u16string_view line) {
  std::vector<std::u16string> args;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    // Blanks at the end of the line don't start another argument.
    if (i >= line.size()) break;
    std::u16string arg;
    bool quoted = false;
    // A blank ends the argument only outside quotes.
    while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
      size_t bs = 0;
      while (i < line.size() && line[i] == u'\\') ++bs, ++i;
      if (i < line.size() && line[i] == u'"') {
        // Before a quote, backslashes pair up and each pair stands for one. An odd one left over
        // makes the quote literal: three and a quote give one backslash and a quote character,
        // while two and a quote give one backslash and switch quoting.
        arg.append(bs / 2, u'\\');
        if (bs % 2) {
          arg += u'"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        // Backslashes that no quote follows are ordinary characters, so all of them are kept.
        arg.append(bs, u'\\');
        // The run of backslashes may have reached the end or a blank, so both are tested again
        // before a character is taken.
        if (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) arg += line[i++];
      }
    }
    // Stored even when empty, so that a bare pair of quotes counts as an argument.
    args.push_back(arg);
  }
  return args;
}

TEST(Kernel, CommandLineSplitsBackIntoTheArguments) {
  // Covers what needs care when quoting: blanks, a tab, inner quotes, an empty argument, and
  // backslashes both at the end and before a quote.
  std::vector<std::u16string> args = {u"/opt/my app/player", u"plain", u"with blank", u"say \"hi\"", u"",
                                      u"back\\slash\\", u"tail\\\\\"q", u"tab\there"};
  EXPECT_EQ(SplitWindows(os::BuildCommandLine(args)), args);
  EXPECT_EQ(os::BuildCommandLine({u"a", u"b"}), u"a b");

  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::u16string> argv;
  for (size_t s = 0; s < bytes.size();) {
    // Each argument in this file ends with a NUL. An empty argument has e equal to s, and stepping
    // past the last NUL makes s the size, which ends the loop.
    size_t e = bytes.find('\0', s);
    argv.push_back(U(bytes.substr(s, e - s)));
    s = e + 1;
  }
  EXPECT_EQ(SplitWindows(os::GetCommandLine()), argv);
}

TEST(Kernel, ModuleFileNameIsTheRunningProgram) {
  os::WCHAR buf[4096];
  os::DWORD n = os::GetModuleFileName(nullptr, buf, 4096);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(os::Utf16ToUtf8(std::u16string(buf, n)), fs::read_symlink("/proc/self/exe").string());
  // A buffer that is too small is filled with a cut name and its terminator: 3 units hold two
  // characters and the NUL, and the buffer size is returned.
  EXPECT_EQ(os::GetModuleFileName(nullptr, buf, 3), 3u);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(buf[2], 0);
}

TEST(Kernel, EnvironmentExpansion) {
  ::setenv("VSP_TEST_Var", "value", 1);
  ::unsetenv("VSP_TEST_VAR");
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"%VSP_TEST_Var%", u"value"},         {u"%vsp_test_var%\\x", u"value\\x"},
      {u"%NO_SUCH_VSP%\\x", u"%NO_SUCH_VSP%\\x"}, {u"a%VSP_TEST_VAR", u"a%VSP_TEST_VAR"},
      {u"%%", u"%%"},                        {u"", u""},
  };
  for (const Case& c : cases) {
    os::WCHAR buf[256];
    os::DWORD n = os::ExpandEnvironmentStrings(c.in, buf, 256);
    // The returned count includes the terminator, hence n - 1; "value" gives 6. An unknown name or
    // a lone percent sign stays as it was.
    EXPECT_EQ(std::u16string(buf, n - 1), c.out) << os::Utf16ToUtf8(c.in);
  }
  EXPECT_EQ(os::ExpandEnvironmentStrings(u"%VSP_TEST_Var%", nullptr, 0), 6u);
  os::WCHAR small[3];
  // A buffer that is too small yields the size needed with the terminator, 5 + 1 = 6. When the
  // value fits, as below, the result is its length without it, 5. The name is found despite its
  // case because no variable is spelled exactly so.
  EXPECT_EQ(os::GetEnvironmentVariable(u"vsp_test_var", small, 3), 6u);
  os::WCHAR big[16];
  EXPECT_EQ(os::GetEnvironmentVariable(u"vsp_test_var", big, 16), 5u);
  EXPECT_EQ(os::GetEnvironmentVariable(u"VSP_NOT_SET_AT_ALL", big, 16), 0u);
  EXPECT_EQ(os::GetLastError(), os::ERROR_ENVVAR_NOT_FOUND);
  ::unsetenv("VSP_TEST_Var");
}

TEST(Kernel, SpecialFoldersFollowXdg) {
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  std::string savedConfig = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  ::setenv("XDG_CONFIG_HOME", "/cfg/home", 1);
  ::setenv("XDG_DATA_DIRS", "/d1:/d2", 1);
  os::WCHAR path[os::MAX_PATH];
  EXPECT_EQ(os::SHGetFolderPath(nullptr, os::CSIDL_APPDATA, nullptr, 0, path), os::S_OK);
  EXPECT_EQ(std::u16string(path), u"/cfg/home");
  EXPECT_EQ(os::SHGetFolderPath(nullptr, os::CSIDL_COMMON_APPDATA, nullptr, 0, path), os::S_OK);
  EXPECT_EQ(std::u16string(path), u"/d1");
  ::unsetenv("XDG_DATA_DIRS");
  // With the variable unset, the first folder of the XDG default list is used, as the first of
  // "/d1:/d2" was above.
  EXPECT_EQ(os::SHGetFolderPath(nullptr, os::CSIDL_COMMON_APPDATA, nullptr, 0, path), os::S_OK);
  EXPECT_EQ(std::u16string(path), u"/usr/local/share");
  EXPECT_EQ(os::SHGetFolderPath(nullptr, os::CSIDL_WINDOWS, nullptr, 0, path), os::E_FAIL);
  if (savedConfig.empty())
    ::unsetenv("XDG_CONFIG_HOME");
  else
    ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);

  std::string savedTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  ::setenv("TMPDIR", "/no/such/folder/vsp", 1);
  os::WCHAR tmp[os::MAX_PATH];
  // A TMPDIR that names no existing folder falls back to /tmp. The result ends with a slash, and
  // the returned length leaves out the terminator.
  EXPECT_EQ(std::u16string(tmp, os::GetTempPath(os::MAX_PATH, tmp)), u"/tmp/");
  if (savedTmp.empty())
    ::unsetenv("TMPDIR");
  else
    ::setenv("TMPDIR", savedTmp.c_str(), 1);
}

}  // namespace
