// UTF-8 validation following the Unicode definition of well-formed sequences (no overlongs, no surrogates,
// nothing above U+10FFFF).
#include "pdf/unicode_text.h"

#include <cstdint>
#include <cstring>

namespace quorvel::pdf {
namespace {

// Length of the well-formed sequence starting at `i`, or the length of its maximal invalid subpart
// (at least 1) negated.
int sequenceLength(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  int need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -k;
    const std::uint8_t b = byte(i + k);
    const std::uint8_t low = k == 1 ? lo : 0x80;
    const std::uint8_t high = k == 1 ? hi : 0xBF;
    if (b < low || b > high) return -k;
  }
  return need + 1;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = sequenceLength(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string toUtf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = sequenceLength(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

namespace {

// U+10FC00 + byte, in Supplementary Private Use Area-B: F4 8F B0..B3 80..BF.
void appendEscapedByte(std::string& out, std::uint8_t byte) {
  out.push_back(static_cast<char>(0xF4));
  out.push_back(static_cast<char>(0x8F));
  out.push_back(static_cast<char>(0xB0 + (byte >> 6)));
  out.push_back(static_cast<char>(0x80 + (byte & 0x3F)));
}

bool isEscape(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return false;
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
  return b(0) == 0xF4 && b(1) == 0x8F && b(2) >= 0xB0 && b(2) <= 0xB3 && b(3) >= 0x80 && b(3) <= 0xBF;
}

}  // namespace

std::string pathText(std::string_view osPath) {
  std::string out;
  out.reserve(osPath.size());
  for (std::size_t i = 0; i < osPath.size();) {
    const int n = sequenceLength(osPath, i);
    if (n > 0 && !isEscape(osPath, i)) {
      out.append(osPath.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
      continue;
    }
    // An invalid sequence, or a name that already holds an escape code point: byte by byte, so that
    // osPath() gives back exactly these bytes.
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : static_cast<std::size_t>(-n);
    for (std::size_t k = 0; k < count; ++k) appendEscapedByte(out, static_cast<std::uint8_t>(osPath[i + k]));
    i += count;
  }
  return out;
}

std::string osPath(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (isEscape(text, i)) {
      const auto third = static_cast<std::uint8_t>(text[i + 2]);
      const auto fourth = static_cast<std::uint8_t>(text[i + 3]);
      out.push_back(static_cast<char>(((third - 0xB0) << 6) | (fourth - 0x80)));
      i += 4;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

bool hasPdfExtension(std::string_view name) {
  if (name == "." || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  // "pdf" is ASCII, so three characters equal to it ignoring ASCII case are exactly three such bytes.
  if (extension.size() != 3) return false;
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(extension[0]) == 'p' && lower(extension[1]) == 'd' && lower(extension[2]) == 'f';
}

std::string describeOsError(int errorNumber) {
  char buffer[256];
  // The GNU strerror_r returns the message, which may or may not live in `buffer`.
  const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(errorNumber) + ")";
}

}  // namespace quorvel::pdf
