// Turns the body of a call into its argument object, with the limits every shell applies before anything
// runs: a size limit (shells check it from the declared length before reading, and while reading) and a
// nesting limit checked on the text itself, so a hostile body is refused before any value is built.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "bridge/args.h"

namespace quorvel::bridge {

// No argument object comes near this: the largest are analysis requests of about 1 MiB.
inline constexpr std::size_t kMaxCallBodyBytes = 16 * 1024 * 1024;
// Arguments are a few levels deep; free-form values (settings, analysis answers) stay far below this.
inline constexpr std::size_t kMaxJsonDepth = 64;

// "invalid args for command `<name>`: body larger than 16 MiB": the one text for an oversized body.
std::string bodyTooLargeMessage(std::string_view command);

// The argument object of a call: the empty object for an empty body, else the parsed JSON. Throws
// ArgumentError with "invalid args for command `<name>`: " and what is wrong (too large, nested deeper than
// kMaxJsonDepth, not JSON). Never recurses over the value, so any input is safe to give it.
nlohmann::json parseCallBody(std::string_view command, std::string_view body);

// The deepest nesting of arrays and objects in a JSON text, counted up to `limit` + 1 (strings are
// skipped, escapes included); a malformed text gives whatever depth its brackets reach.
std::size_t jsonNestingDepth(std::string_view text, std::size_t limit);

}  // namespace quorvel::bridge
