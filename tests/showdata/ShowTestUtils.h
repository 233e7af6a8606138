// Helpers of the show tests: temporary folders, text conversion, streams
// read whole and containers written to disk.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "foundation/streams/kvStream.h"
#include "foundation/strings/kvUTF8.h"
#include "tools/showwriter/swContainer.h"
#include "tools/showwriter/swShow.h"

namespace showtest {

inline String W(std::string_view s) {
  String r;
  Utf8ToWide(r, std::string(s));
  return r;
}

inline std::string U(const String& s) {
  std::string r;
  WideToUtf8(r, s);
  return r;
}

inline std::string ReadAll(TStream* s) {
  std::string out;
  if (!s) return out;
  uint8_t buf[4096];
  for (;;) {
    const int32_t n = s->Read(TWriteBuffer(buf, sizeof buf), 0, int32_t(sizeof buf));
    if (n <= 0) break;
    out.append(reinterpret_cast<const char*>(buf), size_t(n));
  }
  return out;
}

inline int64_t ReadInt64Le(std::span<const uint8_t> data, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | data[at + size_t(i)];
  return int64_t(v);
}

inline showwriter::Bytes B(std::string_view s) { return showwriter::Bytes(s.begin(), s.end()); }

// A fresh folder below the system's temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("show-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // Writes bytes to a file of the folder and answers its name.
  String Write(std::string_view name, std::span<const uint8_t> data) const {
    std::filesystem::create_directories((path_ / name).parent_path());
    showwriter::WriteFile(path_ / name, data);
    return W((path_ / name).string());
  }
  String Write(std::string_view name, std::string_view text) const { return Write(name, B(text)); }

 private:
  std::filesystem::path path_;
};

}  // namespace showtest
