// Code points that stand for a unified CJK ideograph: the Kangxi radicals, the few supplementary radicals
// with a decomposition, and the compatibility ideographs.
#pragma once

namespace quorvel::db {

// The unified ideograph `c` stands for, or `c` itself.
char32_t unifiedIdeograph(char32_t c);

// Whether `c` is a radical that stands for an ideograph (the compatibility ideographs are Han already).
bool standsForIdeograph(char32_t c);

}  // namespace quorvel::db
