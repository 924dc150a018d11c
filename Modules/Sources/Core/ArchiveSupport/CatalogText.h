#pragma once
// Text rules shared by the archive-support services: the catalog's name
// patterns (ICU regular expressions, matched ignoring letter case), lower-casing
// of file names, and the extension of a file name.
#include <optional>
#include <string>
#include <string_view>

namespace Core::CatalogText {

// Lower-cased with the root locale's rules.
std::string lowercased(std::string_view text);

// Whether `pattern` matches anywhere in `text`, ignoring letter case. A pattern
// that does not compile matches nothing (and is logged).
bool containsMatch(const std::string& pattern, const std::string& text);

// Every match of `pattern` in `text` (ignoring letter case) replaced by the
// template `replacement` ($0, $1, ... name the match and its groups). Absent
// when the pattern or the template is unusable.
std::optional<std::string> replacingMatches(const std::string& pattern, const std::string& text,
                                            const std::string& replacement);

// The text after the last dot of a file name; empty when there is no dot, when
// that dot is the name's first character or when the name ends with it
// (".bashrc" and "a." have none).
std::string pathExtension(std::string_view name);
// The name without its extension and the dot before it; the name itself when
// it has no extension.
std::string deletingPathExtension(std::string_view name);

}  // namespace Core::CatalogText
