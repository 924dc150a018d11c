#pragma once
// The release notes of the application: what comes next, and per released
// version its items, each titled in several languages. Decoded from a JSON
// document; nothing in the application loads or shows one yet.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Core {

// Language key to text, in document order (the order makes item ids stable).
using LocalizedTexts = std::vector<std::pair<std::string, std::string>>;

struct ChangelogItem {
    std::string type;
    LocalizedTexts title;
    std::optional<std::vector<std::string>> issues;
    std::optional<bool> highlight;

    // The type, "-", then every title text joined in document order.
    std::string id() const;
};

struct ChangelogVersion {
    std::string version;
    std::vector<ChangelogItem> items;

    // The highlighted items; without any, the first six items.
    std::vector<ChangelogItem> highlights() const;
};

struct Changelog {
    LocalizedTexts comingNext;
    std::vector<ChangelogVersion> versions;

    // Throws DecodingError for a document that is not JSON, lacks a required
    // key or holds a value of the wrong type. Unknown keys are ignored.
    static Changelog decode(std::string_view document);

    // The versions not newer than `upTo`, newest first (all of them when
    // `upTo` is a pre-release: it contains "dev", "snapshot" or "beta").
    std::vector<ChangelogVersion> versionsUpTo(std::string_view upTo) const;
};

// Numeric string order, without locale: runs of ASCII digits compare by value,
// every other character by its code. Negative, zero or positive.
int compareNumerically(std::string_view a, std::string_view b);

}  // namespace Core
