#include <gtest/gtest.h>

#include <string>

#include "platform/dynlib/osDynLib.h"
#include "platform/kernel/osKernel.h"
#include "platform/resources/osResources.h"

TEST(DynLib, LoadsASonameAndFindsItsSymbols) {
  os::HMODULE z = os::LoadLibrary(u"libz.so.1");
  ASSERT_NE(z, nullptr);
  auto version = reinterpret_cast<const char* (*)()>(os::GetProcAddress(z, "zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::string(version()).substr(0, 2), "1.");
  EXPECT_EQ(os::GetProcAddress(z, "noSuchSymbolHere"), nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_PROC_NOT_FOUND);
  // Already loaded: the module handle is the same, and the load count is not
  // raised by asking.
  EXPECT_EQ(os::GetModuleHandle(u"libz.so.1"), z);
  EXPECT_TRUE(os::FreeLibrary(z));
}

TEST(DynLib, RefusesNamesThatWouldSearchOrNameAnotherSystem) {
  struct Case {
    const char16_t* name;
    os::DWORD error;
  } cases[] = {
      {u"lib/libz.so.1", os::ERROR_MOD_NOT_FOUND},      // relative with a separator: no search
      {u"./libz.so.1", os::ERROR_MOD_NOT_FOUND},
      {u"C:\\Windows\\zlib1.so", os::ERROR_MOD_NOT_FOUND},  // foreign path
      {u"libnothing-here.so.9", os::ERROR_MOD_NOT_FOUND},
      {u"/nonexistent/libz.so.1", os::ERROR_MOD_NOT_FOUND},
      {u"advapi32.dll", os::ERROR_BAD_EXE_FORMAT},
      {u"Player.EXE", os::ERROR_BAD_EXE_FORMAT},
      {u"", os::ERROR_MOD_NOT_FOUND},
  };
  for (const Case& c : cases) {
    os::SetLastError(0);
    EXPECT_EQ(os::LoadLibrary(c.name), nullptr);
    EXPECT_EQ(os::GetLastError(), c.error);
  }
  // As a data file a name is read only at an absolute path, never searched.
  EXPECT_EQ(os::LoadLibraryEx(u"libz.so.1", nullptr, os::LOAD_LIBRARY_AS_DATAFILE), nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(os::GetModuleHandle(u"advapi32.dll"), nullptr);
}

TEST(DynLib, ProgramHandleAndNilHandles) {
  EXPECT_EQ(os::GetModuleHandle(nullptr), os::ProgramModule());
  EXPECT_EQ(os::GetProcAddress(nullptr, "zlibVersion"), nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(os::FreeLibrary(nullptr));
  EXPECT_TRUE(os::FreeLibrary(os::ProgramModule()));
}
