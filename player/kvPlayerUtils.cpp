#include "player/kvPlayerUtils.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files/kxFileUtils.h"
#include "foundation/locale/kvLocal.h"
#include "foundation/strings/kvCaseFolding.h"
#include "foundation/strings/kvStringUtils.h"
#include "foundation/strings/kvUTF8.h"
#include "foundation/strings/kxStringUtils.h"
#include "foundation/system/winShellUtils.h"
#include "foundation/ini/kvIni.h"
#include "foundation/streams/kxFileStream.h"
#include "platform/kernel/osEnvironment.h"
#include "platform/kernel/text/osText.h"
#include "platform/shell/osMimeTypes.h"
#include "platform/window/osWindow.h"
#include "player/kvBuildSettings.h"
#include "playerbase/kvExtLists.h"
#include "showdata/container/kvGlmUnpack.h"
#include "showdata/loader/kvGlmLoader2.h"
#include "showdata/loader/kvShowText.h"
#include "showdata/support/kxCommandLine.h"
#include "ui/frames/kvFrameMessageBox.h"
#include "ui/styles/kvStdFrameControls.h"

namespace {

TFrameMessageBox* AboutBox = nullptr;

// Where a ".app" bundle holds its show.
constexpr char16_t kBundleShowFile[] = u"/Contents/Resources/slideshow.dat";

}  // namespace

void ShowStartupError(const String& Text) {
  // The line first: it stands on the error output while the box waits, and
  // a box that cannot show adds no second one.
  WriteErrorLine(Text);
  const String Caption = GetErrorCaption();
  os::MessageBox(nullptr, Text.c_str(), Caption.c_str(), os::MB_OK | os::MB_ICONWARNING | os::MB_TEXT_WRITTEN);
}

void WriteErrorLine(const String& Text) {
  String Line = ExtractFileName(ProgramFileName) + u": " + Text;
  for (char16_t& C : Line)
    if (C == u'\r' || C == u'\n') C = u' ';
  std::string Utf8;
  WideToUtf8(Utf8, Line);
  std::fprintf(stderr, "%s\n", Utf8.c_str());
  std::fflush(stderr);
}

String GetErrorCaption() {
  const String Name = ExtractFileName(ProgramFileName);
  return ChangeFileExt(Name, String()) + u" Error";
}

void ShowErrorBox(TFormServices* Owner, const String& Text) {
  DefaultPaletteId = 0;
  TIconRecord Icon;
  GetDialogIconRecord(Icon, ikError);
  ShowFrameMessageBox(Owner, Text, GetErrorCaption(), {u"Ok"}, Icon, 0, 1);
}

String ResolveShowPath(const String& Name) {
  if (!RememberedProjectFile.empty() && SameTextFolded(Name, RememberedExeName)) return Name;
  const String Ext = ExtractFileExt(Name);
  for (int32_t i = 2; i >= 0; --i) {
    const String ShowExt = u"." + ShowExtensions[i];
    const String Candidate = SameTextFolded(Ext, ShowExt) ? Name : ChangeFileExt(Name, ShowExt);
    if (FileExists(Candidate)) return Candidate;
  }
  const String Bundle = SameTextFolded(Ext, u".app") ? Name : ChangeFileExt(Name, u".app");
  if (DirectoryExists(Bundle)) {
    const String Data = Bundle + kBundleShowFile;
    if (FileExists(Data)) return Data;
  }
  return Name;
}

String WhyShowFileTried(const String& Name, const String& Path) {
  if (Name == Path) return String();
  const String TriedFor = u"tried for \"" + ShownName(Name) + u"\": ";
  if (Path.ends_with(kBundleShowFile)) return TriedFor + u"the show inside its .app bundle";
  return TriedFor + u"a show file of the same name comes first, ending in .glmav, then .glshow, then .exe";
}

bool IsFileAddress(const String& Name) {
  static constexpr char16_t kScheme[] = u"file:";
  return Name.size() >= std::size(kScheme) - 1 && SameTextFolded(Name.substr(0, std::size(kScheme) - 1), kScheme);
}

namespace {

// One UTF-16 unit as a name shows it: a control character escaped.
void AppendShownUnit(String& Shown, char16_t C) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  if (C == u'\n') {
    Shown += u"\\n";
  } else if (C == u'\r') {
    Shown += u"\\r";
  } else if (C == u'\t') {
    Shown += u"\\t";
  } else if (C < 0x20 || C == 0x7F) {
    Shown += u"\\x";
    Shown += kHex[C >> 4];
    Shown += kHex[C & 15];
  } else {
    Shown += C;
  }
}

