/*
 * Turns an absolute http or https address into one fixed spelling, tells whether such an address
 * points at this machine, and percent-encodes single query values. normalizeHttpUrl cuts the text
 * into scheme, authority, path, query and fragment, sends the pieces through the host, path and
 * encoding helpers and joins them again; a refusal leaves it as a UrlError. isLoopbackHttpUrl runs
 * the same normalisation first and reads the host out of its result, so a change to the output
 * format reaches it too. No state is kept between calls.
 */
#include "app/cloud/url.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace quorvel::cloud {
namespace {

const char* const kInvalidUrl = "Invalid URL";
const char* const kWrongScheme = "Cloud API URL must use http or https.";

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

void appendPercent(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

// Encodes controls, space, non-ASCII bytes and the extra characters of one URL component.
std::string encodeComponent(std::string_view text, std::string_view extra) {
  // "%" is not tested for, so escapes already in the text survive: "a b%20c" becomes "a%20b%20c".
  // Adding "%" to `extra` would turn them into "%2520".
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || extra.find(c) != std::string_view::npos) {
      appendPercent(out, byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Resolves "." and ".." segments of an absolute path (leading "/" included).
std::string normalizePath(std::string_view path) {
  if (path.empty()) return "/";
  // The segments work as a stack that ".." pops; at the root there is nothing to pop and it is
  // dropped. A final "." or ".." leaves an empty segment behind, which keeps the closing slash:
  // "/a/b/.." gives "/a/", while "/a/../b" gives "/b".
  std::vector<std::string_view> segments;
  std::size_t at = 1;  // skip the leading "/"
  while (true) {
    const std::size_t slash = path.find('/', at);
    const std::string_view segment =
        path.substr(at, slash == std::string_view::npos ? path.npos : slash - at);
    const bool last = slash == std::string_view::npos;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (segment == ".") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    at = slash + 1;
  }
  std::string out;
  for (const auto& segment : segments) {
    out.push_back('/');
    out.append(segment);
  }
  return out.empty() ? "/" : out;
}

std::string normalizeHost(std::string_view host) {
  if (host.empty()) throw UrlError(kInvalidUrl);
  if (host.front() == '[') {
    if (host.back() != ']' || host.size() < 3) throw UrlError(kInvalidUrl);
    for (const char c : host.substr(1, host.size() - 2)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') throw UrlError(kInvalidUrl);
    }
    return lower(host);
  }
  static constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
  for (const char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    // Non-ASCII host names would need IDNA; a build setting never needs one, so they are refused.
    if (byte <= 0x20 || byte >= 0x7F || kForbidden.find(c) != std::string_view::npos) {
      throw UrlError(kInvalidUrl);
    }
  }
  return lower(host);
}

// 127.a.b.c written as four decimal parts ("127.evil.example" is a name, not this machine).
bool isLoopbackIpv4(std::string_view host) {
  // Counts the parts while cutting them off the front, so "127.1" fails with two parts and
  // "127.0.0.1." on its closing dot. The length test stands before std::stoi and keeps the number
  // within its range.
  int parts = 0;
  while (!host.empty()) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), isDigit) ||
        std::stoi(std::string(part)) > 255 || (parts == 0 && part != "127")) {
      return false;
    }
    ++parts;
    host = dot == std::string_view::npos ? std::string_view() : host.substr(dot + 1);
    if (dot != std::string_view::npos && host.empty()) return false;
  }
  return parts == 4;
}

}  // namespace

std::string normalizeHttpUrl(std::string_view text) {
  const std::size_t colon = text.find(':');
  // "example.com" has no colon and stops here, whereas "localhost:3000" reads as the scheme
  // "localhost" and gets the scheme message further down.
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) throw UrlError(kInvalidUrl);
  for (const char c : text.substr(0, colon)) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') throw UrlError(kInvalidUrl);
  }
  const std::string scheme = lower(text.substr(0, colon));
  if (scheme != "http" && scheme != "https") throw UrlError(kWrongScheme);

  // Split off fragment and query first; backslashes count as slashes before them, as in the web's parser.
  std::string_view rest = text.substr(colon + 1);
  std::string_view fragment;
  std::string_view query;
  bool hasFragment = false;
  bool hasQuery = false;
  // The fragment goes first because a "?" behind "#" belongs to it: "/a#b?c" has the fragment
  // "b?c" and no query.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    hasFragment = true;
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
    hasQuery = true;
  }
  std::string hierarchy(rest);
  std::replace(hierarchy.begin(), hierarchy.end(), '\\', '/');
  const std::size_t authorityStart = hierarchy.find_first_not_of('/');
  if (authorityStart == std::string::npos) throw UrlError(kInvalidUrl);
  const std::size_t authorityEnd = hierarchy.find('/', authorityStart);
  const std::string authority = hierarchy.substr(authorityStart, authorityEnd - authorityStart);
  const std::string path = authorityEnd == std::string::npos ? std::string() : hierarchy.substr(authorityEnd);

  std::string userinfo;
  std::string hostPort = authority;
  // The last "@" ends the user information, so earlier ones are part of it and come out as "%40".
  if (const auto at = authority.rfind('@'); at != std::string::npos) {
    userinfo = encodeComponent(authority.substr(0, at), "\"#<>?`{}/@[\\]^|;=");
    hostPort = authority.substr(at + 1);
  }

  std::string host = hostPort;
  std::string port;
  const std::size_t portColon = hostPort.rfind(':');
  const std::size_t bracket = hostPort.rfind(']');
  // A colon inside brackets belongs to an IPv6 address: in "[::1]:8080" the last colon lies behind
  // "]" and starts the port, in "[::1]" it does not.
  if (portColon != std::string::npos && (bracket == std::string::npos || portColon > bracket)) {
    host = hostPort.substr(0, portColon);
    port = hostPort.substr(portColon + 1);
  }
  host = normalizeHost(host);
  if (!port.empty()) {
    // Five digits at most keep std::stol in range. Going through a number also drops leading
    // zeros, so "08080" becomes "8080".
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit)) throw UrlError(kInvalidUrl);
    const long number = std::stol(port);
    if (number > 65535) throw UrlError(kInvalidUrl);
    const bool defaultPort = (scheme == "http" && number == 80) || (scheme == "https" && number == 443);
    port = defaultPort ? std::string() : std::to_string(number);
  }

  std::string out = scheme + "://";
  if (!userinfo.empty()) out += userinfo + "@";
  out += host;
  if (!port.empty()) out += ":" + port;
  out += normalizePath(encodeComponent(path, "\"<>`{}"));
  if (hasQuery) out += "?" + encodeComponent(query, "\"#<>'");
  if (hasFragment) out += "#" + encodeComponent(fragment, "\"<>`");
  return out;
}

bool isLoopbackHttpUrl(std::string_view text) {
  std::string normalized;
  try {
    normalized = normalizeHttpUrl(text);
  } catch (const UrlError&) {
    return false;
  }
  const std::size_t hostStart = normalized.find("://") + 3;
  std::string_view authority = std::string_view(normalized).substr(hostStart);
  authority = authority.substr(0, authority.find('/'));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "localhost" || host == "[::1]" || isLoopbackIpv4(host);
}

std::string encodeUriComponent(std::string_view text) {
  // Works byte by byte, so a two-byte UTF-8 character gives two escapes. "%" is encoded too; pass
  // the raw value, since encoding twice changes it.
  static constexpr std::string_view kUnreserved = "-_.!~*'()";
  std::string out;
  for (const char c : text) {
    if (isAlpha(c) || isDigit(c) || kUnreserved.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      appendPercent(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace quorvel::cloud
