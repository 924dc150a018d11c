/*
 * Turns a JSON changelog into plain structs and picks which versions and items to present.
 * Decoding goes top down, from the document through versions to items, and each step hands its
 * dotted path on, so a mismatch deep inside reports where it sits. The first bad value ends
 * decoding with an exception, so no partly filled changelog is returned. Selecting and sorting
 * versions rest on the same comparison, which reads digit runs in place without converting them to
 * integers.
 */
#include "Core/Changelog.h"

#include "Core/DecodingError.h"
#include "Core/JsonDecoding.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace Core {

namespace {

// Ordered, so that titles keep the order the document gives them.
using json = nlohmann::ordered_json;
using Kind = DecodingError::Kind;
using JsonDecoding::indexPath;
using JsonDecoding::keyPath;
using JsonDecoding::optional;
using JsonDecoding::required;

[[noreturn]] void mismatch(const std::string& path, std::string_view expected, const json& found) {
    throw DecodingError(
        Kind::typeMismatch, path,
        "Expected " + std::string(expected) + " but found " + std::string(found.type_name()) + " instead.");
}

// Hands back its own argument, so a check can wrap a value in place; the reference is valid only
// while the parsed document lives.
const json& object(const json& v, const std::string& path) {
    if (!v.is_object()) mismatch(path, "an object", v);
    return v;
}

const json& array(const json& v, const std::string& path) {
    if (!v.is_array()) mismatch(path, "an array", v);
    return v;
}

std::string string(const json& v, const std::string& path) {
    if (!v.is_string()) mismatch(path, "a string", v);
    return v.get<std::string>();
}

LocalizedTexts texts(const json& v, const std::string& path) {
    LocalizedTexts out;
    for (const auto& [language, text] : object(v, path).items())
        out.emplace_back(language, string(text, keyPath(path, language)));
    return out;
}

ChangelogItem decodeItem(const json& v, const std::string& path) {
    object(v, path);
    ChangelogItem item;
    item.type = string(required(v, path, "type"), keyPath(path, "type"));
    item.title = texts(required(v, path, "title"), keyPath(path, "title"));
    if (const json* issues = optional(v, "issues")) {
        const std::string at = keyPath(path, "issues");
        std::vector<std::string> list;
        // The type check sits in the loop condition, so it runs before the first element is read.
        for (std::size_t i = 0; i < array(*issues, at).size(); ++i)
            list.push_back(string((*issues)[i], indexPath(at, i)));
        // An empty array still sets the field, which keeps it distinct from an item without
        // issues.
        item.issues = std::move(list);
    }
    if (const json* highlight = optional(v, "highlight")) {
        if (!highlight->is_boolean()) mismatch(keyPath(path, "highlight"), "a boolean", *highlight);
        item.highlight = highlight->get<bool>();
    }
    return item;
}

ChangelogVersion decodeVersion(const json& v, const std::string& path) {
    object(v, path);
    ChangelogVersion version;
    version.version = string(required(v, path, "version"), keyPath(path, "version"));
    const std::string at = keyPath(path, "items");
    const json& items = array(required(v, path, "items"), at);
    for (std::size_t i = 0; i < items.size(); ++i) version.items.push_back(decodeItem(items[i], indexPath(at, i)));
    return version;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string ChangelogItem::id() const {
    std::string id = type + "-";
    // Language keys are left out and texts run together: type "fix" with titles "A" and "B" gives
    // "fix-AB".
    for (const auto& [language, text] : title) id += text;
    return id;
}

std::vector<ChangelogItem> ChangelogVersion::highlights() const {
    std::vector<ChangelogItem> marked;
    std::copy_if(items.begin(), items.end(), std::back_inserter(marked),
                 [](const ChangelogItem& item) { return item.highlight.value_or(false); });
    // Marked items are returned without the limit of six, which applies only to the fallback.
    if (!marked.empty()) return marked;
    // Capped by the list's size, since an iterator past the end would be undefined: four items
    // give four, nine give six.
    const std::size_t count = items.size() > 6 ? 6 : items.size();
    return {items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count)};
}

Changelog Changelog::decode(std::string_view document) {
    json root;
    try {
        root = json::parse(document);
    } catch (const json::exception& e) {
        throw DecodingError(Kind::dataCorrupted, {}, std::string("The given data was not valid JSON. ") + e.what());
    }
    object(root, {});
    Changelog changelog;
    changelog.comingNext = texts(required(root, {}, "comingNext"), "comingNext");
    const json& versions = array(required(root, {}, "versions"), "versions");
    for (std::size_t i = 0; i < versions.size(); ++i)
        changelog.versions.push_back(decodeVersion(versions[i], indexPath("versions", i)));
    return changelog;
}

std::vector<ChangelogVersion> Changelog::versionsUpTo(std::string_view upTo) const {
    // Matches anywhere in the text and by exact case; "2.0-beta1" lets even 3.0 through.
    const bool preRelease = upTo.find("dev") != std::string_view::npos ||
                            upTo.find("snapshot") != std::string_view::npos ||
                            upTo.find("beta") != std::string_view::npos;
    std::vector<ChangelogVersion> kept;
    std::copy_if(versions.begin(), versions.end(), std::back_inserter(kept),
                 [&](const ChangelogVersion& v) { return preRelease || compareNumerically(v.version, upTo) <= 0; });
    // Stable, so versions that compare equal, such as "1.0" and "1.00", keep their document order.
    std::stable_sort(kept.begin(), kept.end(), [](const ChangelogVersion& a, const ChangelogVersion& b) {
        return compareNumerically(a.version, b.version) > 0;
    });
    return kept;
}

// For "1.10" and "1.9" the first run and the dot match, then "10" has more digits than "9", so the
// result is 1.
int compareNumerically(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // By value, whatever the length: leading zeros are skipped and a
            // longer run of significant digits is the greater number.
            std::size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            std::string_view x = a.substr(i, ei - i), y = b.substr(j, ej - j);
            // A run of zeros alone finds npos; the cap then empties the view, making "0" equal to
            // "00".
            x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
            y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            // Lengths are equal here, so character order is also numeric order.
            if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        // Unsigned, so that bytes above 127 sort after ASCII whether or not char is signed.
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // With one text used up, the longer ranks higher: "1.2.0" comes after "1.2".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace Core
