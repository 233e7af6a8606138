/*
 * Holds a structured text as a tree of nodes and writes it out as lines. IniText is the root;
 * Section and Object append block nodes, Add and Set place key lines in them, and Save walks the
 * tree recursively to produce the text. Input that would read back differently is refused with
 * std::invalid_argument when it is added, so Save itself checks nothing. Raw lines are the
 * exception: they are tested for being empty or holding line breaks, not for their meaning.
 */
#include "tools/showwriter/swIniText.h"

#include <algorithm>
#include <stdexcept>

namespace showwriter {

namespace {

// Changes ASCII letters without using the locale, so the bytes of UTF-8 characters stay as they
// are.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// A line break inside a name or value would split the line: the reader would
// see two lines, so the writer refuses it rather than write a wrong show.
void CheckOneLine(std::string_view s) {
  if (s.find_first_of("\r\n") != std::string_view::npos)
    throw std::invalid_argument("structured text line holds a line break: " + std::string(s));
}

// The cast keeps UTF-8 bytes above 127 from counting as negative and so as blanks. CR and LF are
// left out because CheckOneLine reports them.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32 && c != '\r' && c != '\n'; }

// The reader trims blanks around names and values: a text with blanks at
// its ends would not read back as written.
void CheckTrimmed(std::string_view s, const char* what) {
  if (!s.empty() && (IsBlank(s.front()) || IsBlank(s.back())))
    throw std::invalid_argument(std::string(what) + " has blanks at its ends: '" + std::string(s) + "'");
}

// A key name that holds "=" or starts like a comment or a section header
// would be read as another kind of line.
void CheckKeyName(std::string_view name) {
  if (name.empty()) throw std::invalid_argument("key without a name");
  if (name.find('=') != std::string_view::npos || name.front() == ';' || name.front() == '[')
    throw std::invalid_argument("key name reads as another line: " + std::string(name));
  CheckTrimmed(name, "key name");
}

}  // namespace

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

IniNode::IniNode(Kind kind, std::string name, std::string value)
    : kind_(kind), name_(std::move(name)), value_(std::move(value)) {
  // The check sits in the constructor, so it covers nodes of whatever kind, raw lines and section
  // names included.
  CheckOneLine(name_);
  CheckOneLine(value_);
}

void IniNode::set_value(std::string value) {
  CheckOneLine(value);
  value_ = std::move(value);
}

IniNode& IniNode::Append(std::unique_ptr<IniNode> node) {
  children_.push_back(std::move(node));
  // Nodes live on the heap, so this reference stays valid while more children are added and the
  // vector grows.
  return *children_.back();
}

IniNode& IniNode::Add(std::string_view name, std::string_view value) {
  CheckKeyName(name);
  CheckTrimmed(value, "value");
  auto key = std::make_unique<IniNode>(Kind::Key, std::string(name), std::string(value));
  // The new key goes before the first block: with the children key a, a comment and object o, key
  // b lands between the comment and o. Without a block it goes to the end.
  auto at = std::find_if(children_.begin(), children_.end(),
                         [](const auto& child) {
                           return child->kind_ == Kind::Object || child->kind_ == Kind::Section;
                         });
  children_.insert(at, std::move(key));
  return *this;
}

IniNode& IniNode::Add(std::string_view name, int64_t value) {
  return Add(name, std::to_string(value));
}

IniNode& IniNode::Set(std::string_view name, std::string_view value) {
  // An existing key keeps its place and the spelling of its name; just the value changes.
  if (IniNode* key = FindKey(name)) {
    CheckTrimmed(value, "value");
    key->set_value(std::string(value));
    return *this;
  }
  return Add(name, value);
}

IniNode& IniNode::Set(std::string_view name, int64_t value) {
  return Set(name, std::to_string(value));
}

IniNode& IniNode::Raw(std::string_view text) {
  if (text.empty()) throw std::invalid_argument("raw line without text");
  Append(std::make_unique<IniNode>(Kind::Raw, std::string(), std::string(text)));
  return *this;
}

IniNode& IniNode::Blank() {
  Append(std::make_unique<IniNode>(Kind::Blank, std::string(), std::string()));
  return *this;
}

IniNode& IniNode::Object(std::string_view name, std::string_view type) {
  // The reader splits the header at its last ':'.
  if (type.find(':') != std::string_view::npos)
    throw std::invalid_argument("object type holds ':': " + std::string(type));
  CheckTrimmed(name, "object name");
  CheckTrimmed(type, "object type");
  return Append(std::make_unique<IniNode>(Kind::Object, std::string(name), std::string(type)));
}

IniNode* IniNode::FindKey(std::string_view name) {
  // The search runs backwards because the reader lets the last of several equal names win.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it)
    if ((*it)->kind_ == Kind::Key && SameText((*it)->name_, name)) return it->get();
  return nullptr;
}

IniNode* IniNode::FindObject(std::string_view name) {
  for (auto it = children_.rbegin(); it != children_.rend(); ++it)
    if ((*it)->kind_ == Kind::Object && SameText((*it)->name_, name)) return it->get();
  return nullptr;
}

std::unique_ptr<IniNode> IniNode::Clone() const {
  auto copy = std::make_unique<IniNode>(kind_, name_, value_);
  for (const auto& child : children_) copy->children_.push_back(child->Clone());
  return copy;
}

void IniNode::Save(std::string& out, int indent) const {
  // The indentation applies to keys, raw lines and objects; blank lines and section headers are
  // written without it.
  const std::string pad(size_t(indent), ' ');
  switch (kind_) {
    case Kind::Blank:
      out += "\r\n";
      return;
    case Kind::Key:
      out += pad + name_ + "=" + value_ + "\r\n";
      return;
    case Kind::Raw:
      out += pad + value_ + "\r\n";
      return;
    case Kind::Object:
      out += pad + "object";
      // Gives "object", "object Name", "object Name:Type" or, with an empty name, "object :Type".
      if (!name_.empty() || !value_.empty()) {
        out += " " + name_;
        if (!value_.empty()) out += ":" + value_;
      }
      out += "\r\n";
      for (const auto& child : children_) child->Save(out, indent + 2);
      out += pad + "end\r\n";
      return;
    case Kind::Section:
      out += "[" + name_ + "]\r\n";
      // A section's lines keep the section's indentation; an object's lines go two blanks deeper.
      for (const auto& child : children_) child->Save(out, indent);
      return;
    case Kind::Document:
      for (const auto& child : children_) child->Save(out, indent);
      return;
  }
}

IniText::IniText() : IniNode(Kind::Document, std::string(), std::string()) {}

// The default constructor first makes this an empty document node, and the assignment then fills
// it.
IniText::IniText(const IniText& other) : IniText() { *this = other; }

IniText& IniText::operator=(const IniText& other) {
  if (this != &other) {
    children_.clear();
    // Children are held by unique_ptr, so a copy has to clone the whole tree; the two documents
    // then share no nodes.
    for (const auto& child : other.children_) children_.push_back(child->Clone());
  }
  return *this;
}

IniNode* IniText::FindSection(std::string_view name) {
  for (const auto& child : children_)
    if (child->kind() == Kind::Section && SameText(child->name(), name)) return child.get();
  return nullptr;
}

IniNode& IniText::Section(std::string_view name) {
  // An existing section is returned before the name is checked, so repeated calls with one name
  // add to the same block.
  if (IniNode* found = FindSection(name)) return *found;
  if (name.find(']') != std::string_view::npos)
    throw std::invalid_argument("section name holds ']': " + std::string(name));
  CheckTrimmed(name, "section name");
  return Append(std::make_unique<IniNode>(Kind::Section, std::string(name), std::string()));
}

std::string IniText::ToText(bool withBom) const {
  std::string out = withBom ? "\xEF\xBB\xBF" : "";
  Save(out, 0);
  return out;
}

std::string IniText::ToValueText() const {
  std::string text;
  Save(text, 0);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Doubling backslashes keeps a literal backslash followed by "n" apart from an escaped line
    // end.
    if (text[i] == '\\') {
      out += "\\\\";
    } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\\n";
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string EncodeIniValue(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r' || c == '\n') {
      out += "\\n";
      // Two different break characters in a row count as one break, two equal ones as two: CR LF
      // gives one escape, LF LF gives two.
      const char pair = c == '\r' ? '\n' : '\r';
      if (i + 1 < text.size() && text[i + 1] == pair) ++i;
    } else if (c >= 32) {
      out += char(c);
    }
  }
  return out;
}

}  // namespace showwriter
