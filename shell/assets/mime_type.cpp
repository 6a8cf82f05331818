/*
 * Works out a MIME type in three steps, first match wins: leading bytes, then the path's
 * extension, then a look for an HTML opening, with a generic binary type as the last resort.
 * Content therefore outranks the name: PNG bytes stored as "logo.js" are served as image/png.
 */
#include "shell/assets/mime_type.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace quorvel::assets {
namespace {

struct Signature {
  // A pattern containing NUL bytes needs an explicit length. Built from a plain literal it would
  // end at the first NUL, and an empty pattern matches all content.
  std::string_view magic;
  std::string_view type;
};

// Binary formats that announce themselves in their first bytes.
constexpr std::array kSignatures{
    Signature{"\x89PNG\r\n\x1a\n", "image/png"},
    Signature{"\xff\xd8\xff", "image/jpeg"},
    Signature{"GIF87a", "image/gif"},
    Signature{"GIF89a", "image/gif"},
    Signature{"%PDF-", "application/pdf"},
    Signature{std::string_view("\0asm", 4), "application/wasm"},
    Signature{"wOF2", "font/woff2"},
    Signature{"wOFF", "font/woff"},
    Signature{std::string_view("\0\0\1\0", 4), "image/x-icon"},
};

// The size must equal the number of entries. A larger one would leave empty pairs at the end,
// which would match files without an extension and give them an empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kExtensions{{
    {"html", "text/html"},        {"htm", "text/html"},        {"js", "text/javascript"},
    {"mjs", "text/javascript"},   {"cjs", "text/javascript"},  {"css", "text/css"},
    {"json", "application/json"}, {"map", "application/json"}, {"txt", "text/plain"},
    {"svg", "image/svg+xml"},     {"png", "image/png"},        {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},       {"gif", "image/gif"},        {"webp", "image/webp"},
    {"ico", "image/x-icon"},      {"woff", "font/woff"},       {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},          {"otf", "font/otf"},         {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
}};

// The unsigned char parameter matters: std::tolower is undefined for negative values other than
// EOF, which bytes above 127 can be as plain char.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// "assets/app.min.js" gives "js". ".config" and "v1.2/readme" give nothing, since a leading dot
// does not count and dots in folders are cut off first.
std::string_view extensionOf(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view{} : name.substr(dot + 1);
}

bool looksLikeHtml(std::string_view content) {
  const auto start = content.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  // Fifteen characters are enough, as the longer prefix tested below has fourteen.
  const std::string head = lower(content.substr(start, 15));
  return head.starts_with("<!doctype html") || head.starts_with("<html");
}

std::string withCharset(std::string_view type) {
  const bool text = type.starts_with("text/") || type == "application/json" || type == "image/svg+xml";
  return text ? std::string(type) + "; charset=utf-8" : std::string(type);
}

}  // namespace

std::string mimeTypeFor(std::string_view path, std::string_view content) {
  for (const auto& signature : kSignatures) {
    if (content.starts_with(signature.magic)) return std::string(signature.type);
  }
  const std::string extension = lower(extensionOf(path));
  for (const auto& [known, type] : kExtensions) {
    if (extension == known) return withCharset(type);
  }
  if (looksLikeHtml(content)) return withCharset("text/html");
  return "application/octet-stream";
}

}  // namespace quorvel::assets
