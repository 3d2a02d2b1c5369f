// Primitives of the binary form: little-endian, unaligned, length-prefixed strings.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

class TSettingsWriter {
 public:
  std::string buf;

  void Int32(int32_t v) { Raw(&v, 4); }
  void Int64(int64_t v) { Raw(&v, 8); }
  void Byte(uint8_t v) { buf.push_back(char(v)); }
  void AStr(std::string_view s) {
    Int32(int32_t(s.size()));
    buf.append(s);
  }
  void UStr(std::wstring_view s) {
    Int32(int32_t(s.size() * 2));
    Raw(s.data(), s.size() * 2);
  }
  // An A-string whose bytes are written after it is opened: the count is filled in on End.
  size_t Begin() {
    Int32(0);
    return buf.size();
  }
  void End(size_t start) {
    int32_t n = int32_t(buf.size() - start);
    std::memcpy(&buf[start - 4], &n, 4);
  }

 private:
  void Raw(const void* p, size_t n) { buf.append(static_cast<const char*>(p), n); }
};

static_assert(sizeof(wchar_t) == 2, "U-strings are UTF-16");

// Reads fields from the front of a record; every read checks the bytes left first.
class TSettingsReader {
 public:
  explicit TSettingsReader(std::string_view data) : p_(data.data()), n_(data.size()) {}

  size_t Left() const { return n_; }
  bool Empty() const { return n_ == 0; }
  bool Int32(int32_t& v) { return Raw(&v, 4); }
  bool Int64(int64_t& v) { return Raw(&v, 8); }
  bool Byte(uint8_t& v) { return Raw(&v, 1); }
  bool Bool(bool& v) {
    uint8_t b;
    if (!Byte(b)) return false;
    v = b != 0;
    return true;
  }
  bool AStr(std::string_view& s) {
    int32_t n;
    if (!Int32(n)) return false;
    if (n <= 0) {
      s = {};
      return true;
    }
    if (size_t(n) > n_) return false;
    s = std::string_view(p_, size_t(n));
    Skip(size_t(n));
    return true;
  }
  bool AStr(std::string& s) {
    std::string_view v;
    if (!AStr(v)) return false;
    s.assign(v);
    return true;
  }
  // An odd byte count loses its last byte from the text but consumes it.
  bool UStr(std::wstring& s) {
    int32_t n;
    if (!Int32(n)) return false;
    if (n <= 0) {
      s.clear();
      return true;
    }
    if (size_t(n) > n_) return false;
    s.resize(size_t(n) / 2);
    if (!s.empty()) std::memcpy(&s[0], p_, s.size() * 2);
    Skip(size_t(n));
    return true;
  }

 private:
  bool Raw(void* v, size_t k) {
    if (n_ < k) return false;
    std::memcpy(v, p_, k);
    Skip(k);
    return true;
  }
  void Skip(size_t k) {
    p_ += k;
    n_ -= k;
  }
  const char* p_;
  size_t n_;
};
