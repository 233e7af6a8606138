/*
 * Opens audio channels on request in a loader thread and starts them in batches. A kMusicEventOpen
 * event brings a channel in a TChannelContainer; OpenChannel has the audio player create the
 * sound, with OpenStream hooked into the player as its source of streams, and the channel goes
 * back through ReplyQueue. TGlmChannel::Play only queues the channel, and
 * TChannelOperator::Process starts what is queued. Containers hold a reference of their own, which
 * keeps a channel alive while an event carries it.
 */
#include "media/soundtrack/kvGlmMusicLoader2.h"

#include <exception>

#include "foundation/log/kvLog.h"
#include "foundation/threads/kvTiming.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/files/kxFileUtils.h"
#include "foundation/runtime/kxTypes.h"
#include "media/audio/kxMusic3.h"
#include "playerbase/kvEngineLogs.h"
#include "playerbase/kvThreadEventList.h"
#include "platform/kernel/text/osText.h"
#include "showdata/loader/kvGlmFileAccessor2.h"

namespace {

void Trace(const String& Line) {
  if (TLog* log = GetEngineTraceLog()) log->WriteLine(Line);
}

String Ms(int64_t Value) { return IntToStr(int32_t(Value)); }

}  // namespace

// ---------------------------------------------------------------------------
// TGlmChannel

void TGlmChannel::Play() {
  // A channel that is not loaded, or is already playing, is not queued again.
  if (!Loaded || Playing) return;
  Playing = true;
  if (Operator) Operator->Add(this);
}

void TGlmChannel::Stop() {
  if (!Playing) return;
  Playing = false;
  // A channel found in the queue was not started by this Play, so taking it out is enough and the
  // audio channel is left alone.
  if (Operator && Operator->Remove(this) >= 0) return;  // was only queued
  if (AudioChannel) {
    const int64_t t0 = GetTickMs();
    AudioChannel->Stop(10);
    Trace(u"+++++++++++++++++++ Channel " + FileName + u" Stop Time " + Ms(GetTickMs() - t0));
  }
  Stopped = true;
}

