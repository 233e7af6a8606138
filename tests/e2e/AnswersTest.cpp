// The end-to-end program's scripted answerer: its script, its answers, the
// stderr line of each box and the failure of an unscripted box.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/window/osWindow.h"
#include "tests/common/TempFolder.h"
#include "tests/e2e/answerer/e2eAnswers.h"
#include "tests/e2e/answerer/e2eBoxLine.h"

namespace {

// Leaves the kind as ModalQuestion starts it; a test that depends on the kind sets it afterwards.
os::ModalQuestion Question(std::u16string caption, std::u16string text, std::vector<std::u16string> buttons) {
  os::ModalQuestion q;
  q.caption = std::move(caption);
  q.text = std::move(text);
  q.buttons = std::move(buttons);
  return q;
}

TEST(AnswerScriptTest, ReadsFieldsAndRejectsBadLines) {
  const std::vector<e2e::ScriptedAnswer> a = e2e::ParseAnswerScript(
      "# the out-of-date box\n"
      "button=Download new Vesperine\texpect=out of date\n"
      "\n"
      "index=-1\r\n"
      "index=0\tentry=secret1\tchecked=1\n"
      "shown=1\n");
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].button, u"Download new Vesperine");
  EXPECT_EQ(a[0].expect, u"out of date");
  // The carriage return of a Windows line end has to go before the number is read, or the index
  // would count as malformed.
  EXPECT_EQ(a[1].index, -1);
  // An answer names its button by label or by index; the unset label is what makes Answer go by
  // the index.
  EXPECT_FALSE(a[1].button);
  EXPECT_EQ(a[2].entry, u"secret1");
  EXPECT_EQ(a[2].checked, true);
  EXPECT_TRUE(a[3].shown);
  EXPECT_FALSE(a[2].shown);

  // Among these, an entry alone chooses no button, "button" lacks its '=', "two" is no number, -2
  // lies below the -1 that closes a box, "yes" is neither 0 nor 1, and colour is no known field.
  for (const char* bad : {"entry=x\n", "button\n", "index=two\n", "index=-2\n", "checked=yes\tindex=0\n",
                          "colour=red\tindex=0\n", "shown=0\n"})
    EXPECT_THROW(e2e::ParseAnswerScript(bad), std::runtime_error) << bad;
}

TEST(AnswerScriptTest, AnswersInOrderAndRefusesWhatDoesNotFit) {
  e2e::AnswerScript script(e2e::ParseAnswerScript(
      "button=No\n"
      "index=-1\n"
      "index=0\tentry=secret1\n"
      "button=Yes\texpect=password\n"
      "button=Maybe\n"));
  const os::ModalQuestion yesNo = Question(u"Vesperine", u"Go on?", {u"Yes", u"No"});
  os::ModalAnswer answer;
  std::string chosen;
  // "No" is the second label, so its position 1 is the answer.
  ASSERT_TRUE(script.Answer(yesNo, answer, chosen));
  EXPECT_EQ(answer.button, 1);
  EXPECT_EQ(chosen, "No");
  // The second entry, index -1, closes the box without a button, which the log text calls
  // "closed".
  ASSERT_TRUE(script.Answer(yesNo, answer, chosen));
  EXPECT_EQ(answer.button, -1);
  EXPECT_EQ(chosen, "closed");
  // The entry with index 0 presses OK and also fills in the text of the input box.
  os::ModalQuestion input = Question(u"Password", u"Enter the password", {u"OK", u"Cancel"});
  input.kind = os::ModalKind::InputBox;
  ASSERT_TRUE(script.Answer(input, answer, chosen));
  EXPECT_EQ(answer.entry, u"secret1");
  // The expected text is in neither caption nor text: not answered, not used.
  EXPECT_FALSE(script.Answer(yesNo, answer, chosen));
  // Three of the five entries are used up; the refused one stays next in line, so two remain.
  EXPECT_EQ(script.Remaining(), 2u);
  // The same entry is tried again. Its expected "password" is found in the text (the search heeds
  // case, so the caption "Password" would not do), and now the label fails, as the box offers OK
  // and Cancel.
  ASSERT_TRUE(script.Answer(input, answer, chosen) == false);  // no button "Yes" there
  EXPECT_NE(chosen.find("no button \"Yes\""), std::string::npos) << chosen;
}

