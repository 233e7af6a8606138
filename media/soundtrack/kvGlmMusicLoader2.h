// The audio-channel loader: opening a sound (finding it in the show,
// starting a decoder, filling an output buffer) can take long, so the
// soundtrack player describes each sound it wants as a TGlmChannel and posts
// it to the loader's thread, which makes the audio player's channel and
// posts the channel back (events: 1 open, 2 opened, 3 release). Channels
// due to start wait in a TChannelOperator until the player's thread starts
// them together.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/lists/kvLists.h"
#include "foundation/runtime/SysObj.h"
#include "foundation/streams/kvStream.h"
#include "foundation/threads/kxThreads2.h"
#include "playerbase/kvGlmThreads.h"

class TChannel;
class TMusicPlayer;
class TFileAccessor;
class TChannelOperator;
class TThreadEventList;

// The loader's and the player's event ids.
enum : int32_t {
  kMusicEventOpen = 1,
  kMusicEventOpened = 2,
  kMusicEventRelease = 3,
};

// The prefix of a sound that is a real file outside the show.
inline constexpr char16_t kLoadFromDiskPrefix[] = u"LoadFromDisk:";

class TGlmChannel : public TRefObject {
  KV_CLASS(TGlmChannel)
  explicit TGlmChannel(TChannelOperator* AOperator) : Operator(AOperator) {}
  static Ref<TGlmChannel> Create(TChannelOperator* Operator) { return New<TGlmChannel>(Operator); }

  TChannelOperator* Operator = nullptr;  // not owned
  Ref<TChannel> AudioChannel;            // set by the loader; nil when not opened
  bool Stopped = false;
  // The play item that asked for it; -1: abandoned (not opened any more).
  std::atomic<int32_t> ItemId{0};
  bool Loaded = false;
  bool Playing = false;  // started, or queued to start
  String FileName;
  int64_t StartPos = 0;  // ms into the sound
  double StartTime = 0;  // when it starts and ends, on its item's time line
  // The loader cuts it to the file's end while the player may read it.
  std::atomic<double> EndTime{0};

  // Queues a loaded channel to start on the operator.
  void Play();
  // A queued channel only leaves the queue; a started one fades out.
  void Stop();

 protected:
  void Dispose() override;
};

// Carries a channel (and one reference of it) through an event queue.
class TChannelContainer : public TRefObject {
  KV_CLASS(TChannelContainer)
  TGlmChannel* Channel = nullptr;  // one reference

  static Ref<TChannelContainer> Create(TGlmChannel* Channel);

 protected:
  void Dispose() override;
};

// The channels queued to start (not counted).
class TChannelOperator : public TList {
  KV_CLASS(TChannelOperator)
  // On the player's thread: starts every queued channel that opened, then
  // empties the queue.
  void Process();
};

class TMusicLoader : public TGlmThread {
  KV_CLASS(TMusicLoader)
  Ref<TSafeCriticalSection> Lock;
  TMusicPlayer* AudioPlayer = nullptr;      // not owned; may be nil
  TThreadEventList* ReplyQueue = nullptr;   // the player's queue, not owned
  TFileAccessor* FileAccessor = nullptr;    // not owned

  // FileAccessor is required (assertion). Every file the audio player opens
  // comes through OpenStream from then on.
  static Ref<TMusicLoader> Create(TFileAccessor* FileAccessor, TMusicPlayer* AudioPlayer,
                                  TThreadEventList* ReplyQueue);

  // A "LoadFromDisk:" name opens the rest as a real file, and only when it
  // is a regular file; other names are the show's files. Nil when not found.
  Ref<TStream> OpenStream(const String& FileName);
  // Forgets the audio player (and takes its stream handler back).
  void DetachAudioPlayer();

  void HandleEvent(TObject* Sender, int32_t EventId, TObject* Data, bool& Handled) override;
  void Step() override;

 protected:
  void Dispose() override;

 private:
  void OpenChannel(TGlmChannel* Channel);
};
