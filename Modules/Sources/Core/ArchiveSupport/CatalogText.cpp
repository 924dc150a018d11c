#include "Core/ArchiveSupport/CatalogText.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "lk/Logger.h"

namespace Core::CatalogText {

static const lk::Logger log("app.Zolvane", "archive");

namespace {

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Each pattern compiled once for the process, shared by every thread (a
// compiled pattern is immutable; each use makes its own matcher): detection
// tries the catalog's split patterns on every name it looks at, and compiling
// them again each time was most of its cost. A pattern that does not compile
// is kept as null and logged once.
const icu::RegexPattern* compiled(const std::string& pattern) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::unique_ptr<icu::RegexPattern>> patterns;
    std::lock_guard lock(mutex);
    auto [entry, added] = patterns.try_emplace(pattern);
    if (added) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where;
        entry->second.reset(icu::RegexPattern::compile(unicode(pattern), UREGEX_CASE_INSENSITIVE, where, status));
        if (U_FAILURE(status)) {
            entry->second.reset();
            log.error("A catalog name pattern is not a valid regular expression",
                      {{"pattern", pattern}, {"error", u_errorName(status)}});
        }
    }
    return entry->second.get();
}

std::unique_ptr<icu::RegexMatcher> matcherFor(const std::string& pattern, const icu::UnicodeString& text) {
    const icu::RegexPattern* compiledPattern = compiled(pattern);
    if (!compiledPattern) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiledPattern->matcher(text, status));
    if (U_FAILURE(status)) return nullptr;
    return matcher;
}

std::size_t extensionDot(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::string_view::npos;
    return dot;
}

}  // namespace

std::string lowercased(std::string_view text) {
    auto u = unicode(text);
    u.toLower(icu::Locale::getRoot());
    return utf8(u);
}

bool containsMatch(const std::string& pattern, const std::string& text) {
    // The matcher keeps a reference to its input, which must outlive it.
    const auto input = unicode(text);
    auto matcher = matcherFor(pattern, input);
    if (!matcher) return false;
    UErrorCode status = U_ZERO_ERROR;
    bool found = matcher->find(0, status);
    return U_SUCCESS(status) && found;
}

std::optional<std::string> replacingMatches(const std::string& pattern, const std::string& text,
                                            const std::string& replacement) {
    const auto input = unicode(text);
    auto matcher = matcherFor(pattern, input);
    if (!matcher) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    auto result = matcher->replaceAll(unicode(replacement), status);
    if (U_FAILURE(status)) {
        log.error("A catalog name template cannot be applied",
                  {{"pattern", pattern}, {"replacement", replacement}, {"error", u_errorName(status)}});
        return std::nullopt;
    }
    return utf8(result);
}

std::string pathExtension(std::string_view name) {
    auto dot = extensionDot(name);
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

std::string deletingPathExtension(std::string_view name) {
    auto dot = extensionDot(name);
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

}  // namespace Core::CatalogText
