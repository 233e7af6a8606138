// Event senders and handlers: notification order, re-entrant changes during
// a notification, removal answers, disposal in either order and the reuse
// of freed entries.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/forms/kvEvents.h"

namespace {

std::vector<std::string> gLog;

// A handler whose reaction is a script run on every event.
class TScripted : public TEventHandler {
  KV_CLASS(TScripted)
  explicit TScripted(std::string AName) : Name(std::move(AName)) {}
  std::string Name;
  std::function<void(int32_t Tag)> Script;
  // Logs before running the script, so gLog shows the order of calls even when the script notifies
  // again, and a script can tell from its size which call it is in.
  void HandleEvent(TObject*, int32_t Tag, void*) override {
    gLog.push_back(Name + ":" + std::to_string(Tag));
    if (Script) Script(Tag);
  }
};

class TCountingEvents : public TEvents {
  KV_CLASS(TCountingEvents)
  using TEvents::TEvents;
  int Changed = 0;
  void HandlersChanged() override { ++Changed; }
};

class TEventsOwner : public TRefObject {
  KV_CLASS(TEventsOwner)
};

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override { gLog.clear(); }
  // Notify requires an owner. Declared before Sender, this reference is also released after it;
  // the handlers, declared last, are released first, while the sender still exists.
  Ref<TEventsOwner> OwnerObj = New<TEventsOwner>();
  Ref<TCountingEvents> Sender = New<TCountingEvents>(OwnerObj.Get(), 16);
  Ref<TScripted> A = New<TScripted>("A");
  Ref<TScripted> B = New<TScripted>("B");
  Ref<TScripted> C = New<TScripted>("C");
};

// Walks a handler's chain and answers its (sender, index) pairs.
std::vector<std::pair<TEvents*, int32_t>> ChainOf(TEventHandler* h) {
  // The chain is a doubly linked list threaded through the Items of several senders. A link is a
  // sender and an index, which stay valid when Items grows and its entries move. Each step also
  // checks the back link; the first entry's has no sender, so its index is not compared.
  std::vector<std::pair<TEvents*, int32_t>> r;
  TEventLink l{h->FirstSender, h->FirstIndex};
  TEventLink prev{};
  while (l.Sender) {
    const TEventSubscription& e = l.Sender->Items[size_t(l.Index)];
    EXPECT_EQ(e.Handler, h);
    EXPECT_EQ(e.HandlerPrev.Sender, prev.Sender);
    if (prev.Sender) {
      EXPECT_EQ(e.HandlerPrev.Index, prev.Index);
    }
    r.push_back({l.Sender, l.Index});
    prev = l;
    l = e.HandlerNext;
  }
  return r;
}

TEST_F(EventsTest, MostRecentFirstAndTwiceMeansTwice) {
  Sender->AddHandler(5, A.Get());
  Sender->AddHandler(5, B.Get());
  // The tag is separate from the id: the log shows 77 here, while AddHandler passes the id itself
  // as tag.
  Sender->Subscribe(5, 77, A.Get());
  Sender->AddHandler(21, C.Get());  // same bucket as 5
  EXPECT_TRUE(Sender->Notify(5, nullptr));
  EXPECT_EQ(gLog, (std::vector<std::string>{"A:77", "B:5", "A:5"}));
  EXPECT_EQ(Sender->Changed, 4);
}

TEST_F(EventsTest, AnIdWithoutSubscribersAnswersFalse) {
  Sender->AddHandler(5, A.Get());
  EXPECT_FALSE(Sender->Notify(6, nullptr));
  // 21 falls into the bucket that holds 5, so the answer must come from comparing ids, not from
  // finding the bucket occupied.
  EXPECT_FALSE(Sender->Notify(21, nullptr));
  EXPECT_TRUE(gLog.empty());
}

TEST_F(EventsTest, ASubscriptionAddedDuringNotifyIsNotCalledByIt) {
  Sender->AddHandler(5, A.Get());
  A->Script = [&](int32_t) {
    // The size check limits the script to A's first call. B goes in front of A, behind the point
    // the running notification has reached, so only the next one calls it.
    if (gLog.size() == 1) Sender->AddHandler(5, B.Get());
  };
  Sender->Notify(5, nullptr);
  EXPECT_EQ(gLog, (std::vector<std::string>{"A:5"}));
  gLog.clear();
  Sender->Notify(5, nullptr);
  EXPECT_EQ(gLog, (std::vector<std::string>{"B:5", "A:5"}));
}

