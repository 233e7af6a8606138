// A small writer of the structured text format: sections, key lines, nested
// "object Name:Type" blocks, raw lines (comments) and blank lines, saved
// exactly as the format's own saver writes them (UTF-8 byte-order mark, CR LF
// after every line, two blanks of indentation per object level, no blanks
// around "="). Also the escaped one-line form of a whole document and of a
// single value.
//
// The test-show writer builds project texts and container indexes with it.
// It is deliberately separate from the player's structured-text reader, so
// that a fault in the reader is not cancelled out by the same fault here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace showwriter {

// One line or block of a structured text. Names and values are UTF-8 bytes
// and are written as they are: nothing is quoted or escaped.
class IniNode {
 public:
  enum class Kind { Key, Raw, Blank, Object, Section, Document };

  IniNode(Kind kind, std::string name, std::string value);

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  const std::string& value() const { return value_; }
  void set_value(std::string value);
  const std::vector<std::unique_ptr<IniNode>>& children() const { return children_; }
  std::vector<std::unique_ptr<IniNode>>& children() { return children_; }

  // Adds a key line after the other keys and before the first child object,
  // where the format's own saver puts new keys; duplicates are kept (the
  // reader takes the last). Answer this list, so that keys can be chained.
  IniNode& Add(std::string_view name, std::string_view value);
  IniNode& Add(std::string_view name, int64_t value);
  // Replaces the value of the last key of that name (ASCII case ignored) or
  // appends the key when there is none.
  IniNode& Set(std::string_view name, std::string_view value);
  IniNode& Set(std::string_view name, int64_t value);
  // Appends a raw line (a comment starts with ';') or a blank line.
  IniNode& Raw(std::string_view text);
  IniNode& Blank();
  // Appends a child object and answers it.
  IniNode& Object(std::string_view name, std::string_view type);

  // The last key or object of that name (ASCII case ignored); nullptr if none.
  IniNode* FindKey(std::string_view name);
  IniNode* FindObject(std::string_view name);

  std::unique_ptr<IniNode> Clone() const;
  // Writes the node as the format's saver does, at the given indentation.
  void Save(std::string& out, int indent) const;

 protected:
  IniNode& Append(std::unique_ptr<IniNode> node);

  Kind kind_;
  std::string name_;
  std::string value_;
  std::vector<std::unique_ptr<IniNode>> children_;
};

// A whole document: the lines before the first section, then the sections.
class IniText : public IniNode {
 public:
  IniText();
  IniText(const IniText& other);
  IniText& operator=(const IniText& other);
  IniText(IniText&&) = default;
  IniText& operator=(IniText&&) = default;

  // The section of that name (ASCII case ignored), appended when missing.
  IniNode& Section(std::string_view name);
  IniNode* FindSection(std::string_view name);

  // The text with its byte-order mark and CR LF line ends.
  std::string ToText(bool withBom = true) const;
  // The escaped one-line form: backslashes doubled, every line end written
  // as backslash and "n" (the last one included), no byte-order mark.
  std::string ToValueText() const;
};

// The escaped form of one value: a backslash becomes two, CR, LF, CR LF and
// LF CR become backslash "n", every other byte below 32 is dropped.
std::string EncodeIniValue(std::string_view text);

// True when two names are equal with ASCII letters compared in lower case.
bool SameText(std::string_view a, std::string_view b);

}  // namespace showwriter
