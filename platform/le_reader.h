// Bounded reads shared by the shortcut, entry and icon parsers: a file's first bytes up to a
// limit, and little-endian values over a byte range where every read checks what is left
// first, so a lying length field ends the parse instead of the range. One reader belongs to one
// thread; the functions are stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelt::platform {

class LeReader {
 public:
  LeReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t left() const { return size_ - pos_; }
  const uint8_t* here() const { return data_ + pos_; }

  bool Skip(size_t n) {
    if (n > left()) return false;
    pos_ += n;
    return true;
  }
  bool Seek(size_t pos) {
    if (pos > size_) return false;
    pos_ = pos;
    return true;
  }
  bool U8(uint8_t* v) {
    if (left() < 1) return false;
    *v = data_[pos_++];
    return true;
  }
  bool U16(uint16_t* v) {
    if (left() < 2) return false;
    *v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t* v) {
    if (left() < 4) return false;
    *v = static_cast<uint32_t>(data_[pos_]) | (static_cast<uint32_t>(data_[pos_ + 1]) << 8) |
         (static_cast<uint32_t>(data_[pos_ + 2]) << 16) |
         (static_cast<uint32_t>(data_[pos_ + 3]) << 24);
    pos_ += 4;
    return true;
  }
  bool I32(int32_t* v) {
    uint32_t u = 0;
    if (!U32(&u)) return false;
    *v = static_cast<int32_t>(u);
    return true;
  }
  // A sub-range of `n` bytes at the current position, which then moves past it.
  bool Sub(size_t n, LeReader* out) {
    if (n > left()) return false;
    *out = LeReader(data_ + pos_, n);
    pos_ += n;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Up to `limit` + 1 bytes of the file at `path` into `bytes` (one more than the limit tells a
// file that is too large); false when it cannot be opened or read.
bool ReadFileHead(const std::string& path, size_t limit, std::string* bytes);

// `units` UTF-16LE code units; pairs become one character, lone surrogates U+FFFD.
inline std::wstring Utf16LeToWide(const uint8_t* data, size_t units) {
  std::wstring out;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = LoadLe16(data + 2 * i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      uint32_t low = LoadLe16(data + 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00)));
        ++i;
        continue;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

}  // namespace zelt::platform