// Subscribed C, B, A: notified A, B, C. A's script removes one of them.
TEST_F(EventsTest, RemovalDuringNotify) {
  struct Case {
    const char* Removed;
    std::vector<std::string> Expected;
  };
  const Case cases[] = {
      {"B", {"A:5", "C:5"}},         // the next entry: skipped, the one after runs
      {"A", {"A:5", "B:5", "C:5"}},  // the current one: nothing changes
      {"C", {"A:5", "B:5"}},         // a later one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Removed);
    gLog.clear();
    // Each case needs a fresh sender and handlers, because the removal changes the subscriptions
    // for good.
    Ref<TEvents> s = New<TEvents>(OwnerObj.Get(), 16);
    Ref<TScripted> a = New<TScripted>("A"), b = New<TScripted>("B"), cc = New<TScripted>("C");
    s->AddHandler(5, cc.Get());
    s->AddHandler(5, b.Get());
    s->AddHandler(5, a.Get());
    TScripted* victim = std::string(c.Removed) == "A" ? a.Get() : std::string(c.Removed) == "B" ? b.Get() : cc.Get();
    // The script runs inside A's own call, so in the A case the entry being visited removes itself
    // and the notification must still find its way to B.
    a->Script = [&](int32_t) { EXPECT_TRUE(s->RemoveHandler(5, victim)); };
    s->Notify(5, nullptr);
    EXPECT_EQ(gLog, c.Expected);
  }
}

TEST_F(EventsTest, RemovingAPassedEntryChangesNothing) {
  Sender->AddHandler(5, C.Get());
  Sender->AddHandler(5, B.Get());
  Sender->AddHandler(5, A.Get());
  B->Script = [&](int32_t) { Sender->RemoveHandler(5, A.Get()); };
  Sender->Notify(5, nullptr);
  EXPECT_EQ(gLog, (std::vector<std::string>{"A:5", "B:5", "C:5"}));
}

TEST_F(EventsTest, NestedNotifyRunsToItsEndThenTheOuterResumes) {
  Sender->AddHandler(5, C.Get());
  Sender->AddHandler(5, B.Get());
  Sender->AddHandler(6, B.Get());
  Sender->AddHandler(5, A.Get());
  bool nested = false;
  A->Script = [&](int32_t tag) {
    if (tag == 5 && !nested) {
      // Set before notifying, or A would call itself without end. The inner Notify(5) therefore
      // logs A, B and C once, and the outer one then goes on with its own B and C.
      nested = true;
      Sender->Notify(6, nullptr);
      Sender->Notify(5, nullptr);
    }
  };
  Sender->Notify(5, nullptr);
  EXPECT_EQ(gLog, (std::vector<std::string>{"A:5", "B:6", "A:5", "B:5", "C:5", "B:5", "C:5"}));
}

TEST_F(EventsTest, AnOuterNotifyEndsWhenItsNextEntryLostItsId) {
  Sender->AddHandler(5, C.Get());
  Sender->AddHandler(5, B.Get());
  Sender->AddHandler(6, C.Get());
  Sender->AddHandler(5, A.Get());
  A->Script = [&](int32_t tag) {
    if (tag == 5) Sender->Notify(6, nullptr);
  };
  // The nested notification removes B, the entry the outer one visits next.
  C->Script = [&](int32_t tag) {
    // C's call for 5 is lost as well: the outer notification finds that its next entry no longer
    // carries id 5 and stops. When the script of the outer notification removes that entry
    // directly, as in RemovalDuringNotify, C still runs.
    if (tag == 6) Sender->RemoveHandler(5, B.Get());
  };
  Sender->Notify(5, nullptr);
  EXPECT_EQ(gLog, (std::vector<std::string>{"A:5", "C:6"}));
}

TEST_F(EventsTest, RemovingWhatIsNotSubscribedAnswersFalseSilently) {
  Sender->AddHandler(5, A.Get());
  Sender->Changed = 0;
  EXPECT_FALSE(Sender->RemoveHandler(5, B.Get()));
  EXPECT_FALSE(Sender->RemoveHandler(6, A.Get()));
  EXPECT_FALSE(Sender->RemoveHandlerAll(B.Get()));
  EXPECT_EQ(Sender->Changed, 0);
  EXPECT_TRUE(Sender->RemoveHandler(5, A.Get()));
  EXPECT_EQ(Sender->Changed, 1);
}

TEST_F(EventsTest, RemoveHandlerAllKeepsOtherSenders) {
  Ref<TCountingEvents> other = New<TCountingEvents>(OwnerObj.Get(), 16);
  Sender->AddHandler(1, A.Get());
  other->AddHandler(1, A.Get());
  Sender->AddHandler(2, A.Get());
  other->AddHandler(3, A.Get());
  Sender->AddHandler(17, A.Get());
  Sender->AddHandler(2, B.Get());
  Sender->Changed = 0;
  EXPECT_TRUE(Sender->RemoveHandlerAll(A.Get()));
  // Three entries removed by one call report a single change, whereas disposing a handler reports
  // once per entry.
  EXPECT_EQ(Sender->Changed, 1);
  auto chain = ChainOf(A.Get());
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].first, other.Get());
  EXPECT_EQ(chain[1].first, other.Get());
  EXPECT_FALSE(Sender->Notify(1, nullptr));
  EXPECT_TRUE(other->Notify(3, nullptr));
  EXPECT_TRUE(Sender->Notify(2, nullptr));
  EXPECT_EQ(gLog, (std::vector<std::string>{"A:3", "B:2"}));
}

