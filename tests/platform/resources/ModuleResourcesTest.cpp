/*
 * Tests reading resources out of PE modules that are loaded as data, never run. A test writer
 * builds small modules in memory, which are then either saved and opened through the library calls
 * or handed straight to the parser, os::pe::ReadResources. Well-formed modules are searched and
 * enumerated in both header formats, PE32 and PE32+. Damaged ones, each made by cutting or
 * patching a good file, must be refused as a whole with ERROR_BAD_EXE_FORMAT. Two further tests
 * cover the parser's limits and string tables.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/dynlib/osDynLib.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osText.h"
#include "platform/resources/osPeResources.h"
#include "platform/resources/osResources.h"
#include "tests/common/PeTestWriter.h"
#include "tests/common/TempFolder.h"

namespace {

constexpr os::DWORD kAsData = os::LOAD_LIBRARY_AS_DATAFILE | os::LOAD_LIBRARY_AS_IMAGE_RESOURCE;

// Takes the characters without a terminator, so "seven" becomes five bytes.
petest::Bytes Of(const std::string& s) { return petest::Bytes(s.begin(), s.end()); }

// Icon group 1 with icon 1, icon 1, the numbered data 7, the named data
// "Hello" and a named type "PNG" with resource 5.
std::vector<petest::Resource> SampleResources() {
  return {
      {14, 1, {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 4, 0, 0, 0, 1, 0}},
      {3, 1, Of("icon-bits")},
      {10, 7, Of("seven")},
      {10, u"Hello", Of("named data")},
      {u"PNG", 5, Of("png type")},
  };
}

std::string WriteModule(const testfs::TempFolder& tmp, const std::string& name, const petest::Bytes& bytes) {
  const std::string path = tmp / name;
  // Built from iterators, so zero bytes inside the module are kept.
  testfs::WriteFile(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

os::HMODULE LoadAsData(const std::string& path) {
  return os::LoadLibraryEx(os::Utf8ToUtf16(path).c_str(), nullptr, kAsData);
}

// Goes through the usual chain of find, size, load and lock. Failures come back as marker texts,
// so one comparison covers both the lookup and the data.
std::string ResourceText(os::HMODULE m, os::LPCWSTR name, os::LPCWSTR type) {
  os::HRSRC r = os::FindResource(m, name, type);
  if (!r) return "<none>";
  const os::DWORD size = os::SizeofResource(m, r);
  const char* p = static_cast<const char*>(os::LockResource(os::LoadResource(m, r)));
  return p ? std::string(p, size) : "<no data>";
}

// The name is either a number carried in the pointer or a real text, and IS_INTRESOURCE has to
// decide before anything reads through it. param brings the caller's vector, and TRUE asks for the
// next name.
os::BOOL CollectName(os::HMODULE, os::LPCWSTR, os::LPWSTR name, os::LONG_PTR param) {
  auto* names = reinterpret_cast<std::vector<std::string>*>(param);
  names->push_back(os::IS_INTRESOURCE(name) ? "id " + std::to_string(reinterpret_cast<uintptr_t>(name))
                                            : os::Utf16ToUtf8(name));
  return os::TRUE;
}

std::vector<std::string> Names(os::HMODULE m, os::LPCWSTR type) {
  std::vector<std::string> names;
  // The marker sets a failed enumeration apart from one that found nothing.
  if (!os::EnumResourceNames(m, type, CollectName, reinterpret_cast<os::LONG_PTR>(&names))) names.push_back("<fails>");
  return names;
}

}  // namespace

TEST(ModuleResources, ReadsNumberedAndNamedResourcesOfBothKinds) {
  testfs::TempFolder tmp;
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    const std::string path = WriteModule(tmp, plus ? "icons64.dll" : "icons.EXE", petest::WritePe(SampleResources(), plus).File);
    os::HMODULE m = LoadAsData(path);
    ASSERT_NE(m, nullptr) << os::GetLastError();
    EXPECT_EQ(ResourceText(m, os::MAKEINTRESOURCE(7), os::RT_RCDATA), "seven");
    // A number may also be spelled as text after "#", for the name and for the type.
    EXPECT_EQ(ResourceText(m, u"#7", u"#10"), "seven");
    // Names match without regard to case: "Hello" is stored here, and below the type "PNG" is
    // asked for as "png".
    EXPECT_EQ(ResourceText(m, u"HELLO", os::RT_RCDATA), "named data");
    EXPECT_EQ(ResourceText(m, os::MAKEINTRESOURCE(5), u"png"), "png type");
    EXPECT_EQ(ResourceText(m, os::MAKEINTRESOURCE(1), os::RT_ICON), "icon-bits");
    EXPECT_EQ(ResourceText(m, os::MAKEINTRESOURCE(1), os::RT_GROUP_ICON).size(), 20u);
    // Missing names and types answer their errors.
    EXPECT_EQ(os::FindResource(m, os::MAKEINTRESOURCE(8), os::RT_RCDATA), nullptr);
    EXPECT_EQ(os::GetLastError(), os::ERROR_RESOURCE_NAME_NOT_FOUND);
    // Type 6 is not in the module at all, so the error is about the type, although number 7 exists
    // under another one.
    EXPECT_EQ(os::FindResource(m, os::MAKEINTRESOURCE(7), os::MAKEINTRESOURCE(6)), nullptr);
    EXPECT_EQ(os::GetLastError(), os::ERROR_RESOURCE_TYPE_NOT_FOUND);
    // Named entries come first, then numbered ones, each handed over as the
    // calls spell them.
    EXPECT_EQ(Names(m, os::RT_RCDATA), (std::vector<std::string>{"Hello", "id 7"}));
    EXPECT_EQ(Names(m, os::RT_GROUP_ICON), (std::vector<std::string>{"id 1"}));
    EXPECT_EQ(Names(m, os::MAKEINTRESOURCE(6)), (std::vector<std::string>{"<fails>"}));
    // The program's own resources are not the module's.
    EXPECT_EQ(os::FindResource(m, u"HELP", os::RT_RCDATA), nullptr);
    // Nothing in it can be called.
    EXPECT_EQ(os::GetProcAddress(m, "DllMain"), nullptr);
    EXPECT_EQ(os::GetLastError(), os::ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(os::FreeLibrary(m));
    // A freed module is an unknown handle.
    EXPECT_EQ(os::FindResource(m, os::MAKEINTRESOURCE(7), os::RT_RCDATA), nullptr);
    EXPECT_FALSE(os::IsDataModule(m));
  }
}

TEST(ModuleResources, NamesThatAreNoModuleFileAnswerNull) {
  testfs::TempFolder tmp;
  const std::string pipe = tmp / "pipe.dll";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    std::u16string name;
    os::DWORD error;
  } cases[] = {
      {os::Utf8ToUtf16(tmp / "missing.dll"), os::ERROR_MOD_NOT_FOUND},
      {os::Utf8ToUtf16(tmp.Path()), os::ERROR_MOD_NOT_FOUND},  // a folder
      {os::Utf8ToUtf16(pipe), os::ERROR_MOD_NOT_FOUND},        // never waits for a writer
      {u"imageres.dll", os::ERROR_MOD_NOT_FOUND},              // no search
      {u"sub\\imageres.dll", os::ERROR_MOD_NOT_FOUND},
      {u"C:\\Windows\\System32\\imageres.dll", os::ERROR_MOD_NOT_FOUND},
      {u"", os::ERROR_MOD_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Cleared so that the code checked below must come from this load and not from the case
    // before.
    os::SetLastError(0);
    EXPECT_EQ(os::LoadLibraryEx(c.name.c_str(), nullptr, kAsData), nullptr) << os::Utf16ToUtf8(c.name);
    EXPECT_EQ(os::GetLastError(), c.error) << os::Utf16ToUtf8(c.name);
  }
  // A module without a resource directory loads and has no resources.
  petest::PeFile bare = petest::WritePe({}, false);
  // In a PE32 optional header the data directories start at byte 96 and take 8 bytes each, so 16
  // further on is the third, the resource directory. Address 0 means that the module has none.
  petest::Patch32(bare.File, bare.OptionalHeader + 96 + 16, 0);
  os::HMODULE m = LoadAsData(WriteModule(tmp, "bare.dll", bare.File));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(os::FindResource(m, os::MAKEINTRESOURCE(1), os::RT_GROUP_ICON), nullptr);
  // Such a module is valid, so the search reports a missing type rather than a bad format.
  EXPECT_EQ(os::GetLastError(), os::ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_TRUE(os::FreeLibrary(m));
}

TEST(ModuleResources, BrokenFilesAreRefused) {
  const std::vector<petest::Resource> resources = SampleResources();
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    const petest::PeFile good = petest::WritePe(resources, plus);
    const uint32_t rsrc = good.RsrcOffset;
    // The data directories start at byte 112 of the optional header in PE32+ and at 96 in PE32;
    // the resource entry is 16 bytes further on.
    const uint32_t dirs = good.OptionalHeader + (plus ? 112 : 96);
    // Layout of the writer: the root (16 + 8 per type: "PNG", 14, 3, 10),
    // the name directories (16 + 8 per name), the language directories
    // (24 each), the data entries (16 each), names and data.
    const uint32_t firstNameDir = 16 + 8 * 4;
    // Three types have one name each, taking 16 + 8 bytes, and type 10 has two, taking 32. From 48
    // this gives 48 + 24 + 24 + 24 + 32 = 152.
    const uint32_t firstLangDir = firstNameDir + 24 + 24 + 24 + 32;
    // Five resources have one language directory each, so the data entries begin at 152 + 5 * 24 =
    // 272.
    const uint32_t firstDataEntry = firstLangDir + 24 * uint32_t(resources.size());
    // The low two bytes of the section's virtual size, which is enough for a section this small.
    // It marks the end of the real data, before any padding in the file.
    const uint32_t used = uint32_t(good.File[good.SectionTable + 8]) | uint32_t(good.File[good.SectionTable + 9]) << 8;
    // Offset 0 can serve as the marker because no case patches the start of the file.
    constexpr size_t kNoPatch = 0;
    struct Case {
      const char* what;
      // Since 0 means all, the case called "empty" keeps one byte.
      size_t cut;  // keep this many bytes (0: all)
      // A directory entry is 8 bytes: the name or number, then an offset. In the first root entry
      // these lie at rsrc + 16 and rsrc + 20. The top bit, 0x80000000, marks a name as text and an
      // offset as leading to another directory, which is how the cases below build loops and wrong
      // levels.
      size_t at;   // patch 32 bits here
      uint32_t value;
    } cases[] = {
        {"empty", 1, kNoPatch, 0},
        {"cut in the DOS header", 40, kNoPatch, 0},
        {"cut in the headers", good.OptionalHeader + 20, kNoPatch, 0},
        {"cut in the section table", good.SectionTable + 20, kNoPatch, 0},
        {"cut in the resource directory", rsrc + 30, kNoPatch, 0},
        {"cut in the data entries", rsrc + firstDataEntry + 8, kNoPatch, 0},
        {"cut in the last data", rsrc + used - 2, kNoPatch, 0},
        {"no PE signature", 0, 0x40, 0x00004550 + 1},
        {"header offset past the end", 0, 0x3C, 0x7FFFFFF0},
        {"other optional header", 0, good.OptionalHeader, 0x30B},
        {"97 sections", 0, good.OptionalHeader - 18, 97},
        {"resource address in no section", 0, dirs + 16, 0x9000},
        {"root counts more entries than there are", 0, rsrc + 12, 0x7FFF7FFF},
        {"name past the section", 0, rsrc + 16, 0x8FFFFFF0},
        {"name directory past the section", 0, rsrc + 20, 0x8000FFF0},
        {"root entry pointing at the root", 0, rsrc + 20, 0x80000000},
        {"name entry pointing at its own directory", 0, rsrc + firstNameDir + 20, 0x80000000 | firstNameDir},
        {"language entry pointing at a directory", 0, rsrc + firstLangDir + 20, 0x80000000 | firstNameDir},
        {"type entry pointing at data", 0, rsrc + 20, firstDataEntry},
        {"data outside the file", 0, rsrc + firstDataEntry, 0x7FFFFF00},
        {"data longer than its section", 0, rsrc + firstDataEntry + 4, 0x10000},
        {"numbered id above 16 bits", 0, rsrc + firstNameDir + 16, 0x10001},
    };
    testfs::TempFolder tmp;
    for (const Case& c : cases) {
      // Each case starts from an undamaged copy, so faults do not add up.
      petest::Bytes bytes = good.File;
      if (c.cut) bytes.resize(c.cut);
      if (c.at != kNoPatch) petest::Patch32(bytes, c.at, c.value);
      std::vector<os::pe::Resource> found;
      os::SetLastError(0);
      EXPECT_FALSE(os::pe::ReadResources(bytes, found)) << c.what;
      EXPECT_EQ(os::GetLastError(), os::ERROR_BAD_EXE_FORMAT) << c.what;
      // Nothing may be handed over from before the fault, even when only the last data is cut.
      EXPECT_TRUE(found.empty()) << c.what;
      // The same bytes go through a file and the loader too, which must refuse them with the
      // parser's code.
      EXPECT_EQ(LoadAsData(WriteModule(tmp, "broken.dll", bytes)), nullptr) << c.what;
      EXPECT_EQ(os::GetLastError(), os::ERROR_BAD_EXE_FORMAT) << c.what;
    }
    // The unbroken file reads, so every refusal above is the fault's.
    std::vector<os::pe::Resource> found;
    ASSERT_TRUE(os::pe::ReadResources(good.File, found));
    EXPECT_EQ(found.size(), resources.size());
  }
}

TEST(ModuleResources, DirectoryEntriesAndNamesAreBounded) {
  // One type whose names all share one language directory (and, named, one
  // text of 10,000 characters): well formed, but every name costs two
  // entries read and its text kept, and past either limit the file is
  // refused.
  struct Case {
    // The unnamed cases read 1 + 2 * 30000 = 60001 and 80001 entries. The named ones read only 801
    // and 1001, but keep 4,000,000 and 5,000,000 characters of text.
    uint32_t names;
    bool named;
  } cases[] = {{30000, false}, {40000, false}, {400, true}, {500, true}};
  constexpr uint32_t kLong = 10000;
  for (const Case& c : cases) {
    petest::PeFile pe = petest::WritePe({{10, 1, Of("x")}}, false);
    petest::Bytes& f = pe.File;
    const uint32_t rsrc = pe.RsrcOffset;
    // The writer's own language directory, behind the root and the name directory of 16 + 8 bytes
    // each, is reused as the target of every name.
    const uint32_t langDir = 16 + 8 + 24;
    // Offsets inside resources count from the start of the section, so the text appended at the
    // file's end is placed relative to rsrc.
    const uint32_t text = uint32_t(f.size()) - rsrc;
    // A resource name is a 16-bit length followed by UTF-16 units. The zero fill supplies the high
    // byte of each "a" written below.
    f.resize(f.size() + 2 + 2 * kLong, 0);
    f[rsrc + text] = kLong & 0xFF;
    f[rsrc + text + 1] = kLong >> 8;
    for (uint32_t k = 0; k < kLong; ++k) f[rsrc + text + 2 + 2 * k] = 'a';
    const uint32_t table = uint32_t(f.size()) - rsrc;
    f.resize(f.size() + 16 + 8 * c.names, 0);
    // Byte 12 of a directory holds two 16-bit counts, named entries in the low half and numbered
    // ones in the high half.
    petest::Patch32(f, rsrc + table + 12, c.named ? c.names : c.names << 16);
    for (uint32_t i = 0; i < c.names; ++i) {
      // Numbered entries start at 1 and stay within 16 bits even at 40000; named ones all point at
      // the one long text.
      petest::Patch32(f, rsrc + table + 16 + 8 * i, c.named ? 0x80000000 | text : i + 1);
      petest::Patch32(f, rsrc + table + 20 + 8 * i, 0x80000000 | langDir);
    }
    // Turns the root's only entry away from the writer's name directory to the new table.
    petest::Patch32(f, rsrc + 20, 0x80000000 | table);
    // Enlarges the section's size in the file, so that the appended text and table count as part
    // of it.
    petest::Patch32(f, pe.SectionTable + 16, uint32_t(f.size()) - rsrc);
    std::vector<os::pe::Resource> found;
    // One root entry, then a name entry and a language entry for each name; the text limit matters
    // only for named cases.
    const bool within = 1 + 2 * c.names <= os::pe::kMaxDirectoryEntries &&
                        (!c.named || c.names * kLong <= os::pe::kMaxNameText);
    EXPECT_EQ(os::pe::ReadResources(f, found), within) << c.names;
    EXPECT_EQ(found.size(), within ? c.names : 0u);
    if (within && c.named) {
      EXPECT_EQ(found[0].Name, std::string(kLong, 'a'));
    }
  }
}

TEST(ModuleResources, StringTableTexts) {
  testfs::TempFolder tmp;
  // Block 2 holds the texts 16..31: 17 "Pictures", 18 empty, 21 "Último";
  // block 3 ends within its text 33 ("Cut", one unit left).
  petest::Bytes cut = petest::StringTableBlock({u"", u"Cut"});
  // Six bytes are the zero length of text 32, the length 3 of text 33 and its first unit, so text
  // 33 promises more than the block holds.
  cut.resize(6);
  const std::string path = WriteModule(
      tmp, "strings.dll",
      petest::WritePe({{6, 2, petest::StringTableBlock({u"", u"Pictures", u"", u"", u"", u"\u00DAltimo"})},
                       {6, 3, cut}},
                      false)
          .File);
  os::HMODULE m = LoadAsData(path);
  ASSERT_NE(m, nullptr);
  // A block holds 16 texts, and text id lies in block id / 16 + 1: 17 is the second text of block
  // 2. An empty text such as 18 answers like a missing one. 0xFFFF0 would need block 65536, which
  // no longer fits in 16 bits.
  const struct {
    os::UINT id;
    const char16_t* text;  // nullptr: none
  } cases[] = {{17, u"Pictures"}, {21, u"\u00DAltimo"}, {18, nullptr}, {31, nullptr},
               {16, nullptr},     {40, nullptr},         {33, nullptr}, {1, nullptr},
               // String ids are 16 bits: past them no block, not even the
               // one the id's low bits would name (block 2, text 17).
               {0xFFFF0, nullptr}, {0x100011, nullptr}, {0x80000001, nullptr}, {0xFFFFFFFF, nullptr}};
  for (const auto& c : cases) {
    for (os::HMODULE from : {m, os::HMODULE(nullptr)}) {
      // The old content shows that a failed load empties the text instead of leaving it as it was.
      std::u16string text = u"stale";
      const bool own = from == nullptr;  // the program's table holds no texts
      EXPECT_EQ(os::LoadStringResource(from, c.id, text), !own && c.text != nullptr) << c.id << " " << own;
      EXPECT_EQ(text, !own && c.text ? c.text : u"") << c.id << " " << own;
    }
  }
  os::FreeLibrary(m);
}
