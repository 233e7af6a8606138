#include "showdata/support/kxCommandLine.h"

#include <cstdint>

#include "foundation/files/winFileAPI.h"
#include "foundation/strings/kxStringUtils.h"

String ProgramFileName;
String CommandLineText;
TStringList* CommandLineTokens = nullptr;
TCommandsStorage* CommandLineOptions = nullptr;

// ---------------------------------------------------------------------------
// TCommandItem, TCommandsStorage

int32_t TCommandItem::AsInteger(int32_t Default) const {
  // Decimal only: an optional sign, then digits ("x7" or "$7" are no numbers).
  size_t i = 0;
  bool negative = false;
  if (i < Value.size() && (Value[i] == u'-' || Value[i] == u'+')) negative = Value[i++] == u'-';
  if (i == Value.size()) return Default;
  int64_t v = 0;
  for (; i < Value.size(); ++i) {
    char16_t c = Value[i];
    if (c < u'0' || c > u'9') return Default;
    v = v * 10 + (c - u'0');
    if (v > int64_t(INT32_MAX) + 1) return Default;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return Default;
  return int32_t(v);
}

TKeyItem* TCommandsStorage::CreateItem(THashItem* Bucket, const String& Key) {
  return TKeyItem::Create<TCommand>(Bucket, Key);
}

void TCommandsStorage::ItemRemoved(TKeyItem* Item) { THashList::ItemRemoved(Item); }

TCommand* TCommandsStorage::FindCommand(const String& Name) {
  TKeyItem* item = nullptr;
  if (!Find(Name, item)) return nullptr;
  return static_cast<TCommand*>(item);
}

bool TCommandsStorage::HasCommand(const String& Name) { return Exists(Name); }

void TCommandsStorage::Dispose() {
  Clear(true);
  THashList::Dispose();
}

// ---------------------------------------------------------------------------
// Tokens

void UnquoteToken(String& Token) {
  if (!Token.empty() && Token.front() == u'"') Token.erase(0, 1);
  if (!Token.empty() && Token.back() == u'"') Token.pop_back();
  std::erase(Token, u'"');
}

void SplitCommandLine(const String& Text, TStringList* List) {
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n) {
    while (i < n && Text[i] < 33) ++i;
    size_t start = i;
    bool quoted = false;
    while (i < n && (quoted || Text[i] >= 33)) {
      if (Text[i] == u'"') quoted = !quoted;
      ++i;
    }
    if (i > start) {
      String token = Text.substr(start, i - start);
      UnquoteToken(token);
      List->Add(token);
    }
  }
}

namespace {

// The token that ends the options.
constexpr char16_t kOptionsEnd[] = u"--";

// Stores the options and values of Tokens from First on in Options.
void StoreCommandOptions(TStringList* Tokens, int32_t First, TCommandsStorage* Options) {
  String current;
  bool optionsEnded = false;
  for (int32_t i = First; i < Tokens->GetCount(); ++i) {
    const String token = Tokens->GetString(i);
    if (token.empty()) continue;
    if (!optionsEnded && token == kOptionsEnd) {
      optionsEnded = true;
      current.clear();
    } else if (!optionsEnded && token.front() == u'-') {
      WideLowerCase(current, token.substr(1));
      Options->FindOrAdd(current);
    } else {
      auto* command = static_cast<TCommand*>(Options->FindOrAdd(current));
      command->Add(New<TCommandItem>(token).Detach());
    }
  }
}

}  // namespace

void ParseCommandLine(const String& Text, TStringList* Tokens, TCommandsStorage* Options) {
  const int32_t first = Tokens->GetCount();
  SplitCommandLine(Text, Tokens);
  StoreCommandOptions(Tokens, first, Options);
}

void ParseCommandArguments(const std::vector<String>& Args, TStringList* Tokens, TCommandsStorage* Options) {
  const int32_t first = Tokens->GetCount();
  for (const String& arg : Args) Tokens->Add(arg);
  StoreCommandOptions(Tokens, first, Options);
}

std::vector<String> PlainCommandArguments(TStringList* Tokens) {
  std::vector<String> plain;
  for (int32_t i = 1; Tokens && i < Tokens->GetCount(); ++i) {
    const String token = Tokens->GetString(i);
    if (token == kOptionsEnd) {
      plain.clear();
      for (int32_t j = i + 1; j < Tokens->GetCount(); ++j) plain.push_back(Tokens->GetString(j));
      return plain;
    }
    if (token.empty() || token.front() != u'-') plain.push_back(token);
  }
  return plain;
}

bool HasSwitchToken(TStringList* Tokens, const String& Switch) {
  for (int32_t i = 0; Tokens && i < Tokens->GetCount(); ++i) {
    const String token = Tokens->GetString(i);
    if (i > 0 && token == kOptionsEnd) return false;
    if (token == Switch) return true;
  }
  return false;
}

void InitCommandLine() {
  if (CommandLineTokens) return;
  ProgramFileName = FileAPI->GetModuleFileName(nullptr);
  CommandLineText = FileAPI->GetCommandLine();
  CommandLineTokens = New<TStringList>().Detach();
  CommandLineOptions = New<TCommandsStorage>().Detach();
  ParseCommandArguments(FileAPI->GetCommandLineArguments(), CommandLineTokens, CommandLineOptions);
}
