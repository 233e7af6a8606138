/*
 * Checks how a name turns into a stream or a picture: decoded pictures shared per source,
 * placeholders for what is missing or broken, macros expanded in paths, and providers asked ahead
 * of the source. Most picture tests use an in-memory source whose open counter shows whether a
 * request reached the files or was met by a picture already held. Store paths, path modifiers and
 * the picture budget are set through free functions, not on an accessor, so a test that changes
 * them puts them back at its end. The last tests register and release providers while other
 * threads are asking them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvVirtFileResSys.h"
#include "tests/showdata/ProviderGate.h"
#include "tests/showdata/ShowTestUtils.h"
#include "tools/showwriter/swMedia.h"

using namespace showtest;
using namespace showwriter;

namespace {

// A source of fixed files that counts its opens.
class TCountingSource : public TFileSource {
 public:
  std::map<std::string, Bytes> Files;  // upper-case name → bytes
  // Atomic because TwoThreadsDecodeOnePictureOnce may reach the source from two threads.
  std::atomic<int> Opens{0};

  // Counts before the lookup, so a miss counts as an open too. The name is upper-cased to match
  // the keys: "Photo.JPG" finds "PHOTO.JPG", while a key stored with lower-case letters would
  // never be found. Each hit gets a stream of its own, so readers share no position.
  Ref<TStream> DoOpenStream(const String& Name) override {
    ++Opens;
    std::string key = U(Name);
    for (char& c : key) c = char(toupper(c));
    auto it = Files.find(key);
    if (it == Files.end()) return nullptr;
    Ref<TMemoryStream> m = New<TMemoryStream>();
    m->WriteData(TReadBuffer(it->second), int32_t(it->second.size()));
    // Writing leaves the position behind the last byte; without the rewind a reader would start at
    // the end.
    m->SetPosition(0);
    return m;
  }
};

// One picture that decodes and one that opens but cannot be decoded, which separates a load error
// from a missing file.
Ref<TCountingSource> PhotoSource() {
  Ref<TCountingSource> s = New<TCountingSource>();
  s->Files["PHOTO.JPG"] = MakeJpeg(Picture::Solid(24, 16, Rgba{200, 10, 10}));
  s->Files["SUB\\BROKEN.PNG"] = B("\x89PNG but nothing after the signature");
  return s;
}

// A placeholder carries its message in Params.Name, both lines joined by a newline, so tests can
// compare the text instead of pixels. A null image gives a readable mismatch instead of a crash.
std::string Lines(TImage* image) { return image ? U(image->Params.Name) : "<nil>"; }

std::string Apply(const TPathModifiersList& list, std::string_view name) {
  String r;
  ApplyPathModifiers(list, r, W(name));
  return U(r);
}

}  // namespace

TEST(FileAccessor, OneSourceDecodesEachPictureOnce) {
  Ref<TCountingSource> source = PhotoSource();
  Ref<TFileAccessor> a = TFileAccessor::Create(source.Get());
  // The clone is a second accessor on the same source. Equal stores below show that sharing goes
  // by source and not by accessor, and that letter case does not matter.
  Ref<TFileAccessor> b = a->Clone();
  Ref<TGlmAccessorImage> one = GetAccessorImage(a.Get(), u"Photo.JPG");
  Ref<TGlmAccessorImage> two = GetAccessorImage(b.Get(), u"photo.jpg");
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->Store, two->Store);
  EXPECT_EQ(one->Handle, two->Handle);
  EXPECT_EQ(source->Opens, 1);
  Ref<TImage> clone = one->Clone();
  EXPECT_EQ(clone->Store, one->Store);
  EXPECT_EQ(source->Opens, 1);

  // Another source decodes its own.
  Ref<TCountingSource> other = PhotoSource();
  // The accessor is a temporary that goes at the end of this statement; the image is used after
  // it.
  Ref<TGlmAccessorImage> three = GetAccessorImage(TFileAccessor::Create(other.Get()).Get(), u"PHOTO.JPG");
  ASSERT_TRUE(three);
  EXPECT_NE(three->Store, one->Store);
  EXPECT_EQ(other->Opens, 1);

  // Once every image is gone, the picture is decoded again.
  const int32_t live = LiveImageHandles;
  // All three references must go, as each shares the one store. The picture of the other source
  // stays alive in three, so the handle count falls by exactly one.
  one = nullptr;
  two = nullptr;
  clone = nullptr;
  EXPECT_EQ(LiveImageHandles, live - 1);
  Ref<TGlmAccessorImage> again = GetAccessorImage(a.Get(), u"PHOTO.jpg");
  EXPECT_EQ(source->Opens, 2);
}

TEST(FileAccessor, MissingAndUndecodablePictures) {
  Ref<TCountingSource> source = PhotoSource();
  Ref<TFileAccessor> a = TFileAccessor::Create(source.Get());
  Ref<TGlmAccessorImage> broken = GetAccessorImage(a.Get(), u"sub\\broken.png");
  ASSERT_TRUE(broken);
  EXPECT_EQ(Lines(broken.Get()), " Image load error: \n broken.png ");
  EXPECT_GT(broken->Params.Size.X, 0);
  // A failed decode is shared like a good one while its image lives: the second request gets the
  // same placeholder and the count stays at 1.
  Ref<TGlmAccessorImage> brokenAgain = GetAccessorImage(a.Get(), u"SUB\\BROKEN.PNG");
  EXPECT_EQ(source->Opens, 1);
  EXPECT_EQ(brokenAgain->Store, broken->Store);
  Ref<TGlmAccessorImage> missing = GetAccessorImage(a.Get(), u"gone.jpg");
  EXPECT_EQ(Lines(missing.Get()), " Image not found \n gone.jpg ");

  const struct {
    bool loadError, video;
    const char* first;
  } kinds[] = {{false, false, " Image not found "},
               {true, false, " Image load error: "},
               {false, true, " Video not found "},
               {true, true, " Video load error: "}};
  for (const auto& k : kinds) {
    String l1, l2;
    // Only the file name reaches the second line: "C:\clips\a.mp4" gives " a.mp4 ".
    MissingPictureLines(u"C:\\clips\\a.mp4", k.loadError, k.video, l1, l2);
    EXPECT_EQ(U(l1), k.first);
    EXPECT_EQ(U(l2), " a.mp4 ");
  }

  // A loader hint after '|' is the player's own: the picture names the
  // file, and stands for the picture its object asked for by that name.
  source->Files["CLIPS\\ANIM.GIF|FRAMESATLAS"] = B("GIF89a and nothing more");
  // The source is asked for the full name with its hint, which is why the key above holds
  // "|FRAMESATLAS". Without that entry the result would be " Image not found ".
  Ref<TGlmAccessorImage> atlas = GetAccessorImage(a.Get(), u"clips\\anim.gif|framesatlas");
  EXPECT_EQ(Lines(atlas.Get()), " Image load error: \n anim.gif ");
  EXPECT_TRUE(IsLoadErrorPicture(atlas.Get(), u"clips\\anim.gif"));
  EXPECT_EQ(Lines(LoadErrorPicture(u"clips/anim.gif|framesatlas").Get()), " Image load error: \n anim.gif ");
}

TEST(FileAccessor, PicturesPastTheBudgetShowTheLoadError) {
  // A 16384 x 16384 picture of under a megabyte needs 12 MiB at a full-HD
  // screen's level: past a budget of 1 MiB it shows the load error with
  // its name, before any of its pixels are made, and other pictures show.
  const int64_t base = PictureBudgetInUse();
  // The limit is set relative to what is already in use, so pictures held elsewhere do not eat
  // into the 1 MiB. The setters return the former values, which are put back at the end.
  const int64_t limit = SetPictureBudgetLimit(base + (int64_t(1) << 20));
  const TPoint bound = SetPictureDecodeBound(TPoint{1920, 1080});
  ResetPictureBudgetPeak();
  Ref<TCountingSource> source = PhotoSource();
  source->Files["HUGE.PNG"] = MakeSolidPng(16384, 16384, Rgba{0, 0, 0});
  Ref<TFileAccessor> accessor = TFileAccessor::Create(source.Get());
  Ref<TGlmAccessorImage> huge = GetAccessorImage(accessor.Get(), u"huge.png");
  Ref<TGlmAccessorImage> photo = GetAccessorImage(accessor.Get(), u"photo.jpg");
  ASSERT_TRUE(huge && photo);
  EXPECT_EQ(Lines(huge.Get()), " Image load error: \n huge.png ");
  EXPECT_EQ(photo->Params.Size, (TPoint{24, 16}));
  // The peak, not the final use, is what shows that the huge picture was refused before its memory
  // was charged.
  EXPECT_LE(PictureBudgetPeak(), base + (int64_t(1) << 20));
  SetPictureDecodeBound(bound);
  SetPictureBudgetLimit(limit);
}

TEST(FileAccessor, TwoThreadsDecodeOnePictureOnce) {
  Ref<TCountingSource> source = PhotoSource();
  Ref<TFileAccessor> a = TFileAccessor::Create(source.Get());
  // One slot per thread, read only after both joins, so the test itself has no race.
  Ref<TGlmAccessorImage> got[2];
  std::thread t1([&] { got[0] = GetAccessorImage(a.Get(), u"photo.jpg"); });
  std::thread t2([&] { got[1] = GetAccessorImage(a.Get(), u"PHOTO.JPG"); });
  t1.join();
  t2.join();
  ASSERT_TRUE(got[0] && got[1]);
  EXPECT_EQ(got[0]->Store, got[1]->Store);
  EXPECT_EQ(source->Opens, 1);
}

TEST(FileAccessor, NilAccessorAsserts) {
  try {
    GetAccessorImage(nullptr, u"x");
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(U(e.Message()).find("TFileAccessor not Assigned for fn: \"x\""), std::string::npos);
  }
}

TEST(FileAccessor, ShowMacros) {
  ClearStorePaths();
  TPathModifiersList none;
  EXPECT_EQ(Apply(none, "%styles%\\sub\\a.gif|framesatlas"), "Slide Styles/sub/a.gif|framesatlas");
  EXPECT_EQ(Apply(none, "%EFFECTS%\\fade.png"), "Transitions/fade.png");
  EXPECT_EQ(Apply(none, "%store%\\x\\y.png"), "x/y.png");
  // Not at the start: left alone.
  EXPECT_EQ(Apply(none, "a\\%store%\\y.png"), "a\\%store%\\y.png");
  TempFolder dir;
  dir.Write("store/sub/a.gif", "gif");
  // The store now goes in front of the expanded path. For %styles% this happens though no such
  // file exists: only store/sub/a.gif was written.
  SetStorePaths({W((dir / "store").string())}, 0);
  EXPECT_EQ(Apply(none, "%styles%\\sub\\a.gif|framesatlas"), (dir / "store").string() + "/Slide Styles/sub/a.gif|framesatlas");
  EXPECT_EQ(Apply(none, "%store%\\sub\\a.gif"), (dir / "store").string() + "/sub/a.gif");
  ClearStorePaths();
}

TEST(FileAccessor, ProjectMacros) {
  TempFolder dir;
  const std::string m1 = (dir / "m1").string(), m2 = (dir / "m2").string();
  // Only m2 holds f.jpg and nothing holds g.jpg, so the expansions below show when a file's
  // existence decides between the two paths.
  dir.Write("m2/f.jpg", "f");
  TPathModifiersList list;
  // The macro is stored in lower case and the path without its trailing slash. The return value is
  // the entry's index; the list's size is no count of the macros added, being 8 after two.
  EXPECT_EQ(AddPathModifier(list, u"%MEDIA%", W(m1 + "/"), true), 0);
  EXPECT_EQ(AddPathModifier(list, u"%media%", W(m2), false), 1);
  EXPECT_EQ(list.Items.size(), 8u);
  EXPECT_EQ(U(list.Items[0].Macro), "%media%");
  EXPECT_EQ(U(list.Items[0].Path), m1);
  // With two paths for one macro, the one where the file exists wins, here the second; the hint is
  // left out of that check but kept in the result. For g.jpg neither exists and the first path is
  // taken.
  EXPECT_EQ(Apply(list, "%media%\\f.jpg|hint"), m2 + "\\f.jpg|hint");
  EXPECT_EQ(Apply(list, "%media%\\g.jpg"), m1 + "\\g.jpg");
  // An unknown macro stays as it is and the scan goes on behind it. With "%nope%\" in front
  // neither candidate names a file, so m1 is used although m2 holds f.jpg.
  EXPECT_EQ(Apply(list, "%nope%\\%media%\\f.jpg"), "%nope%\\" + m1 + "\\f.jpg");
  EXPECT_EQ(Apply(list, "x%nope%y"), "x%nope%y");

  // Installed, the real source and FindRealFile expand them.
  SetPathModifiers(list);
  EXPECT_TRUE(PathMacroFileExists(u"%media%\\f.jpg"));
  EXPECT_FALSE(PathMacroFileExists(u"%media%"));
  Ref<TFileAccessor> real = NewRealFileAccessor();
  Ref<TStream> s = real->OpenFile(u"%media%\\f.jpg|framesatlas");
  EXPECT_EQ(ReadAll(s.Get()), "f");
  String name = u"%media%\\f.jpg";
  EXPECT_TRUE(real->FindRealFile(name));
  EXPECT_EQ(U(name), m2 + "\\f.jpg");
  // An empty list takes the macros out again, so later tests do not expand %media% into a
  // temporary folder.
  SetPathModifiers(TPathModifiersList{});
}

TEST(FileAccessor, RealFilesAndHooks) {
  TempFolder dir;
  dir.Write("a.mp3", "sound");
  Ref<TFileAccessor> real = NewRealFileAccessor();
  real->BasePath = W(dir.path().string() + "/");
  // A Windows path is never found as such: the show's folder is the fallback.
  String name = u"C:\\Shows\\a.mp3";
  // The name is passed by reference and rewritten to the path found: the folder part is dropped
  // and "a.mp3" is looked up under BasePath.
  EXPECT_TRUE(real->FindRealFile(name));
  EXPECT_EQ(U(name), (dir / "a.mp3").string());
  EXPECT_EQ(ReadAll(real->OpenRealFile(u"D:\\x\\A.MP3").Get()), "sound");
  String gone = u"C:\\Shows\\b.mp3";
  EXPECT_FALSE(real->FindRealFile(gone));
  EXPECT_FALSE(real->OpenRealFile(gone));
  // OpenFile does not fall back to BasePath, unlike OpenRealFile, which found the same file from a
  // foreign folder and in other letter case.
  EXPECT_FALSE(real->OpenFile(u"C:\\Shows\\a.mp3"));

  struct Hooks {
    int fallbacks = 0, filters = 0;
    Ref<TStream> Fallback(const String&) {
      ++fallbacks;
      return nullptr;
    }
    void Filter(const String&, Ref<TStream>&) { ++filters; }
  } hooks;
  real->Fallback = decltype(real->Fallback)::Of<&Hooks::Fallback>(&hooks);
  real->Filter = decltype(real->Filter)::Of<&Hooks::Filter>(&hooks);
  EXPECT_FALSE(real->OpenFile(u"nothing"));
  EXPECT_TRUE(real->OpenFile(W((dir / "a.mp3").string())));
  // One open failed and one succeeded: the fallback ran for the failure alone, the filter for the
  // success alone.
  EXPECT_EQ(hooks.fallbacks, 1);
  EXPECT_EQ(hooks.filters, 1);
  // Hooks are not carried over to a clone.
  EXPECT_EQ(real->Clone()->Fallback, decltype(real->Fallback)());
}

TEST(FileAccessor, ProvidersAnswerFirst) {
  Ref<TCountingSource> source = PhotoSource();
  struct Provider {
    Ref<TBitmapStore> store;
    Ref<TBitmapStore> Answer(TFileSource*, const String& Name) { return Name == u"made" ? store : nullptr; }
  } provider;
  Ref<TGlmAccessorImage> photo = GetAccessorImage(TFileAccessor::Create(source.Get()).Get(), u"photo.jpg");
  // Handing out the photo's own store lets the test recognise the provider's answer by identity.
  provider.store = Ref<TBitmapStore>(photo->Store);
  {
    // The registration lasts as long as this handle; leaving the block takes the provider off the
    // source's list.
    Ref<TCallbackHandle> h =
        RegisterImageProvider(source.Get(), TImageProviderProc::Of<&Provider::Answer>(&provider));
    EXPECT_EQ(source->Callbacks.size(), 1u);
    Ref<TGlmAccessorImage> made = GetAccessorImage(TFileAccessor::Create(source.Get()).Get(), u"made");
    EXPECT_EQ(made->Store, photo->Store);
    // Still the single open made for the photo: the provider's answer kept the source from being
    // opened for "made".
    EXPECT_EQ(source->Opens, 1);
  }
  EXPECT_TRUE(source->Callbacks.empty());
}

TEST(FileAccessor, ProvidersComeAndGoWhileOthersAsk) {
  // Handles are released on other threads (the release thread) while the
  // slide host registers and the loaders ask: the list stays whole.
  Ref<TCountingSource> source = PhotoSource();
  struct Provider {
    Ref<TBitmapStore> Answer(TFileSource*, const String&) { return nullptr; }
  } provider;
  std::atomic<int> running{2};
  // Each round registers 24 providers and drops them all when the vector goes out of scope, 96000
  // registrations per thread. The counter falls only after the last round, so the main thread
  // keeps asking throughout the churn.
  auto churn = [&] {
    for (int i = 0; i < 4000; ++i) {
      std::vector<Ref<TCallbackHandle>> handles;
      for (int k = 0; k < 24; ++k)
        handles.push_back(RegisterImageProvider(source.Get(), TImageProviderProc::Of<&Provider::Answer>(&provider)));
    }
    --running;
  };
  std::thread one(churn), two(churn);
  while (running > 0) EXPECT_EQ(CallImageProviders(source.Get(), u"none"), nullptr);
  one.join();
  two.join();
  EXPECT_TRUE(source->Callbacks.empty());
}

TEST(FileAccessor, ReleasedProvidersAreNeverCalledAfter) {
  // A job asks the providers and is held at a gate while another thread
  // releases a provider's handle and frees the provider: the one held in
  // its call, or one later in the list. Nothing freed is touched (the
  // sanitizers tell).
  struct Target {
    TProviderGate* Gate = nullptr;
    Ref<TCallbackHandle>* Own = nullptr;
    int Calls = 0;
    // Calls is written after the gate and after the handle's release, so a target freed during its
    // own call would be touched here.
    Ref<TBitmapStore> Answer(TFileSource* Source, const String& Name) {
      if (Gate) Gate->Answer(Source, Name);
      if (Own) *Own = nullptr;
      ++Calls;
      return nullptr;
    }
  };
  for (const bool heldInIt : {true, false}) {
    SCOPED_TRACE(heldInIt ? "held in its call" : "later in the list");
    Ref<TCountingSource> source = PhotoSource();
    TProviderGate gate;
    // Registered before the target, the gate's own provider holds the job while the target is
    // still waiting its turn in the list.
    Ref<TCallbackHandle> first = heldInIt ? nullptr : RegisterImageProvider(source.Get(), gate.Proc());
    auto* target = new Target{heldInIt ? &gate : nullptr};
    Ref<TCallbackHandle> handle =
        RegisterImageProvider(source.Get(), TImageProviderProc::Of<&Target::Answer>(target));
    std::thread job([&] { EXPECT_EQ(CallImageProviders(source.Get(), u"x"), nullptr); });
    gate.WaitArrived();
    gate.CloseWhileHeld([&] {
      // The handle goes before the target, since the registration holds a plain pointer to it. The
      // delete follows at once, so the release may return only when no call can reach the target
      // any more.
      handle = nullptr;
      delete target;
    });
    job.join();
  }
  // A provider may release its own handle from inside its call.
  Ref<TCountingSource> source = PhotoSource();
  Target self;
  Ref<TCallbackHandle> own = RegisterImageProvider(source.Get(), TImageProviderProc::Of<&Target::Answer>(&self));
  self.Own = &own;
  // Here the release comes from the very call it would otherwise wait for; waiting would hang the
  // test. The call still runs to its end and is counted once.
  EXPECT_EQ(CallImageProviders(source.Get(), u"x"), nullptr);
  EXPECT_EQ(self.Calls, 1);
  EXPECT_TRUE(source->Callbacks.empty());
}
