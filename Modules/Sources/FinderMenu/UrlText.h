#pragma once
// Percent-encoding and query splitting of app URLs, written by hand because the
// host (the action) must keep its letter case and the two encoding layers must
// be exact.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace FinderMenu::UrlText {

bool isValidUtf8(std::string_view bytes);
// ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool isScheme(std::string_view text);

// Characters allowed in a query, less "," (so a bare comma separates paths).
bool pathPieceAllowed(unsigned char c);
// Characters allowed in a query, less "&" (so a value never ends an item early).
bool queryValueAllowed(unsigned char c);

// Every byte outside `allowed` becomes "%" and two upper-case hex digits.
std::string percentEncode(std::string_view bytes, bool (*allowed)(unsigned char));
// Nothing when an escape is malformed or the result is not UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

struct QueryItems {
    // Name and value, both decoded; an item without "=" has no value.
    std::vector<std::pair<std::string, std::optional<std::string>>> items;
    // The value of the first item with that name.
    std::optional<std::string> value(std::string_view name) const;
};

// The query items of what follows the host ("/path?query#fragment"). Characters
// that cannot appear in a URL, or a malformed escape anywhere, mean the URL has
// no components and so no items.
QueryItems queryItems(std::string_view afterHost);

}  // namespace FinderMenu::UrlText