TEST_F(EventsTest, DisposingEitherSideFirstLeavesConsistentChains) {
  for (bool senderFirst : {true, false}) {
    SCOPED_TRACE(senderFirst);
    gLog.clear();
    Ref<TCountingEvents> s1 = New<TCountingEvents>(OwnerObj.Get(), 16);
    Ref<TCountingEvents> s2 = New<TCountingEvents>(OwnerObj.Get(), 16);
    Ref<TScripted> h1 = New<TScripted>("H1"), h2 = New<TScripted>("H2");
    s1->AddHandler(1, h1.Get());
    s2->AddHandler(1, h1.Get());
    s1->AddHandler(2, h1.Get());
    s1->AddHandler(1, h2.Get());
    s2->AddHandler(2, h2.Get());
    if (senderFirst) {
      s1 = nullptr;
      // h1 was chained through s1, s2 and s1 again, and h2 through s1 and s2. Disposing s1 must
      // unlink its entries from both chains and leave the s2 ones.
      EXPECT_EQ(ChainOf(h1.Get()).size(), 1u);
      EXPECT_EQ(ChainOf(h2.Get()).size(), 1u);
      h1 = nullptr;
      EXPECT_TRUE(s2->Notify(2, nullptr));
      EXPECT_FALSE(s2->Notify(1, nullptr));
      EXPECT_EQ(gLog, (std::vector<std::string>{"H2:2"}));
    } else {
      s1->Changed = 0;
      h1 = nullptr;
      EXPECT_EQ(s1->Changed, 2);  // once per removed entry
      EXPECT_TRUE(s1->Notify(1, nullptr));
      EXPECT_FALSE(s1->Notify(2, nullptr));
      EXPECT_FALSE(s2->Notify(1, nullptr));
      EXPECT_EQ(gLog, (std::vector<std::string>{"H2:1"}));
      s1 = nullptr;
      s2 = nullptr;
      // Both senders are gone while the handler lives on, so its chain must be empty and not point
      // into them.
      EXPECT_EQ(h2->FirstSender, nullptr);
    }
  }
}

TEST_F(EventsTest, AHandlerDisposedDuringNotifyIsSkippedAndTheSenderSurvives) {
  Ref<TScripted> b = New<TScripted>("B");
  Sender->AddHandler(5, C.Get());
  Sender->AddHandler(5, b.Get());
  Sender->AddHandler(5, A.Get());
  // This drops the last reference: a subscription does not keep its handler alive. The disposal
  // takes B out of the sender, and the notification goes on with C.
  A->Script = [&](int32_t) { b = nullptr; };
  EXPECT_TRUE(Sender->Notify(5, nullptr));
  EXPECT_EQ(gLog, (std::vector<std::string>{"A:5", "C:5"}));
}

TEST_F(EventsTest, FreedEntriesAreReused) {
  std::vector<Ref<TScripted>> hs;
  for (int i = 0; i < 100; ++i) {
    hs.push_back(New<TScripted>("H"));
    Sender->AddHandler(i, hs.back().Get());
  }
  const size_t length = Sender->Items.size();
  // 64 entries are too few for 100 subscriptions, so the last doubling leads to 128.
  EXPECT_EQ(length, 128u);  // 4, doubled
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(Sender->RemoveHandler(i, hs[size_t(i)].Get()));
  for (const TEventSubscription& e : Sender->Items) EXPECT_EQ(e.Id, TEvents::kFreeEntryId);
  for (int i = 0; i < 100; ++i) Sender->AddHandler(i + 1000, hs[size_t(i)].Get());
  // The 100 new subscriptions fit into the freed entries, so Items does not grow although the ids
  // are different.
  EXPECT_EQ(Sender->Items.size(), length);
  EXPECT_TRUE(Sender->Notify(1099, nullptr));
}

TEST_F(EventsTest, ASubscriptionWithoutHandlerAndANotifyWithoutOwnerAreAssertions) {
  EXPECT_ANY_THROW(Sender->AddHandler(1, nullptr));
  Ref<TEvents> orphan = New<TEvents>(nullptr, 16);
  // Subscribing works without an owner; only the notification asks for one.
  orphan->AddHandler(1, A.Get());
  EXPECT_ANY_THROW(orphan->Notify(1, nullptr));
}

}  // namespace
