// What a PDF says about itself: properties of its XMP packet, and whether a title it declares (XMP or info
// dictionary) looks like real metadata rather than a program's or a template's leftovers.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::library::metadata_detail {

// A title that says nothing about the paper: an office program's window title, a file name, a template's
// placeholder, or no words at all.
bool isJunkTitle(std::string_view raw, std::string_view filename);

// Values of a property: the rdf:li items of its container, or its plain text, or its attribute. Entities are
// decoded, white space tidied, empty values left out.
std::vector<std::string> xmpValues(const std::string& xmp, const std::string& property);

// The first value of the first of the properties that has one, or empty.
std::string firstValue(const std::string& xmp, std::initializer_list<const char*> properties);

}  // namespace quorvel::library::metadata_detail
