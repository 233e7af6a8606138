#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/system/winRegistry2.h"

namespace {

// A registry with one key holding string values, recording the keys it
// closes.
class TFakeRegistry : public TRegistry {
  KV_CLASS(TFakeRegistry)
  // Outlives the object, so that the close at its release can be seen.
  std::vector<os::HKEY>* Closed = nullptr;

  bool OpenKeyRaw(os::HKEY, const String& SubKey, uint32_t Access, os::HKEY& Result) override {
    LastAccess = Access;
    if (SubKey != u"Known") return false;
    Result = reinterpret_cast<os::HKEY>(uintptr_t(0x1234));
    return true;
  }
  bool CloseKeyRaw(os::HKEY AKey) override {
    Closed->push_back(AKey);
    return true;
  }
  bool QueryValueRaw(os::HKEY, const String& Name, uint32_t& Type, void* Data, uint32_t& DataSize) override {
    // Values as stored: UTF-16 with the terminating zero.
    std::u16string value;
    if (Name == u"Empty")
      value = std::u16string(1, u'\0');
    else if (Name == u"Icon")
      value = std::u16string(u"icons.dll,3") + u'\0';
    else
      return false;
    uint32_t bytes = uint32_t(value.size() * 2);
    Type = os::REG_SZ;
    if (Data) {
      if (DataSize < bytes) return false;
      std::memcpy(Data, value.data(), bytes);
    }
    DataSize = bytes;
    return true;
  }
  uint32_t LastAccess = 0;
};

}  // namespace

TEST(Registry, HasNoKeys) {
  ASSERT_NE(RegistryFactory, nullptr);
  EXPECT_EQ(RegSaveKeyExPtr, nullptr);
  Ref<TRegistry> reg = RegistryFactory();
  EXPECT_FALSE(reg->OpenKey(os::HKEY_CLASSES_ROOT, u"txtfile\\DefaultIcon", 0));
  EXPECT_FALSE(reg->IsOpen);
  EXPECT_EQ(reg->ValueSize(u""), -1);
  EXPECT_EQ(reg->ReadString(u"", u"default"), u"default");
  os::HKEY key = nullptr;
  EXPECT_FALSE(reg->CreateKeyRaw(os::HKEY_CURRENT_USER, u"Software\\X", os::KEY_ALL_ACCESS, key));
  EXPECT_FALSE(reg->SaveKeyRaw(os::HKEY_CURRENT_USER, u"saved.reg"));
  String name;
  EXPECT_FALSE(reg->EnumKeyRaw(os::HKEY_CLASSES_ROOT, 0, name));
}

TEST(Registry, ReadsStringsAndKeepsOneKeyOpen) {
  std::vector<os::HKEY> closed;
  Ref<TFakeRegistry> reg = New<TFakeRegistry>();
  reg->Closed = &closed;
  struct Mode {
    int32_t mode;
    uint32_t access;
  } modes[] = {{0, 0x20019}, {1, 0x20006}, {2, 0xF003F}};
  for (const Mode& m : modes) {
    EXPECT_TRUE(reg->OpenKey(os::HKEY_CLASSES_ROOT, u"Known", m.mode));
    EXPECT_EQ(reg->LastAccess, m.access);
  }
  EXPECT_EQ(closed.size(), 2u);  // each new OpenKey closed the one before
  EXPECT_EQ(reg->ReadString(u"Icon", u"x"), u"icons.dll,3");
  EXPECT_EQ(reg->ReadString(u"Empty", u"x"), u"");  // an empty value is no default
  EXPECT_EQ(reg->ReadString(u"Missing", u"x"), u"x");
  EXPECT_EQ(reg->ValueSize(u"Icon"), 24);
  // A failing second OpenKey still closes the first.
  EXPECT_FALSE(reg->OpenKey(os::HKEY_CLASSES_ROOT, u"Unknown", 0));
  EXPECT_EQ(closed.size(), 3u);
  EXPECT_FALSE(reg->IsOpen);
  EXPECT_EQ(reg->ValueSize(u"Icon"), -1);
  reg->OpenKey(os::HKEY_CLASSES_ROOT, u"Known", 0);
  reg = nullptr;  // releasing closes the key
  EXPECT_EQ(closed.size(), 4u);
}
