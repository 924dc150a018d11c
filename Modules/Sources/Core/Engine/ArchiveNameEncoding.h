#pragma once
// Legacy filename encodings: the code pages archive entry names may be stored
// in without any record of which, how to guess one from the raw name bytes of
// an archive, and how to read one stored path with it.
//
// Raw names are byte strings held in std::string; results are UTF-8. All
// operations are pure and may run on any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Core {

class ArchiveNameEncoding {
public:
    enum Value : std::uint8_t {
        utf8,
        gb18030,
        big5,
        shiftJIS,
        korean,
        dosLatin,
        windowsLatin,
        macRoman,
        dosCyrillic,
        windowsCyrillic,
        dosCentralEuropean,
        windowsCentralEuropean,
        dosGreek,
        windowsGreek,
        dosTurkish,
        windowsTurkish,
        dosHebrew,
        windowsHebrew,
        windowsArabic,
        thai,
        dosBaltic,
        windowsBaltic,
    };
    static constexpr std::size_t count = 22;

    // How far the stored text of names may be trusted as UTF-8.
    enum class ValidUTF8 {
        unchecked,  // not measured (the user chose the encoding)
        minority,
        majority,
    };

    constexpr ArchiveNameEncoding(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // The case's own name ("shiftJIS"); fromRawValue matches it exactly.
    std::string_view rawValue() const;
    static std::optional<ArchiveNameEncoding> fromRawValue(std::string_view raw);
    static const std::array<ArchiveNameEncoding, count>& allCases();
    ArchiveNameEncoding id() const { return *this; }

    // The ICU converter that stands for the code page.
    const char* stringEncoding() const;
    // Display name for the filename-encoding menu.
    std::string_view localizedName() const;

    // The encoding to read an archive's names with: absent when there are no
    // names, the chosen one when there is one, utf8 when every name is UTF-8,
    // otherwise the detected one.
    static std::optional<ArchiveNameEncoding> of(const std::vector<std::string>& names,
                                                 std::optional<ArchiveNameEncoding> chosen,
                                                 ArchiveNameEncoding western);
    // The most likely encoding of names that are not UTF-8. `western` is the
    // single-byte encoding tried first for Latin script.
    static ArchiveNameEncoding detect(const std::vector<std::string>& names, ArchiveNameEncoding western);
    // Whether most distinct non-ASCII path segments of (at most 4,096) names
    // are valid UTF-8.
    static ValidUTF8 validUTF8(const std::vector<std::string>& names);

    // One stored path read with this encoding, segment by segment; segments
    // this encoding cannot (or should not) read keep the library's `stored`
    // text.
    std::string read(std::string_view bytes, std::string_view stored, ValidUTF8 validUTF8,
                     bool slashesWereBackslashes) const;

    // The bytes as UTF-8 text in this encoding; absent when they are not
    // valid in it (nothing is ever substituted).
    std::optional<std::string> decode(std::string_view bytes) const;
    bool decodes(std::string_view bytes) const { return decode(bytes).has_value(); }

private:
    Value value_;
};

}  // namespace Core

template <>
struct std::hash<Core::ArchiveNameEncoding> {
    std::size_t operator()(Core::ArchiveNameEncoding e) const noexcept { return std::hash<std::string_view>()(e.rawValue()); }
};