// The longest a UTF-8 sequence is.
constexpr size_t kMaxUtf8Sequence = 4;

// Bytes as a name shows them: each valid UTF-8 sequence as its character,
// each byte of none as \xNN.
String ShownBytes(const std::string& Bytes) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  String Shown;
  for (size_t i = 0; i < Bytes.size();) {
    size_t Length = 0;
    String Unit;
    for (size_t n = 1; n <= kMaxUtf8Sequence && i + n <= Bytes.size() && Length == 0; ++n) {
      const std::string Part = Bytes.substr(i, n);
      Unit = os::Utf8ToUtf16(Part);
      // One character: one unit, or a surrogate pair; no replacement
      // character unless the bytes are that character's own.
      const bool One = Unit.size() == 1 || (Unit.size() == 2 && Unit[0] >= 0xD800 && Unit[0] < 0xDC00);
      const bool Whole = One && (Unit.find(u'\uFFFD') == String::npos || Part == "\xEF\xBF\xBD");
      if (Whole) Length = n;
    }
    if (Length == 0) {
      const uint8_t B = uint8_t(Bytes[i++]);
      Shown += u"\\x";
      Shown += kHex[B >> 4];
      Shown += kHex[B & 15];
      continue;
    }
    for (const char16_t C : Unit) AppendShownUnit(Shown, C);
    i += Length;
  }
  return Shown;
}

}  // namespace

String ShownName(const String& Name) {
  // A name holding an argument that was no valid UTF-8 (decoded with
  // replacement characters) shows that argument's bytes.
  if (Name.find(u'\uFFFD') != String::npos)
    for (const std::string& Bytes : os::GetCommandLineArgumentBytes()) {
      const String Decoded = os::Utf8ToUtf16(Bytes);
      const size_t At = Decoded.empty() ? String::npos : Name.find(Decoded);
      if (At == String::npos || Decoded.find(u'\uFFFD') == String::npos) continue;
      return ShownName(Name.substr(0, At)) + ShownBytes(Bytes) + ShownName(Name.substr(At + Decoded.size()));
    }
  String Shown;
  for (const char16_t C : Name) AppendShownUnit(Shown, C);
  return Shown;
}

bool HasCommandLineSwitch(const String& Switch) {
  // The store, as the checked reading filled it: "-name" is the option
  // "name", a whole token ("/s") is kept as it is.
  if (!CommandLineOptions) return false;
  String Name;
  WideLowerCase(Name, Switch.starts_with(u'-') ? Switch.substr(1) : Switch);
  return CommandLineOptions->HasCommand(Switch.starts_with(u'-') ? Name : Switch);
}

bool GetCommandValue(TCommandsStorage* Store, const String& Name, int32_t Index, String& Value) {
  Value.clear();
  if (!Store) return false;
  String Key;
  WideLowerCase(Key, Name);
  TCommand* Command = Store->FindCommand(Key);
  if (!Command) return false;
  TCommandItem* Item = Command->GetItem(Index);
  if (!Item) return false;
  Value = Item->Value;
  return true;
}

bool GetProgramCommandValue(const String& Name, int32_t Index, String& Value) {
  return GetCommandValue(CommandLineOptions, Name, Index, Value);
}

std::vector<String> GetPlainArguments() {
  std::vector<String> Plain;
  TCommand* Command = CommandLineOptions ? CommandLineOptions->FindCommand(String()) : nullptr;
  for (int32_t i = 1; Command && i < Command->GetCount(); ++i) Plain.push_back(Command->GetItem(i)->Value);
  return Plain;
}

namespace {

// What the player reads from its command line.
constexpr TOptionRule kPlayerOptions[] = {
    {u"slide", TOptionValue::Number},   {u"time", TOptionValue::Number},  {u"display", TOptionValue::Number},
    {u"icc", TOptionValue::Text},       {u"filename", TOptionValue::Text}, {u"exename", TOptionValue::Text},
    {u"desktopalign", TOptionValue::None}, {u"cover", TOptionValue::None}, {u"noicc", TOptionValue::None},
    {u"nomouse", TOptionValue::None},   {u"log", TOptionValue::None},     {u"filelog", TOptionValue::None},
    {u"startup", TOptionValue::None},   {u"help", TOptionValue::None},    {u"h", TOptionValue::None},
    {u"/s", TOptionValue::None},        {u"/S", TOptionValue::None},
};

// The option names that name the show, in the order the start-up asks them.
constexpr const char16_t* kShowOptions[] = {u"filename", u"exename"};

// A "file:" address as the local path it stands for; any other name, and an
// address that names no local file, as it is.
String LocalShowName(const String& Name) {
  if (!IsFileAddress(Name)) return Name;
  const os::FileUriReading Reading = os::ReadFileUri(os::Utf16ToUtf8(Name));
  return Reading.fault == os::FileUriFault::None ? os::Utf8ToUtf16(Reading.path) : Name;
}

}  // namespace

