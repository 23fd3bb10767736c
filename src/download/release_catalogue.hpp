// The strict reader of the vendor catalogue's answer: a JSON array of release records, read from a
// stream so that the body is never held whole.
#pragma once

#include <iosfwd>

#include "common/result.hpp"
#include "download/java_release.hpp"

namespace kalmira {

// Reads the whole stream and gives the first release. Every element must be a complete record
// (the six keys exactly once with their types and ranges; extra members are skipped), and only
// JSON white space may follow the array. A `sha1` member is kept when it is a string of 40 hex
// digits and otherwise ignored. An empty array fails with "No releases found".
Result<JavaRelease> read_catalogue(std::istream& body);

// True for exactly 40 hex digits of either case.
bool is_sha1_hex(std::string_view text);

}  // namespace kalmira
