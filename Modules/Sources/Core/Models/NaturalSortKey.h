#pragma once
// Keys that let names be ordered and searched as people expect, made once per
// name and then compared as plain bytes.
//
// The order is case-insensitive with digit runs by value ("file2" before
// "file10"), by ICU collation in the user's locale, or the root locale when
// the process runs under C/POSIX: the C locale has no numeric ordering, and
// an explicit locale keeps the order the same on every machine. Safe to call
// from any thread (each thread has its own collator).
#include <string>
#include <string_view>

namespace Core {

// The collation key of a UTF-8 text: a before b in natural order exactly when
// naturalSortKey(a) < naturalSortKey(b) as byte strings.
std::string naturalSortKey(std::string_view utf8);

// The form in which names are searched: case-folded and NFC-normalised, so a
// name stored decomposed ("cafe" + U+0301) and one typed precomposed match.
// One text contains another exactly when the folded forms do, byte for byte.
std::string searchFolded(std::string_view utf8);

}  // namespace Core
