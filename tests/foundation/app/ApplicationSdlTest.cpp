// The application's loop with the SDL event source, under a (virtual)
// display: a worker floods the loop with posted events, then ends it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/app/winApplication.h"
#include "platform/window/osSdlEvents.h"

namespace {

class TIndex : public TRefObject {
  KV_CLASS(TIndex)
  explicit TIndex(int value) : Value(value) {}
  int Value;
};

struct Collector {
  std::vector<int> Seen;
  // The cast relies on each object posted to this handler being a TIndex.
  void On(TObject*, int32_t, TObject* data) { Seen.push_back(static_cast<TIndex*>(data)->Value); }
};

class ApplicationWithSdl : public ::testing::Test {
 protected:
  // The event source is installed before the application is created. A skip here leaves App null
  // and Installed false, and TearDown still runs, so it has to cope with both.
  void SetUp() override {
    if (!os::InstallSdlEventSource()) GTEST_SKIP() << "no display for SDL video";
    Installed = true;
    ApplicationFactory();
    App = dynamic_cast<TWinApplication*>(Application);
    ASSERT_NE(App, nullptr);
  }
  void TearDown() override {
    if (Application) {
      // An application must be finalised before it is freed; one whose Run has ended already is.
      if (!App->Finalized()) App->Finalize();
      Free(Application);
    }
    if (Installed) os::RemoveSdlEventSource();
  }
  TWinApplication* App = nullptr;
  bool Installed = false;
};

TEST_F(ApplicationWithSdl, TenThousandWorkerEventsRunInOrderThenTerminateEndsRun) {
  constexpr int kEvents = 10000;
  Collector c;
  int32_t id = App->AddEvent(TEventListHandler::Of<&Collector::On>(&c));
  std::thread worker([&] {
    // Detach hands the reference over to the posted event. Terminate comes from the same thread
    // after the last Post, so all the events are queued ahead of the end.
    for (int i = 0; i < kEvents; ++i) App->Post(id, New<TIndex>(i).Detach());
    App->Terminate();
  });
  // The handlers run inside this call on the test's own thread, so Seen needs no lock.
  App->Run();
  worker.join();
  ASSERT_EQ(c.Seen.size(), size_t(kEvents));
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(c.Seen[size_t(i)], i);
  EXPECT_TRUE(App->Terminated());
}

TEST_F(ApplicationWithSdl, ClipboardUpdatesReachListeningWindows) {
  struct Listener {
    int Changes = 0;
    void Changed(TClipbrdNotifier*) { ++Changes; }
  } listener;
  Ref<TClipbrdNotifier> notifier = TClipbrdNotifier::Create();
  notifier->OnChange = TClipbrdNotify::Of<&Listener::Changed>(&listener);
  ASSERT_TRUE(os::test::PushClipboardUpdateEvent());
  App->ProcessMessages();  // pumps SDL, then dispatches the posted update
  App->ProcessMessages();
  EXPECT_EQ(listener.Changes, 1);
  notifier = nullptr;
}

}  // namespace
