/*
 * Builds a case-insensitive ICU pattern from the archive's file name, lists the archive's folder,
 * sorts the names and returns the first one that matches whole. The name is quoted before it
 * enters the pattern, so its dots and brackets match only themselves.
 */
#include "SevenZipKit/Volumes.h"

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <vector>

namespace SevenZipKit {

namespace {

icu::UnicodeString unicode(const std::string& text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Every ASCII character other than a letter or digit is quoted; a backslash
// before such a character always stands for the character itself.
std::string escapedForPattern(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        bool plain = c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!plain) out.push_back('\\');
        out.push_back(static_cast<char>(c));
    }
    return out;
}

}  // namespace

std::optional<std::filesystem::path> existingVolume(const std::filesystem::path& archive) {
    const auto folder = archive.parent_path();
    const auto name = archive.filename().string();
    if (name.empty()) return std::nullopt;

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        unicode("^" + escapedForPattern(name) + "\\.[0-9]{3,}$"), UREGEX_CASE_INSENSITIVE, status));
    if (U_FAILURE(status)) return std::nullopt;

    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // A directory is listed in no defined order; sorting makes ".001" win over ".002" on each
    // call.
    std::sort(names.begin(), names.end());

    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
    if (U_FAILURE(status)) return std::nullopt;
    for (const auto& candidate : names) {
        auto text = unicode(candidate);
        // The matcher refers to `text` without copying it, so `text` must live until matches() is
        // done.
        matcher->reset(text);
        // ICU calls return at once when handed a failed status, so one bad name would otherwise
        // end the matching of all later ones.
        status = U_ZERO_ERROR;
        if (matcher->matches(status) && U_SUCCESS(status)) return folder / candidate;
    }
    return std::nullopt;
}

}  // namespace SevenZipKit
