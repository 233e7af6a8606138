/*
 * Checks that a library loads by its soname, gives out procedure addresses and forgets its state
 * on unloading, and that expanding limits the search to the program's folder. The tests need zlib
 * installed as libz.so.1.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/files/kxFileUtils.h"
#include "foundation/system/kvLibUtils.h"

TEST(LibUtils, LoadsBySonameAndFindsProcs) {
  Ref<TLib> lib = TLib::Create(u"libz.so.1", false);
  ASSERT_NE(lib->Handle, nullptr);
  EXPECT_EQ(lib->FileName, u"libz.so.1");
  EXPECT_EQ(lib->Path, u"libz.so.1");
  auto version = reinterpret_cast<const char* (*)()>(GetProc(lib.Get(), u"zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version()[0], '1');
  EXPECT_EQ(GetProc(lib.Get(), u"noSuchProc"), nullptr);
  lib->Unload();
  EXPECT_EQ(lib->Handle, nullptr);
  EXPECT_TRUE(lib->FileName.empty());
  EXPECT_TRUE(lib->Path.empty());
  // An unloaded library must find nothing, even though zlib may still be mapped into the process.
  EXPECT_EQ(GetProc(lib.Get(), u"zlibVersion"), nullptr);
}

TEST(LibUtils, ExpandLoadsOnlyBesideTheProgram) {
  // The soname exists in the system's folders but not beside the program:
  // with Expand nothing else is searched.
  Ref<TLib> lib = TLib::Create(u"libz.so.1", true);
  EXPECT_EQ(lib->Handle, nullptr);
  // The expanded path is kept although the load failed.
  EXPECT_EQ(lib->Path, ExeFolder + u"libz.so.1");
  EXPECT_FALSE(lib->Load(u"..\\lib\\libz.so.1", true));
  EXPECT_EQ(GetProc(nullptr, u"zlibVersion"), nullptr);
  EXPECT_EQ(GetProcAddr(nullptr, u"zlibVersion"), nullptr);
  FreeLib(nullptr);
}