void TGlmChannel::Dispose() {
  if (AudioChannel) {
    const int64_t t0 = GetTickMs();
    // After Stop both flags rule out a second stop. The audio channel is released inside the timed
    // stretch, so the trace shows the cost of both steps.
    if (Playing && !Stopped) AudioChannel->Stop(10);
    AudioChannel = nullptr;
    Trace(u"+++++++++++++++++++ Destroy Channel " + FileName + u" Time " + Ms(GetTickMs() - t0));
  }
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TChannelContainer

Ref<TChannelContainer> TChannelContainer::Create(TGlmChannel* Channel) {
  Ref<TChannelContainer> C = New<TChannelContainer>();
  C->Channel = Channel;
  ::AddRef(Channel);
  return C;
}

void TChannelContainer::Dispose() {
  // The pointer is cleared as it is freed. HandleEvent may have given the reference back already,
  // and then nothing is left to free here.
  if (Channel) ::Free(std::exchange(Channel, nullptr));
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TChannelOperator

void TChannelOperator::Process() {
  for (int32_t i = 0; i < Count(); ++i) {
    auto* ch = static_cast<TGlmChannel*>(Get(i));
    if (!ch || !ch->AudioChannel) continue;
    const int64_t t0 = GetTickMs();
    ch->AudioChannel->Play(10);
    // Marks the channel as sounding again, so that Dispose stops it if Stop is never called.
    ch->Stopped = false;
    Trace(u"+++++++++++++++++++ Play Channel " + ch->FileName + u" Time " + Ms(GetTickMs() - t0));
  }
  // Entries without an audio channel are dropped too. Once the queue is empty, a later Stop no
  // longer finds its channel there and goes on to the audio channel.
  Clear();
}

// ---------------------------------------------------------------------------
// TMusicLoader

Ref<TMusicLoader> TMusicLoader::Create(TFileAccessor* FileAccessor, TMusicPlayer* AudioPlayer,
                                       TThreadEventList* ReplyQueue) {
  KvAssert(FileAccessor != nullptr);
  Ref<TMusicLoader> L = New<TMusicLoader>();
  L->FileAccessor = FileAccessor;
  L->AudioPlayer = AudioPlayer;
  L->ReplyQueue = ReplyQueue;
  // The handler holds a plain pointer to the loader, so it has to be taken back before the loader
  // goes.
  if (AudioPlayer) AudioPlayer->OpenStreamHandler = TOpenStreamMethod::Of<&TMusicLoader::OpenStream>(L.Get());
  L->Lock = New<TSafeCriticalSection>();
  return L;
}

Ref<TStream> TMusicLoader::OpenStream(const String& FileName) {
  const size_t prefix = std::char_traits<char16_t>::length(kLoadFromDiskPrefix);
  if (FileName.compare(0, prefix, kLoadFromDiskPrefix) == 0) {
    // A name from the show may point anywhere: only a regular file is
    // opened, never a folder, a FIFO or a device that could block this
    // thread. The file layer opens without blocking and refuses anything
    // but a regular file.
    String name = FileName.substr(prefix);
    if (!FileAccessor->FindRealFile(name) || !FileExists(name)) return nullptr;
    return FileAccessor->OpenRealFile(name);
  }
  return FileAccessor->OpenFile(FileName);
}

void TMusicLoader::DetachAudioPlayer() {
  // Without a player, later open requests create nothing but are still answered.
  if (AudioPlayer) AudioPlayer->OpenStreamHandler = TOpenStreamMethod();
  AudioPlayer = nullptr;
}

void TMusicLoader::OpenChannel(TGlmChannel* Channel) {
  // A negative ItemId skips the work of opening; HandleEvent posts the answer all the same.
  if (Channel->ItemId.load() < 0 || !AudioPlayer) return;
  try {
    Channel->AudioChannel = AudioPlayer->CreateChannel(Channel->FileName, int32_t(Channel->StartPos));
  } catch (const std::exception& E) {
    // A stream or decoder failure leaves the channel unopened; the player
    // still gets its answer.
    Channel->AudioChannel = nullptr;
    WriteLogLine(u"Channel open failed: " + Channel->FileName + u": " + os::Utf8ToUtf16(E.what()));
  } catch (...) {
    Channel->AudioChannel = nullptr;
    WriteLogLine(u"Channel open failed: " + Channel->FileName);
  }
  if (!Channel->AudioChannel) {
    Trace(u"+++++++++++++++++++ Channel Create ERROR");
    return;
  }
  // A channel ends with its file.
  const double end = double(Channel->AudioChannel->GetLength() - Channel->StartPos) + Channel->StartTime;
  // The end is only ever moved earlier: length 60000, StartPos 10000 and StartTime 5000 give
  // 55000, which replaces an EndTime of 70000 but not one of 40000.
  if (end < Channel->EndTime.load()) Channel->EndTime = end;
}

void TMusicLoader::HandleEvent(TObject*, int32_t EventId, TObject* Data, bool& Handled) {
  auto* c = dynamic_cast<TChannelContainer*>(Data);
  switch (EventId) {
    case kMusicEventOpen:
      Handled = true;
      // Handled is already set, so an event without a channel is used up here and gets no answer.
      if (!c || !c->Channel) return;
      OpenChannel(c->Channel);
      // The answer is sent after a failed open as well, with AudioChannel nil. It has a new
      // container, so it does not depend on how long the request's container lives.
      if (ReplyQueue) ReplyQueue->PostEvent(kMusicEventOpened, TChannelContainer::Create(c->Channel).Detach());
      break;
    case kMusicEventRelease:
      Handled = true;
      // Gives the reference back at once instead of when the container goes. If it was the last
      // one, the channel is stopped and destroyed right here.
      if (c && c->Channel) ::Free(std::exchange(c->Channel, nullptr));
      break;
    default:
      break;
  }
}

void TMusicLoader::Step() {
  EventList->ProcessEvents();
  // The loader only answers requests: it waits for the next one (Terminate
  // closes the list, which wakes it).
  constexpr uint32_t kRequestWaitMs = 1000;
  EventList->WaitForItems(kRequestWaitMs);
}

void TMusicLoader::Dispose() {
  TGlmThread::Dispose();
  // Otherwise the player would go on calling OpenStream on a loader that no longer exists.
  DetachAudioPlayer();
  Lock = nullptr;
}
