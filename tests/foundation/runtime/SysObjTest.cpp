/*
 * Checks the life cycle of reference-counted objects and the leak report built from the list of
 * live ones. Small subclasses count or break Dispose, so each test can see when the count reaches
 * 0, whether Dispose ran once and whether the memory was given back. New hands out a Ref holding
 * one reference; Detach turns it into a raw pointer that the test must then Free or Release
 * itself. The report tests work in a temporary folder, because the report goes to the current one,
 * and record calls to the desktop opener instead of starting a viewer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kxExceptions.h"
#include "platform/kernel/text/osText.h"
#include "platform/shell/osShell.h"
#include "tests/common/DesktopTestData.h"

namespace {

// Counts Dispose and destructor calls of its instances.
struct TLifeCounts {
  int disposes = 0;
  int destroyed = 0;
};

// Reports into a TLifeCounts owned by the test, as the object's own fields are gone once it is
// destroyed. The counts must outlive every reference, so tests declare them before the handles.
class TCounted : public TRefObject {
  KV_CLASS(TCounted)
  explicit TCounted(TLifeCounts* counts) : FCounts(counts) {}
  ~TCounted() override { ++FCounts->destroyed; }

 protected:
  void Dispose() override {
    ++FCounts->disposes;
    TRefObject::Dispose();
  }

 private:
  TLifeCounts* FCounts;
};

// Keeps its memory when released, so a second release can be observed.
class TKeepObj : public TCounted {
  KV_CLASS(TKeepObj)
  using TCounted::TCounted;
  // Gives tests a way to DiscardInstance, so that an object whose memory was kept on purpose can
  // be given up at the end.
  static void Discard(TRefObject* obj) { DiscardInstance(obj); }

 protected:
  // Doing nothing here leaves the object readable after its count reached 0, which the test of a
  // second Free depends on.
  void FreeInstance() override {}
};

class TSkipDispose : public TRefObject {
  KV_CLASS(TSkipDispose)
  static void Discard(TRefObject* obj) { DiscardInstance(obj); }

 protected:
  void Dispose() override {}  // forgets the inherited Dispose
};

// Throws in place of the inherited Dispose, to show that Free turns such an error into an
// assertion and does not let the original exception out.
class TThrowDispose : public TRefObject {
  KV_CLASS(TThrowDispose)
  static void Discard(TRefObject* obj) { DiscardInstance(obj); }

 protected:
  void Dispose() override { throw std::runtime_error("dispose failed"); }
};

// Walks the global list of live objects. It takes no lock of its own; the thread test calls it
// only before the threads start and after they are joined.
size_t LiveObjectCount() {
  size_t n = 0;
  for (TRefObject* o = TRefObject::First(); o; o = o->Next()) ++n;
  return n;
}

// Runs fn and answers the text of its assertion, or a fixed marker if it returns normally, so a
// missing assertion shows up as a text mismatch. Exceptions of other types pass through.
std::string AssertionText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EAssertionFailed& e) {
    return os::Utf16ToUtf8(e.Message());
  }
  return "<no assertion>";
}

TEST(RefObject, NilIsAcceptedByFreeAndAddRef) {
  Free(nullptr);
  EXPECT_EQ(AddRef(nullptr), 0);
}

TEST(RefObject, LastFreeDisposesOnceAndFreesMemory) {
  TLifeCounts counts;
  // Detach gives up the handle without releasing, so the count stays 1 and the test now owns that
  // reference.
  TCounted* obj = New<TCounted>(&counts).Detach();
  EXPECT_EQ(obj->RefCount(), 1);
  EXPECT_EQ(obj->Flags(), TRefObject::rfCreated | TRefObject::rfConstructed);
  // With two references the first Free only counts down to 1; the second one disposes and
  // destroys. RefCount may not be read after that.
  EXPECT_EQ(AddRef(obj), 2);
  Free(obj);
  EXPECT_EQ(counts.disposes, 0);
  EXPECT_EQ(counts.destroyed, 0);
  EXPECT_EQ(obj->RefCount(), 1);
  Free(obj);
  EXPECT_EQ(counts.disposes, 1);
  EXPECT_EQ(counts.destroyed, 1);
}

TEST(RefObject, ReleaseAnswersTheNewCountAndDisposesAtZero) {
  TLifeCounts counts;
  TCounted* obj = New<TCounted>(&counts).Detach();
  AddRef(obj);
  EXPECT_EQ(Release(obj), 1);
  EXPECT_EQ(counts.disposes, 0);
  EXPECT_EQ(Release(obj), 0);
  EXPECT_EQ(counts.disposes, 1);
  EXPECT_EQ(counts.destroyed, 1);
}

TEST(RefObject, ReleaseOfNilIsAnAssertion) {
  EXPECT_THROW(Release(nullptr), EAssertionFailed);
}

TEST(RefObject, SecondFreeOfAConstructedObjectIsReported) {
  TLifeCounts counts;
  TKeepObj* obj = New<TKeepObj>(&counts).Detach();
  Free(obj);
  EXPECT_EQ(counts.disposes, 1);
  // The count is already 0 here, so Free must report the object by class name and leave Dispose
  // alone: disposes stays at 1.
  EXPECT_EQ(AssertionText([&] { Free(obj); }), "Dupliacte free or _release at TKeepObj");
  EXPECT_EQ(counts.disposes, 1);
  TKeepObj::Discard(obj);
}

TEST(RefObject, BrokenDisposeChainsKeepTheMemory) {
  TSkipDispose* skip = New<TSkipDispose>().Detach();
  EXPECT_EQ(AssertionText([&] { Free(skip); }), "Error: inherited TSkipDispose.Dispose not called!");
  EXPECT_EQ(skip->RefCount(), 0);  // still readable: memory kept
  TSkipDispose::Discard(skip);

  TThrowDispose* thrower = New<TThrowDispose>().Detach();
  EXPECT_EQ(AssertionText([&] { Free(thrower); }), "Unhandled Exception at \"TThrowDispose\" Disposing");
  EXPECT_EQ(thrower->RefCount(), 0);
  TThrowDispose::Discard(thrower);
}

// A class whose creation does work after construction.
class TWorker : public TCounted {
  KV_CLASS(TWorker)
  using TCounted::TCounted;
  static Ref<TWorker> Create(TLifeCounts* counts, bool fail) {
    // If the throw below happens, unwinding drops this handle, the only reference, so the object
    // is disposed and destroyed once before the error reaches the caller.
    Ref<TWorker> obj = New<TWorker>(counts);
    if (fail) throw std::runtime_error("work failed");
    return obj;
  }
};

TEST(RefObject, FailedCreateDisposesOnceAndPassesTheErrorOn) {
  TLifeCounts counts;
  size_t before = LiveObjectCount();
  try {
    TWorker::Create(&counts, true);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "work failed");
  }
  EXPECT_EQ(counts.disposes, 1);
  EXPECT_EQ(counts.destroyed, 1);
  EXPECT_EQ(LiveObjectCount(), before);

  Ref<TWorker> ok = TWorker::Create(&counts, false);
  EXPECT_EQ(ok->RefCount(), 1);
}

TEST(RefObject, HandlesKeepTheCountAndDisposeAfterTheLastOne) {
  TLifeCounts counts;
  {
    Ref<TCounted> a = New<TCounted>(&counts);
    Ref<TCounted> b = a;
    EXPECT_EQ(a->RefCount(), 2);
    // Moving hands over b's reference without counting: b is empty and the count stays 2, now held
    // by a and c.
    Ref<TCounted> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(a->RefCount(), 2);
    Ref<TRefObject> base = c;  // upcast copy
    EXPECT_EQ(a->RefCount(), 3);
    // Both sides hold the same object, so the count must come out as 3 again: one added, one
    // dropped.
    c = a;  // self-same object
    EXPECT_EQ(a->RefCount(), 3);
    // Dropping base and then c takes the count from 3 to 1; the end of the scope drops a and
    // disposes the object.
    base = nullptr;
    c.Reset();
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(counts.disposes, 0);
  }
  EXPECT_EQ(counts.disposes, 1);
  EXPECT_EQ(counts.destroyed, 1);
}

TEST(RefObject, QueryInterfaceAnswersOnlyIUnknown) {
  TLifeCounts counts;
  Ref<TCounted> obj = New<TCounted>(&counts);
  void* out = nullptr;
  EXPECT_EQ(obj->QueryInterface(IID_IUnknown, &out), os::S_OK);
  // The void pointer must hold the IInterface address exactly, because the cast back below relies
  // on it. The query added a reference, so the caller has to release it.
  EXPECT_EQ(out, static_cast<IInterface*>(obj.Get()));
  EXPECT_EQ(obj->RefCount(), 2);
  EXPECT_EQ(static_cast<IInterface*>(out)->Release(), 1);

  // For an unknown id the out pointer is cleared, though it still held the earlier answer, and no
  // reference is added.
  TGUID other = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(obj->QueryInterface(other, &out), os::E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(obj->RefCount(), 1);
}

TEST(RefObject, ThreadsShareAndFreeObjectsSafely) {
  size_t before = LiveObjectCount();
  constexpr int kThreads = 8;
  constexpr int kObjects = 2000;
  // Sized once up front, since the objects keep pointers to the elements and growing the vector
  // would move them.
  std::vector<TLifeCounts> counts(kObjects);
  std::vector<TCounted*> objects;
  for (int i = 0; i < kObjects; ++i) {
    objects.push_back(New<TCounted>(&counts[i]).Detach());
    // Together with the one from New this gives each object eight references, one for each thread
    // to drop.
    for (int t = 1; t < kThreads; ++t) AddRef(objects.back());
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kObjects; ++i) {
        // Make and drop objects of their own while sharing the others.
        TLifeCounts own;
        Ref<TCounted> mine = New<TCounted>(&own);
        // Mixes both ways of letting go on the same object. Whichever thread drops the last
        // reference disposes it, so the result must not depend on their order.
        if ((i + t) % 2) Free(objects[i]); else Release(objects[i]);
      }
    });
  for (auto& th : threads) th.join();
  for (const TLifeCounts& c : counts) {
    EXPECT_EQ(c.disposes, 1);
    EXPECT_EQ(c.destroyed, 1);
  }
  EXPECT_EQ(LiveObjectCount(), before);
}

// Leak report: a family of distinct classes.
template <int N>
class TLeak : public TRefObject {
 public:
  // Each object returns a pointer into its own string. Two TLeak<0> objects thus give different
  // pointers with equal text, yet the report has to count them as one class.
  const char* ClassName() const override { return FName.c_str(); }
  int32_t InstanceSize() const override { return int32_t(sizeof(TLeak)); }

 private:
  std::string FName = "TLeak" + std::to_string(N);
};

// Creates one object of each class TLeak<0>, TLeak<1> and so on, in that order; the expected line
// order depends on it.
template <int... N>
void MakeLeaks(std::vector<Ref<TRefObject>>& keep, std::integer_sequence<int, N...>) {
  (keep.push_back(New<TLeak<N>>()), ...);
}

class LeakReport : public ::testing::Test {
 protected:
  void SetUp() override {
    FOld = std::filesystem::current_path();
    // Clock and fixture address together keep the folder name apart from those of other tests and
    // runs.
    FDir = std::filesystem::temp_directory_path() /
           ("vesperine-leaks-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
            std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(FDir);
    std::filesystem::current_path(FDir);
    // Plain text opens in the private desktop's viewer.
    desktoptest::SharedApplications();
  }
  void TearDown() override {
    // Leaves the temporary folder before it is deleted, so the process does not stay in a folder
    // that no longer exists.
    std::filesystem::current_path(FOld);
    std::filesystem::remove_all(FDir);
  }
  std::filesystem::path FOld, FDir;
  // Stands in for the desktop's opener: no viewer starts during the tests.
  os::test::RecordingShell FShell;
};

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(LeakReport, ListsAtMost128ClassesMetLastFirst) {
  std::vector<Ref<TRefObject>> keep;
  // 129 classes are one more than the report lists. The second TLeak<0> added below comes when the
  // list is already full, but its class has a line and is still counted.
  MakeLeaks(keep, std::make_integer_sequence<int, 129>());
  // Two objects of one class count together.
  keep.push_back(New<TLeak<0>>());

  ReportLeaks();
  std::string text = ReadAll("memleaks.txt");
  ASSERT_EQ(text.rfind("Memory Leaks\r\n\r\n", 0), 0u) << text;
  ASSERT_EQ(text.substr(text.size() - 5), "\r\n...");
  std::vector<std::string> lines;
  // Cuts off the 16 characters of the heading and the three closing dots. The line break before
  // the dots stays, so each line in the body ends with one.
  std::string body = text.substr(16, text.size() - 16 - 3);
  for (size_t pos = 0; pos < body.size();) {
    size_t end = body.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(body.substr(pos, end - pos));
    pos = end + 2;
  }
  ASSERT_EQ(lines.size(), 128u);
  // Objects alive before this test come first in the list, so they are the
  // last lines; ours follow in reverse order of creation, and the 129th class
  // is the one left out.
  int size = int(sizeof(TLeak<0>));
  size_t own = 0;
  while (own < lines.size() && lines[own].rfind("TLeak", 0) == 0) ++own;
  ASSERT_GE(own, 1u);
  for (size_t i = 0; i < own; ++i) {
    int n = int(own - 1 - i);
    int count = n == 0 ? 2 : 1;
    EXPECT_EQ(lines[i], "TLeak" + std::to_string(n) + ": " + std::to_string(count) + " (" +
                            std::to_string(count * size) + " bytes)");
  }
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "TLeak128: 1 (" + std::to_string(size) + " bytes)"),
            lines.end());
  // The report written was handed to the opener once.
  ASSERT_EQ(FShell.Calls.size(), 1u);
}

TEST_F(LeakReport, WrittenReportGoesToTheDesktopOpener) {
  ASSERT_TRUE(WriteLeakFile("TFoo: 1 (8 bytes)\r\n"));
  EXPECT_EQ(ReadAll("memleaks.txt"), "Memory Leaks\r\n\r\nTFoo: 1 (8 bytes)\r\n");
  // The document just written, as it was looked at and decided on: opened
  // with the application of its type, never run.
  ASSERT_EQ(FShell.Calls.size(), 1u);
  const os::test::ShellCall& call = FShell.Calls[0];
  ASSERT_TRUE(call.target);
  EXPECT_EQ(call.target->kind, os::ShellTargetKind::Document);
  EXPECT_EQ(call.file, os::Utf8ToUtf16((FDir / "memleaks.txt").string()));
  EXPECT_EQ(call.target->type, "text/plain");
  EXPECT_EQ(call.params, u"");
  EXPECT_EQ(call.folder, u"");

  // An opener that could not start reports failure.
  FShell.Answer = [](const os::test::ShellCall&) { return os::SE_ERR_NOASSOC; };
  // The opener was asked a second time, and its refusal alone makes the answer false.
  EXPECT_FALSE(WriteLeakFile("x"));
  EXPECT_EQ(FShell.Calls.size(), 2u);
}

TEST_F(LeakReport, NothingToListWritesNoFile) {
  EXPECT_EQ(LeakReportText(nullptr), "");
  EXPECT_FALSE(ReportLeaksFrom(nullptr));
  EXPECT_FALSE(std::filesystem::exists("memleaks.txt"));
}

TEST_F(LeakReport, NeverWritesThroughALink) {
  std::filesystem::path target = FDir / "target.txt";
  { std::ofstream(target) << "keep"; }
  // The link sits at the report's own name, so writing through it would replace the text of
  // target.txt.
  std::filesystem::create_symlink(target, "memleaks.txt");
  EXPECT_FALSE(WriteLeakFile("TFoo: 1 (8 bytes)\r\n"));
  EXPECT_EQ(ReadAll(target), "keep");
  // Nothing written, nothing opened.
  EXPECT_TRUE(FShell.Calls.empty());
}

}  // namespace

namespace {

// Asks for a new reference from inside its own Dispose, when the count is 0.
class TReviveProbe : public TRefObject {
  KV_CLASS(TReviveProbe)
  explicit TReviveProbe(bool* answer) : FAnswer(answer) {}

 protected:
  // The attempt must fail: a reference gained here would point to an object already on its way
  // out.
  void Dispose() override {
    *FAnswer = TryAddRef();
    TRefObject::Dispose();
  }

 private:
  bool* FAnswer;
};

}  // namespace

TEST(RefObject, TryAddRefAddsOnlyWhileTheObjectIsAlive) {
  // Starts as true, so the false at the end proves that Dispose ran and that TryAddRef refused
  // there.
  bool disposing = true;
  auto probe = New<TReviveProbe>(&disposing);
  EXPECT_EQ(probe->RefCount(), 1);
  EXPECT_TRUE(probe->TryAddRef());
  EXPECT_EQ(probe->RefCount(), 2);
  // Pays back the reference from TryAddRef, leaving the handle's as the only one.
  Free(probe.Get());
  probe = nullptr;  // the last release: Dispose runs with the count at 0
  EXPECT_FALSE(disposing);
}