String ReadPlayerCommandLine() {
  if (!CommandLineTokens || !CommandLineOptions) return String();
  std::vector<String> Args;
  for (int32_t i = 0; i < CommandLineTokens->GetCount(); ++i) Args.push_back(CommandLineTokens->GetString(i));
  TKnownArguments Read;
  String Argument;
  const String Wrong = ReadKnownArguments(Args, kPlayerOptions, Read, Argument);
  if (!Wrong.empty()) {
    // A show's name read as an option: say how to give it.
    if (!HasOneOfExtensions(Argument, ShowExtensions, 2)) return Wrong;
    return Wrong + u" (a show whose name begins with '-' goes after \"--\": -- " + Argument + u")";
  }
  // The shows named, in the order the start-up takes them: one plays.
  std::vector<String> Shows;
  for (const char16_t* Option : kShowOptions)
    for (TKnownArguments::TOption& Given : Read.Options)
      if (Given.Name == Option && Given.Value) Shows.push_back(*Given.Value = LocalShowName(*Given.Value));
  for (String& Plain : Read.Plain) Shows.push_back(Plain = LocalShowName(Plain));
  if (Shows.size() > 1) return u"a second show given, '" + ShownName(Shows[1]) + u"' (one show plays at a time)";
  // The store holds this reading as it stands: nothing reads the words again.
  CommandLineTokens->Clear();
  CommandLineOptions->Clear(true);
  StoreKnownArguments(Read, CommandLineTokens, CommandLineOptions);
  return String();
}