TEST(AnswerScriptTest, BoxLinesRoundTrip) {
  // Caption, text and one label hold a tab, a line feed, a bar and a backslash, which have to come
  // back unchanged instead of splitting the fields or the list of buttons.
  os::ModalQuestion q = Question(u"Cap\ttion", u"Lumora show file not found:\n/a|b\\c", {u"OK", u"A|B"});
  q.kind = os::ModalKind::FrameMessageBox;
  const std::string line = e2e::DescribeBox(q, "OK");
  // A raw line feed would break the record in two, and the reader works line by line.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // The program's other output stands between the records and has to be passed over.
  const std::vector<e2e::BoxLine> boxes = e2e::ParseBoxLines("other output\n" + line + "\nmore\n" + line + "\n");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].kind, "FrameMessageBox");
  EXPECT_EQ(boxes[0].caption, "Cap\ttion");
  EXPECT_EQ(boxes[0].text, "Lumora show file not found:\n/a|b\\c");
  EXPECT_EQ(boxes[0].buttons, (std::vector<std::string>{"OK", "A|B"}));
  EXPECT_EQ(boxes[0].answer, "OK");
}

class ScriptedAnswererTest : public ::testing::Test {
 protected:
  // The answerer is installed for the whole process. Left in place, it would take the boxes of
  // later tests and end the process at the first one without a script.
  void TearDown() override { os::SetModalAnswerer(nullptr); }
  testfs::TempFolder folder_;
};

TEST_F(ScriptedAnswererTest, AnswersTheProgramsBoxesAndWritesEachLine) {
  const std::string path = folder_ / "answers.txt";
  testfs::WriteFile(path, "button=No\texpect=second line\n");
  // Has to be set before the first box and not just before the installation: the script is read
  // when that box comes up.
  testfs::ScopedEnv env(e2e::kAnswersVariable, path.c_str());
  e2e::InstallScriptedAnswerer();
  ::testing::internal::CaptureStderr();
  const int r = os::MessageBox(nullptr, u"First\rsecond line", u"Vesperine", os::MB_YESNO);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The scripted label has to come back as the code MessageBox returns for that button.
  EXPECT_EQ(r, os::IDNO);
  const std::vector<e2e::BoxLine> boxes = e2e::ParseBoxLines(err);
  ASSERT_EQ(boxes.size(), 1u) << err;
  EXPECT_EQ(boxes[0].kind, "SystemMessageBox");
  EXPECT_EQ(boxes[0].caption, "Vesperine");
  // The text was given with a carriage return, and the record gives it back as a line feed.
  EXPECT_EQ(boxes[0].text, "First\nsecond line");
  EXPECT_EQ(boxes[0].buttons, (std::vector<std::string>{"Yes", "No"}));
  EXPECT_EQ(boxes[0].answer, "No");
}

// A box to show is left to the program (and so to the scenario's input),
// its line written all the same.
TEST_F(ScriptedAnswererTest, ABoxToShowIsLeftToTheProgram) {
  const std::string path = folder_ / "answers.txt";
  testfs::WriteFile(path, "shown=1\nbutton=No\n");
  testfs::ScopedEnv env(e2e::kAnswersVariable, path.c_str());
  e2e::InstallScriptedAnswerer();
  const os::ModalQuestion q = Question(u"Vesperine", u"Run it?", {u"Run", u"No"});
  os::ModalAnswer answer;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(e2e::ScriptedAnswerer(q, answer));
  EXPECT_TRUE(e2e::ScriptedAnswerer(q, answer));
  const std::vector<e2e::BoxLine> boxes = e2e::ParseBoxLines(::testing::internal::GetCapturedStderr());
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].answer, e2e::kShownAnswer);
  EXPECT_EQ(boxes[1].answer, "No");
  EXPECT_THROW(e2e::ParseAnswerScript("shown=0\n"), std::runtime_error);
}

TEST_F(ScriptedAnswererTest, AnUnscriptedBoxEndsTheProgram) {
  const std::string path = folder_ / "answers.txt";
  testfs::WriteFile(path, "button=OK\n");
  testfs::ScopedEnv env(e2e::kAnswersVariable, path.c_str());
  // Under the threadsafe style set in TestMain.cpp the child runs this test again from its start,
  // so it sets up the file and the variable itself. The one entry answers the first box; the
  // second finds the script used up, writes its line and leaves with the exit code, and the
  // pattern checks that line on the child's stderr.
  EXPECT_EXIT(
      {
        e2e::InstallScriptedAnswerer();
        os::MessageBox(nullptr, u"one", u"Vesperine", os::MB_OK);
        os::MessageBox(nullptr, u"two", u"Vesperine", os::MB_OK);
      },
      ::testing::ExitedWithCode(e2e::kUnscriptedBoxExitCode), "e2e-box\tSystemMessageBox\tVesperine\ttwo\tOK\tunscripted");
}

}  // namespace
