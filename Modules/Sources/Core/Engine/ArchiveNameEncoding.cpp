#include "Core/Engine/ArchiveNameEncoding.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <set>

namespace Core {

namespace {

struct Info {
    std::string_view raw;
    const char* converter;
    std::string_view displayName;
};

// Converter names are ICU's; the Windows double-byte code pages are the
// supersets of Big5, Shift JIS and EUC-KR, and dosCyrillic is 866, not 855.
constexpr std::array<Info, ArchiveNameEncoding::count> infos = {{
    {"utf8", "UTF-8", "Unicode (UTF-8)"},
    {"gb18030", "gb18030", "Chinese Simplified (GB 18030)"},
    {"big5", "windows-950", "Chinese Traditional (Big5, code page 950)"},
    {"shiftJIS", "windows-932", "Japanese (Shift JIS, code page 932)"},
    {"korean", "windows-949", "Korean (code page 949)"},
    {"dosLatin", "ibm-850", "Western European (DOS, code page 850)"},
    {"windowsLatin", "windows-1252", "Western European (Windows, code page 1252)"},
    {"macRoman", "macintosh", "Western European (Mac Roman)"},
    {"dosCyrillic", "ibm-866", "Cyrillic (DOS, code page 866)"},
    {"windowsCyrillic", "windows-1251", "Cyrillic (Windows, code page 1251)"},
    {"dosCentralEuropean", "ibm-852", "Central European (DOS, code page 852)"},
    {"windowsCentralEuropean", "windows-1250", "Central European (Windows, code page 1250)"},
    {"dosGreek", "ibm-737", "Greek (DOS, code page 737)"},
    {"windowsGreek", "windows-1253", "Greek (Windows, code page 1253)"},
    {"dosTurkish", "ibm-857", "Turkish (DOS, code page 857)"},
    {"windowsTurkish", "windows-1254", "Turkish (Windows, code page 1254)"},
    {"dosHebrew", "ibm-862", "Hebrew (DOS, code page 862)"},
    {"windowsHebrew", "windows-1255", "Hebrew (Windows, code page 1255)"},
    {"windowsArabic", "windows-1256", "Arabic (Windows, code page 1256)"},
    {"thai", "windows-874", "Thai (code page 874)"},
    {"dosBaltic", "ibm-775", "Baltic (DOS, code page 775)"},
    {"windowsBaltic", "windows-1257", "Baltic (Windows, code page 1257)"},
}};

// The candidates of the statistical detection, in the order its answer is
// matched, with the names ICU's detector reports for them.
constexpr std::array<std::pair<ArchiveNameEncoding::Value, std::string_view>, 4> detectable = {{
    {ArchiveNameEncoding::gb18030, "GB18030"},
    {ArchiveNameEncoding::big5, "Big5"},
    {ArchiveNameEncoding::shiftJIS, "Shift_JIS"},
    {ArchiveNameEncoding::korean, "EUC-KR"},
}};

// One strict converter per encoding and thread, opened on first use.
class Converters {
public:
    ~Converters() {
        for (auto* c : open_) {
            if (c) ucnv_close(c);
        }
    }
    UConverter* get(ArchiveNameEncoding e) {
        auto& slot = open_[static_cast<std::size_t>(e)];
        if (!slot) {
            UErrorCode status = U_ZERO_ERROR;
            slot = ucnv_open(infos[static_cast<std::size_t>(e)].converter, &status);
            if (U_FAILURE(status)) {
                slot = nullptr;
                return nullptr;
            }
            // Fail on undefined or malformed bytes instead of substituting.
            ucnv_setToUCallBack(slot, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        }
        return slot;
    }

private:
    std::array<UConverter*, ArchiveNameEncoding::count> open_{};
};

std::optional<icu::UnicodeString> decodeUTF16(ArchiveNameEncoding e, std::string_view bytes) {
    thread_local Converters converters;
    UConverter* converter = converters.get(e);
    if (!converter) return std::nullopt;
    if (bytes.empty()) return icu::UnicodeString();
    icu::UnicodeString text;
    // At most two UTF-16 units per byte in every supported code page.
    const int32_t capacity = static_cast<int32_t>(bytes.size()) * 2 + 1;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = ucnv_toUChars(converter, text.getBuffer(capacity), capacity, bytes.data(),
                                   static_cast<int32_t>(bytes.size()), &status);
    text.releaseBuffer(U_SUCCESS(status) ? length : 0);
    if (U_FAILURE(status)) return std::nullopt;
    return text;
}

std::u32string scalars(const icu::UnicodeString& text) {
    std::u32string out;
    out.reserve(static_cast<std::size_t>(text.length()));
    for (int32_t i = 0; i < text.length();) {
        UChar32 c = text.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return out;
}

bool isEastAsian(const icu::UnicodeString& text) {
    for (int32_t i = 0; i < text.length();) {
        UChar32 c = text.char32At(i);
        if (c > 0x2FFF) return true;
        i += U16_LENGTH(c);
    }
    return false;
}

bool has(char32_t c, UProperty property) { return u_hasBinaryProperty(static_cast<UChar32>(c), property); }

// Whether a name reads as words of one alphabet: letters of the alphabet among
// ASCII, with no lower-case letter running into an upper-case one and no letter
// touching the ASCII punctuation that legacy code pages reuse for letters.
bool reads(std::string_view name, ArchiveNameEncoding e, char32_t first, char32_t last, bool besideASCIILetters) {
    auto decoded = decodeUTF16(e, name);
    if (!decoded) return false;
    const std::u32string text = scalars(*decoded);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t s = text[i];
        if (s < 0x80) continue;
        if (s == 0x2116 || s == 0x00B0 || s == 0x00A7) continue;
        if (!has(s, UCHAR_ALPHABETIC) || s < first || s > last) return false;
        if (i + 1 == text.size()) continue;
        const char32_t n = text[i + 1];
        if (has(s, UCHAR_LOWERCASE) && has(n, UCHAR_UPPERCASE)) return false;
        switch (n) {
            case 0x40: case 0x5B: case 0x5C: case 0x5D: case 0x5E:
            case 0x60: case 0x7B: case 0x7C: case 0x7D: case 0x7E:
                return false;
            default:
                break;
        }
        if (!besideASCIILetters && n < 0x80 && has(n, UCHAR_ALPHABETIC)) return false;
    }
    return true;
}

bool readsAsLatin(std::string_view name, ArchiveNameEncoding western) {
    return reads(name, western, 0x0080, 0x024F, true);
}

bool readsAsCyrillic(std::string_view name) {
    return reads(name, ArchiveNameEncoding::dosCyrillic, 0x0400, 0x052F, false);
}

// Whether the non-ASCII bytes are all EUC-KR Hangul syllables, more than five
// of them in all.
bool holdsOnlyHangul(const std::vector<std::string>& names) {
    int syllables = 0;
    for (const auto& name : names) {
        const auto* b = reinterpret_cast<const unsigned char*>(name.data());
        for (std::size_t i = 0; i < name.size();) {
            if (b[i] < 0x80) {
                ++i;
                continue;
            }
            if (b[i] >= 0xB0 && b[i] <= 0xC8 && i + 1 < name.size() && b[i + 1] >= 0xA1 && b[i + 1] <= 0xFE) {
                ++syllables;
                i += 2;
                continue;
            }
            return false;
        }
    }
    return syllables >= 6;
}

int32_t graphemeCount(icu::BreakIterator& characters, const icu::UnicodeString& text) {
    characters.setText(text);
    int32_t count = 0;
    for (int32_t end = characters.next(); end != icu::BreakIterator::DONE; end = characters.next()) ++count;
    return count;
}

// The share of the East Asian characters of a reading that the word splitter
// groups into multi-character words (0 when it holds none): bytes read in the
// wrong double-byte code page give rare characters it leaves on their own.
double wordShare(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return 0;
    words->setText(text);
    int64_t total = 0;
    int64_t inWords = 0;
    int32_t start = words->first();
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE; start = end, end = words->next()) {
        icu::UnicodeString word(text, start, end - start);
        if (!isEastAsian(word)) continue;
        const int32_t count = graphemeCount(*characters, word);
        total += count;
        if (count >= 2) inWords += count;
    }
    return total == 0 ? 0 : static_cast<double>(inWords) / static_cast<double>(total);
}

// Whether the GB 18030 reading of the sample falls into multi-character words
// for at least half of its East Asian characters: Hangul bytes read as GB 18030
// give rare characters the word splitter leaves on their own.
bool readsAsChineseWords(std::string_view sample) {
    auto text = decodeUTF16(ArchiveNameEncoding::gb18030, sample);
    if (!text) return false;
    return !isEastAsian(*text) || 2 * wordShare(*text) >= 1;
}

// A reading with no error and no stand-in: no private-use character (what
// bytes of another code page's user-defined area decode to), no replacement
// character, no control character.
std::optional<icu::UnicodeString> cleanReading(ArchiveNameEncoding e, std::string_view bytes) {
    auto text = decodeUTF16(e, bytes);
    if (!text) return std::nullopt;
    for (int32_t i = 0; i < text->length();) {
        const UChar32 c = text->char32At(i);
        const int8_t type = u_charType(c);
        if (type == U_PRIVATE_USE_CHAR || type == U_CONTROL_CHAR || type == U_UNASSIGNED || c == 0xFFFD) {
            if (c != 0x0A) return std::nullopt;
        }
        i += U16_LENGTH(c);
    }
    return text;
}

// Below this confidence the detector has seen too little to tell the
// candidates apart (a few short names all score alike).
constexpr int32_t kSettledConfidence = 50;

ArchiveNameEncoding detectStatistically(const std::string& sample) {
    // The candidates in the detector's ranking, with its confidence.
    std::vector<std::pair<ArchiveNameEncoding, int32_t>> ranked;
    UErrorCode status = U_ZERO_ERROR;
    UCharsetDetector* detector = ucsdet_open(&status);
    if (U_SUCCESS(status)) {
        std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> guard(detector, &ucsdet_close);
        ucsdet_setText(detector, sample.data(), static_cast<int32_t>(sample.size()), &status);
        int32_t found = 0;
        const UCharsetMatch** matches = ucsdet_detectAll(detector, &found, &status);
        for (int32_t i = 0; U_SUCCESS(status) && i < found; ++i) {
            UErrorCode matchStatus = U_ZERO_ERROR;
            const char* name = ucsdet_getName(matches[i], &matchStatus);
            const int32_t confidence = ucsdet_getConfidence(matches[i], &matchStatus);
            if (U_FAILURE(matchStatus) || !name || confidence <= 0) continue;
            for (const auto& [encoding, detectorName] : detectable) {
                if (detectorName == name) ranked.emplace_back(encoding, confidence);
            }
        }
    }

    // A clear winner that reads every name wins.
    if (!ranked.empty()) {
        const auto [best, confidence] = ranked.front();
        const bool tied = ranked.size() > 1 && ranked[1].second >= confidence;
        if (!tied && confidence >= kSettledConfidence && cleanReading(best, sample)) return best;
    }
    // Otherwise the candidate that reads every name cleanly, in the
    // candidates' order; among several, the one whose reading falls into
    // words the most (bytes of one East Asian code page often decode in
    // another too, as rare characters standing alone).
    std::optional<ArchiveNameEncoding> chosen;
    double chosenShare = -1;
    for (const auto& [encoding, detectorName] : detectable) {
        auto reading = cleanReading(encoding, sample);
        if (!reading) continue;
        const double share = wordShare(*reading);
        if (share > chosenShare) {
            chosen = encoding;
            chosenShare = share;
        }
    }
    if (chosen) return *chosen;
    if (ranked.empty()) return ArchiveNameEncoding::gb18030;
    return ranked.front().first;
}

std::vector<std::string_view> split(std::string_view text, bool keepEmpty) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        const std::string_view piece = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (keepEmpty || !piece.empty()) pieces.push_back(piece);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return pieces;
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

struct Part {
    std::string bytes;
    std::string stored;
};

// Double-byte characters whose second byte is 0x5C were cut in two where the
// library turned backslashes into "/"; put them together again.
std::vector<Part> joinedAtSecondBytes(std::vector<Part> parts, ArchiveNameEncoding e) {
    std::vector<Part> out;
    for (std::size_t i = 0; i < parts.size();) {
        if (i + 1 == parts.size() || e.decodes(parts[i].bytes)) {
            out.push_back(std::move(parts[i]));
            ++i;
            continue;
        }
        Part candidate = parts[i];
        std::size_t taken = 0;
        for (std::size_t j = i + 1; j < parts.size(); ++j) {
            candidate.bytes += '\x5C';
            candidate.bytes += parts[j].bytes;
            candidate.stored += '\\';
            candidate.stored += parts[j].stored;
            if (e.decodes(candidate.bytes)) {
                taken = j;
                break;
            }
        }
        if (taken) {
            out.push_back(std::move(candidate));
            i = taken + 1;
        } else {
            out.push_back(std::move(parts[i]));
            ++i;
        }
    }
    return out;
}

std::optional<std::string> readPart(const Part& part, ArchiveNameEncoding e, ArchiveNameEncoding::ValidUTF8 validUTF8) {
    auto reading = decodeUTF16(e, part.bytes);
    if (!reading) return std::nullopt;
    auto asUTF8 = decodeUTF16(ArchiveNameEncoding::utf8, part.bytes);
    if (!asUTF8) return toUTF8(*reading);
    switch (validUTF8) {
        case ArchiveNameEncoding::ValidUTF8::unchecked:
            return toUTF8(*reading);
        case ArchiveNameEncoding::ValidUTF8::minority:
            if (isEastAsian(*asUTF8)) return std::nullopt;
            if (isEastAsian(*reading)) return toUTF8(*reading);
            return std::nullopt;
        case ArchiveNameEncoding::ValidUTF8::majority:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string_view ArchiveNameEncoding::rawValue() const { return infos[value_].raw; }

std::optional<ArchiveNameEncoding> ArchiveNameEncoding::fromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < count; ++i) {
        if (infos[i].raw == raw) return ArchiveNameEncoding(static_cast<Value>(i));
    }
    return std::nullopt;
}

const std::array<ArchiveNameEncoding, ArchiveNameEncoding::count>& ArchiveNameEncoding::allCases() {
    static constexpr std::array<ArchiveNameEncoding, count> cases = {{
        utf8, gb18030, big5, shiftJIS, korean, dosLatin, windowsLatin, macRoman, dosCyrillic, windowsCyrillic,
        dosCentralEuropean, windowsCentralEuropean, dosGreek, windowsGreek, dosTurkish, windowsTurkish, dosHebrew,
        windowsHebrew, windowsArabic, thai, dosBaltic, windowsBaltic,
    }};
    return cases;
}

const char* ArchiveNameEncoding::stringEncoding() const { return infos[value_].converter; }

std::string_view ArchiveNameEncoding::localizedName() const { return infos[value_].displayName; }

std::optional<std::string> ArchiveNameEncoding::decode(std::string_view bytes) const {
    auto text = decodeUTF16(*this, bytes);
    if (!text) return std::nullopt;
    return toUTF8(*text);
}

std::optional<ArchiveNameEncoding> ArchiveNameEncoding::of(const std::vector<std::string>& names,
                                                           std::optional<ArchiveNameEncoding> chosen,
                                                           ArchiveNameEncoding western) {
    if (names.empty()) return std::nullopt;
    if (chosen) return chosen;
    std::vector<std::string> legacy;
    for (const auto& name : names) {
        if (!decodeUTF16(utf8, name)) legacy.push_back(name);
    }
    if (legacy.empty()) return utf8;
    return detect(legacy, western);
}

ArchiveNameEncoding ArchiveNameEncoding::detect(const std::vector<std::string>& names, ArchiveNameEncoding western) {
    if (std::all_of(names.begin(), names.end(), [&](const std::string& n) { return readsAsLatin(n, western); })) {
        return western;
    }
    if (std::all_of(names.begin(), names.end(), [](const std::string& n) { return readsAsCyrillic(n); })) {
        return dosCyrillic;
    }
    std::string sample;
    for (const auto& name : names) {
        if (sample.size() > 65'535) continue;
        sample += name;
        sample += '\n';
    }
    if (holdsOnlyHangul(names) && !readsAsChineseWords(sample)) return korean;
    return detectStatistically(sample);
}

ArchiveNameEncoding::ValidUTF8 ArchiveNameEncoding::validUTF8(const std::vector<std::string>& names) {
    std::set<std::string_view> pieces;
    const std::size_t limit = std::min<std::size_t>(names.size(), 4096);
    for (std::size_t i = 0; i < limit; ++i) {
        for (auto piece : split(names[i], false)) {
            if (std::any_of(piece.begin(), piece.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
                pieces.insert(piece);
            }
        }
    }
    std::size_t valid = 0;
    for (auto piece : pieces) {
        if (decodeUTF16(utf8, piece)) ++valid;
    }
    const std::size_t invalid = pieces.size() - valid;
    return invalid < valid ? ValidUTF8::majority : ValidUTF8::minority;
}

std::string ArchiveNameEncoding::read(std::string_view bytes, std::string_view stored, ValidUTF8 validUTF8,
                                      bool slashesWereBackslashes) const {
    const auto rawPieces = split(bytes, true);
    const auto storedPieces = split(stored, true);
    std::vector<Part> parts;
    const std::size_t common = std::min(rawPieces.size(), storedPieces.size());
    for (std::size_t i = 0; i < common; ++i) parts.push_back({std::string(rawPieces[i]), std::string(storedPieces[i])});
    if (slashesWereBackslashes) parts = joinedAtSecondBytes(std::move(parts), *this);

    std::string path;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) path += '/';
        auto reading = readPart(parts[i], *this, validUTF8);
        path += reading ? *reading : parts[i].stored;
    }
    return path;
}

}  // namespace Core
