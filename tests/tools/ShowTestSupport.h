// Helpers of the show-writer tests: raw inflate through zlib, the trailer of
// a container read by hand, temporary folders and running make-show.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace showtest {

using Bytes = std::vector<uint8_t>;

struct Inflated {
  int rc = Z_OK;  // Z_STREAM_END when the data ended properly
  std::string text;
};

inline Inflated InflateRaw(std::span<const uint8_t> data) {
  Inflated out;
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return Inflated{Z_STREAM_ERROR, {}};
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  char buf[65536];
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    out.rc = inflate(&z, Z_NO_FLUSH);
    out.text.append(buf, sizeof buf - z.avail_out);
  } while (out.rc == Z_OK);
  inflateEnd(&z);
  return out;
}

inline int64_t ReadInt64(std::span<const uint8_t> data, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | data[at + size_t(i)];
  return int64_t(v);
}

inline std::string Tail(std::span<const uint8_t> data, size_t fromEnd, size_t count) {
  return std::string(reinterpret_cast<const char*>(data.data() + data.size() - fromEnd), count);
}

// The index text of a plain container (its last 4 bytes are the marker).
inline Inflated PlainIndex(std::span<const uint8_t> file) {
  const int64_t p = ReadInt64(file, file.size() - 12);
  return InflateRaw(file.subspan(size_t(p), file.size() - 12 - size_t(p)));
}

inline Bytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ToString(std::span<const uint8_t> data) {
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

// A fresh folder below the system's temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("showwriter-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace showtest