namespace {

// What a file named as a show or a project is: a reason it is none
// (Why: a folder, not a regular file, no such file, empty), else its first
// bytes' type (Type), whether it holds a show at its end (Show) and whether
// it is a project's text (Project). False when it cannot be looked at.
struct TFileLook {
  String Why;
  std::string Type;
  int64_t Size = 0;
  bool Show = false;
  bool Project = false;
};

// Why a "file:" address names no file on this machine, with the part of it
// that shows why.
String WhyNoFileHere(const String& Address) {
  const os::FileUriReading Reading = os::ReadFileUri(os::Utf16ToUtf8(Address));
  const String Part = u"'" + ShownName(os::Utf8ToUtf16(Reading.part)) + u"'";
  switch (Reading.fault) {
    case os::FileUriFault::None: break;
    case os::FileUriFault::NoPath: return u"an address without a path from the root: file:///folder/name";
    case os::FileUriFault::OtherHost:
      return u"a file on another machine, " + Part + u": the player plays only files on this machine";
    case os::FileUriFault::Query:
      return u"a query, " + Part + u", names no file: a '?' in a file's name is written %3F";
    case os::FileUriFault::Fragment:
      return u"a fragment, " + Part + u", names no file: a '#' in a file's name is written %23";
    case os::FileUriFault::BrokenEscape:
      return u"a broken escape, " + Part + u": a '%' in a file's name is written %25";
    case os::FileUriFault::ByteNoNameHolds: return u"an escape of a byte no file name holds, " + Part;
  }
  // A whole address where a path was wanted (a show's own link).
  return u"a file: address, not a path";
}

// The system's reason for an error, as a line of the program says it.
String SystemReason(int Code) { return os::Utf8ToUtf16(std::generic_category().message(Code)); }

bool LookAtFile(const String& Path, const char16_t* FolderText, TFileLook& Look) {
  // An address left as given names no file here: why.
  if (IsFileAddress(Path)) {
    Look.Why = WhyNoFileHere(Path);
    return true;
  }
  if (DirectoryExists(Path)) {
    Look.Why = FolderText;
    return true;
  }
  const std::string Native = os::Utf16ToUtf8(Path);
  std::error_code Error;
  const std::filesystem::file_status Status = std::filesystem::status(Native, Error);
  if (Error) {
    // A folder on the way that may not be searched, a name too long: the
    // system's reason.
    Look.Why = Error == std::errc::no_such_file_or_directory || Error == std::errc::not_a_directory
                   ? String(kNoSuchFileText)
                   : SystemReason(Error.value());
    return true;
  }
  if (!std::filesystem::is_regular_file(Status)) {
    Look.Why = u"not a regular file";
    return true;
  }
  Ref<TFileStream> Stream = OpenFileStreamRead(Path);
  if (!Stream) {
    // Why it cannot be opened, asked of the system once more.
    const int Fd = ::open(Native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (Fd >= 0) {
      ::close(Fd);
      return false;
    }
    Look.Why = SystemReason(errno);
    return true;
  }
  Look.Size = Stream->GetSize();
  if (Look.Size == 0) {
    Look.Why = u"the file is empty";
    return true;
  }
  Look.Show = TGlmUnpack::Create(Path)->IsValid();
  std::string Head(size_t(std::min<int64_t>(Look.Size, int64_t(os::kMimeHeadLimit))), '\0');
  Stream->SetPosition(0);
  Head.resize(size_t(Stream->ReadData(TWriteBuffer(reinterpret_cast<uint8_t*>(Head.data()), int32_t(Head.size())),
                                      int32_t(Head.size()))));
  Stream = nullptr;
  Look.Type = os::DocumentMimeType(std::string(), Head);
  if (!Look.Show && Look.Type.starts_with("text/")) {
    // Read as the player reads a project, within the show texts' ceilings
    // (a text past them is no project it plays; the log is left to the
    // opening).
    Ref<TStream> Text = kvStream::ReadFile(Path);
    Ref<TIniFile> Project = LoadShowText(Text.Get(), TShowTextKind{nullptr, u"the project text"}, Path);
    Look.Project = Project && Project->FindSection(u"Main");
  }
  return true;
}

}  // namespace

const char16_t kNoSuchFileText[] = u"no such file";

String WhyNotAShow(const String& Path) {
  TFileLook Look;
  if (!LookAtFile(Path, u"a folder, not a show file", Look)) return String();
  if (!Look.Why.empty()) return Look.Why;
  if (Look.Show) return u"a show inside a program or other file: open it with -exename";
  if (Look.Project) return u"a project file: open it with -filename";
  if (Look.Type == "application/octet-stream")
    return u"cut short at byte " + os::Utf8ToUtf16(std::to_string(Look.Size)) + u", or not a show file";
  return u"not a show file: " + os::Utf8ToUtf16(Look.Type);
}

String WhyNotAProject(const String& Path) {
  TFileLook Look;
  if (!LookAtFile(Path, u"a folder, not a project file", Look)) return String();
  if (!Look.Why.empty()) return Look.Why;
  if (Look.Show && HasOneOfExtensions(Path, ShowExtensions, 2)) return u"a show file: open it without -filename";
  if (Look.Show) return u"a show inside a program or other file: open it with -exename";
  if (Look.Project) return String();
  return u"not a project file: " + os::Utf8ToUtf16(Look.Type);
}

bool AskedForUsage() {
  return CommandLineOptions && (CommandLineOptions->HasCommand(u"help") || CommandLineOptions->HasCommand(u"h"));
}

String UsageText() {
  const String P = ExtractFileName(ProgramFileName);
  return u"Usage: " + P + u" [OPTION...] [SHOW]\n"
         u"       " + P + u" [OPTION...] -- SHOW\n"
         u"Plays the slide show SHOW, a .glmav or .glshow file (a path, or a file:\n"
         u"address); a relative path is taken from the working folder. After \"--\" a\n"
         u"name may begin with \"-\". Without SHOW the show appended to the program\n"
         u"file plays. Options may come before or after SHOW, with one dash or two\n"
         u"(-slide 2, --slide 2 or --slide=2).\n"
         u"\n"
         u"Options:\n"
         u"  -slide N          start at slide N (1 is the first)\n"
         u"  -time MS          start MS milliseconds into the show\n"
         u"  -display N        play on monitor N (1 is the first)\n"
         u"  -desktopalign     full screen spans the whole desktop, not one monitor\n"
         u"  -cover            fill the window, cutting off what does not fit\n"
         u"  -icc PROFILE      output colour profile: auto (the display's), sRGB,\n"
         u"                    AdobeRGB, FunkyRGB or an ICC profile file\n"
         u"  -noicc            no colour management\n"
         u"  -nomouse          ignore the mouse\n"
         u"  -log              write the log to the error output\n"
         u"  -filelog          write the log to " + ChangeFileExt(P, u".log") + u" beside the program\n"
         u"  -filename FILE    play the project file FILE (.glm) with the files beside it\n"
         u"  -exename FILE     play the show in FILE, whatever its extension; a show\n"
         u"                    file of the same name (.glmav, .glshow, .exe) first\n"
         u"  -startup          the Enter key ends the show\n"
         u"  /s, /S            run as a screen saver, when the show is one\n"
         u"  -h, --help        print this help and end\n";
}

void WriteUsage(bool ToErrorOutput) {
  std::string Utf8;
  WideToUtf8(Utf8, UsageText());
  std::FILE* Out = ToErrorOutput ? stderr : stdout;
  std::fputs(Utf8.c_str(), Out);
  std::fflush(Out);
}

namespace {

// N - 1 when Text is a whole number of at least 1, else 0.
int32_t StartIndexOf(const String& Text) {
  int32_t ErrorPos = 0;
  const int32_t N = ParseInteger(Text, ErrorPos);
  return ErrorPos == 0 && N >= 1 ? N - 1 : 0;
}

}  // namespace

int32_t GetStartPosition(TCommandsStorage* Store, bool& IsTime) {
  IsTime = false;
  String V;
  if (GetCommandValue(Store, u"slide", 0, V)) return StartIndexOf(V);
  if (GetCommandValue(Store, u"time", 0, V)) {
    IsTime = true;
    return StartIndexOf(V);
  }
  return 0;
}

String GetVersionText() {
  String Number = GetVersionNumber();
  if (Number.find(u'.') == String::npos) Number += u".0";
  String Beta;
  if (!GetBetaText().empty()) Beta = u"Beta " + GetBetaText();
  String Result = u"Vesperine " + Number;
  if (!Beta.empty()) Result += u" " + Beta;
  return Result;
}

String Translated(const String& Ref) {
  String S;
  TranslateRef(S, Ref);
  return S;
}

namespace {

// The box's text: the product line, two line breaks, the legal notice.
String AboutText() { return Translated(u"MSG:About:Vesperine") + u"\r\r" + kLegalNoticeText; }

// "Visit Site" (index 0, the cancel button), then "Ok" (the default).
std::vector<String> AboutButtons() {
  return {Translated(u"BTN:VISIT_SITE:Visit Site"), Translated(u"BTN:OK:Ok")};
}

TFrameMessageBox* MakeAboutBox() {
  TFrameMessageBox* Box = NewFrameMessageBox();
  TFormServices* Services = Box->Services;
  Services->FreeOnClose = 0;  // closing hides it, so the box is kept
  Services->SetCaption(GetVersionText());
  TIconRecord Icon;
  GetDialogIconRecord(Icon, ikInformation);
  AssignScaledImage(Box->Icon, Icon);
  const std::vector<String> Captions = AboutButtons();
  if (TFrameButton* Visit = Box->AddButton(Captions[0])) {
    Visit->SetCancel(true);
    Visit->SetFocus();
  }
  if (TFrameButton* Ok = Box->AddButton(Captions[1])) Ok->SetDefault(true);
  Box->Result = -1;
  Box->AddText(AboutText(), u'\r', Box->ScaleX(TFrameMessageBox::kMaxLineWidth));
  return Box;
}

}  // namespace

void ShowAboutBox(TFormServices* Owner) {
  if (!AboutBox) AboutBox = MakeAboutBox();
  TFormServices* Services = AboutBox->Services;
  Services->CenterOver(Owner);
  AboutBox->Result = -1;

  os::ModalQuestion Q;
  Q.kind = os::ModalKind::FrameMessageBox;
  Q.caption = Services->GetCaption();
  Q.text = AboutText();
  Q.buttons = AboutButtons();
  Q.defaultIndex = 1;
  Q.cancelIndex = 0;
  os::ModalAnswer A;
  uint8_t ModalResult = 0;
  if (os::AskModalAnswerer(Q, A)) {
    AboutBox->Result = A.button;
    ModalResult = A.button >= 0 ? 1 : 0;
  } else {
    ModalResult = Services->ExecuteModal(Owner);
  }
  if (ModalResult != 0 && AboutBox->Result == 0) ExecuteCommand(kWebSiteAddress);
}

TFrameMessageBox* GetAboutBox() { return AboutBox; }

void DoneAboutBox() {
  if (!AboutBox) return;
  TFormServices* Services = AboutBox->Services;
  AboutBox = nullptr;
  ::Free(Services);
}
