// Sound and video from deflated show-container items that inflate far
// beyond their stored size, one item under many names: each name decodes
// as it plays, nothing of the item is held whole, and an item past the
// inflating bound is refused (no clip, a silent track).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "graphics/pictures/kvPictureBudget.h"
#include "media/FFMpegDll2.h"
#include "media/audio/kvAudioSource.h"
#include "media/video/FFMpegVideoSource2.h"
#include "showdata/loader/kvGlmLoader2.h"
#include "tests/common/LogCapture.h"
#include "tests/common/PictureBudgetScope.h"
#include "tests/common/TempFolder.h"
#include "tests/render3d/MemoryYUVImage.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvUTF8.h"
#include "tools/showwriter/swContainer.h"
#include "tools/showwriter/swMedia.h"
#include "tools/showwriter/swShow.h"
#include "tools/showwriter/swVideo.h"

namespace {

using showwriter::Bytes;
using showwriter::ContainerWriter;
using testfs::TempFolder;

// The item under "<stem>1<ext>" and seven more names, deflated.
ContainerWriter EightNames(const std::string& Stem, const std::string& Ext, const Bytes& Data) {
  ContainerWriter w;
  w.Add(Stem + "1" + Ext, Data, 1);
  for (int n = 2; n <= 8; ++n) w.AddAlias(Stem + std::to_string(n) + Ext, Stem + "1" + Ext);
  return w;
}

// The accessor of a container written into Folder.
Ref<TFileAccessor> OpenDeflatedShow(const TempFolder& Folder, const ContainerWriter& W) {
  const std::string path = Folder.Path() + "/show.glmav";
  showwriter::WriteFile(path, W.Build());
  String error;
  String name;
  Utf8ToWide(name, path);
  return OpenPackedShow(name, error);
}

double DeflatedFrameLuma(TVideoSource2* Source) {
  Ref<TMemoryYUVImage> image = New<TMemoryYUVImage>(64, 48, TYUVLayout::Planar);
  return Source->GetFrameYUV(image.Get()) ? image->LumaMean() : -1.0;
}

class DeflatedMedia : public ::testing::Test {
 protected:
  void TearDown() override { SetMaxInflatedItemSize(0); }
  TempFolder folder;
};

}  // namespace

TEST_F(DeflatedMedia, ClipUnderEightNamesDecodesAsItPlays) {
  // A lossless clip of 100 frames followed by 32 MiB of zeros: every name
  // finds its frames, seeking back and forth, while nothing of the item is
  // held (no charge on the picture budget) and it is measured once.
  showwriter::VideoClip clip;
  clip.lossless = true;
  Bytes data = showwriter::EncodeVideo(clip);
  data.resize(data.size() + (size_t(32) << 20), 0);
  ASSERT_TRUE(InitFFMpeg());
  Ref<TFileAccessor> accessor = OpenDeflatedShow(folder, EightNames("clip", ".mp4", data));
  ASSERT_TRUE(accessor);
  TPictureBudgetScope scope(0, TPoint{});
  const int64_t base = PictureBudgetInUse();
  std::vector<Ref<TVideoSource2>> sources;
  for (int n = 1; n <= 8; ++n) {
    const String name = u"clip" + IntToStr(n) + u".mp4";
    Ref<TStream> stream = accessor->OpenFile(name);
    ASSERT_TRUE(stream);
    sources.push_back(TVideoSource2::Create(stream.Detach(), true, name, false, false));
    ASSERT_TRUE(sources.back()->Video) << n;
    EXPECT_EQ(sources.back()->Params.FrameCount, 100);
  }
  for (const int32_t frame : {50, 99, 10, 60}) {
    for (size_t n = 0; n < sources.size(); ++n) {
      ASSERT_TRUE(sources[n]->GotoFrame(frame));
      EXPECT_NEAR(DeflatedFrameLuma(sources[n].Get()), 2.0 * frame, 1.0) << n << " " << frame;
    }
  }
  EXPECT_LT(PictureBudgetPeak() - base, 4 << 20);
  auto* packed = dynamic_cast<TPackedFileSource*>(accessor->Source.Get());
  ASSERT_TRUE(packed);
  int64_t position = 0, size = 0;
  int32_t method = 0;
  ASSERT_TRUE(packed->Unpack->FindItem(u"clip7.mp4", position, size, method));
  EXPECT_EQ(packed->Unpack->InflatedItem(position, u"clip7.mp4")->Passes(), 1);
  sources.clear();

  // Under a bound of 1 MiB the clip is refused: no frame source (its
  // Video object shows the load-error text).
  SetMaxInflatedItemSize(int64_t(1) << 20);
  TempFolder other;
  Ref<TFileAccessor> refused = OpenDeflatedShow(other, EightNames("clip", ".mp4", data));
  ASSERT_TRUE(refused);
  Ref<TStream> stream = refused->OpenFile(u"clip3.mp4");
  ASSERT_TRUE(stream);
  Ref<TFrameSource> source;
  try {
    source = CreateFrameSource(stream.Detach(), true, u"clip3.mp4", false, false);
  } catch (const Exception&) {
    source = nullptr;
  }
  EXPECT_FALSE(source);
}

TEST_F(DeflatedMedia, SoundUnderEightNamesPlaysAndPastTheBoundIsSilent) {
  // A WAV of 24 MiB of silence under eight names: each opens and plays
  // with nothing held; under a bound of 1 MiB the same item is refused:
  // no source (a silent track) and one log line for all eight names.
  showwriter::RawWav wav = showwriter::RawWav::For(44100, 2, 16, Bytes(size_t(24) << 20, 0));
  const ContainerWriter w = EightNames("music", ".wav", showwriter::MakeRawWav(wav));
  Ref<TFileAccessor> accessor = OpenDeflatedShow(folder, w);
  ASSERT_TRUE(accessor);
  TPictureBudgetScope scope(0, TPoint{});
  const int64_t base = PictureBudgetInUse();
  std::vector<Ref<TAudioSource>> sources;
  std::vector<uint8_t> buffer(176400);
  for (int n = 1; n <= 8; ++n) {
    const String name = u"music" + IntToStr(n) + u".wav";
    Ref<TStream> stream = accessor->OpenFile(name);
    ASSERT_TRUE(stream);
    sources.push_back(CreateAudioSource(stream.Detach(), name, true, 1000.0 * n));
    ASSERT_TRUE(sources.back()) << n;
    EXPECT_EQ(sources.back()->ReadData(TWriteBuffer(buffer), int32_t(buffer.size())), int32_t(buffer.size()));
  }
  EXPECT_LT(PictureBudgetPeak() - base, 1 << 20);
  sources.clear();

  SetMaxInflatedItemSize(int64_t(1) << 20);
  TempFolder other;
  Ref<TFileAccessor> refused = OpenDeflatedShow(other, w);
  ASSERT_TRUE(refused);
  testlog::LogCapture log;
  for (int n = 1; n <= 8; ++n) {
    const String name = u"music" + IntToStr(n) + u".wav";
    Ref<TStream> stream = refused->OpenFile(name);
    ASSERT_TRUE(stream);
    EXPECT_FALSE(CreateAudioSource(stream.Detach(), name, true, 0)) << n;
  }
  const std::vector<String> lines = testlog::LoggedLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const String& s) { return s.find(u"Deflated item refused: music1.wav") != String::npos; }),
            1);
}
