#pragma once
// An entry's stored name: the raw bytes exactly as the archive holds them, and
// whether the archive declares their encoding (so nobody needs to guess it).
#include <optional>
#include <string>

namespace XAD {

class Path {
public:
    Path() = default;
    Path(std::string bytes, bool encodingIsKnown);

    // True when the format declares the name's encoding (the name is then
    // UTF-8 in `data()`), or the name is plain ASCII.
    bool encodingIsKnown() const { return encodingIsKnown_; }
    // The raw bytes of the stored name.
    const std::string& data() const { return bytes_; }

    // Whether the raw bytes convert with the ICU converter `encoding` (for
    // example "UTF-8", "ibm-866", "windows-1251", "Shift_JIS") without any
    // byte being substituted. An unknown converter name answers false.
    bool canDecodeWithEncoding(const std::string& encoding) const;
    // The name as UTF-8 text: the bytes themselves when the encoding is
    // known, else the bytes converted with `encoding`; none when a byte does
    // not convert.
    std::optional<std::string> stringWithEncoding(const std::string& encoding) const;
    // The same, but never none and never empty for a non-empty name: bytes
    // that do not convert are shown as "%XNN" each, so the name stays visible
    // and distinct instead of being lost.
    std::string visibleStringWithEncoding(const std::string& encoding) const;

private:
    std::string bytes_;
    bool encodingIsKnown_ = false;
};

// Converts bytes with the ICU converter `encoding` into UTF-8, failing
// (none) instead of substituting. Exposed for tools and tests.
std::optional<std::string> decodeStrict(const std::string& bytes, const std::string& encoding);

}  // namespace XAD
