/*
 * Converts stored entry names to UTF-8 through ICU, going by way of UTF-16. The strict and the
 * escaping conversions share one routine, decode, and differ only in the callback that ICU runs on
 * a bad byte. The display method tries strict first, then escaping, then a hand-written fallback
 * that needs no converter, so it has an answer in each case.
 */
#include "XADMaster/XADPath.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace XAD {

namespace {
std::optional<std::string> decode(const std::string& bytes, const std::string& encoding, bool escape);
}

Path::Path(std::string bytes, bool encodingIsKnown)
    : bytes_(std::move(bytes)), encodingIsKnown_(encodingIsKnown)
{
}

// Tests the raw bytes against the requested converter even when the encoding is known, unlike
// stringWithEncoding, which then ignores its argument and checks for UTF-8.
bool Path::canDecodeWithEncoding(const std::string& encoding) const
{
    return decodeStrict(bytes_, encoding).has_value();
}

std::optional<std::string> Path::stringWithEncoding(const std::string& encoding) const
{
    if (encodingIsKnown_)
        return decodeStrict(bytes_, "UTF-8");
    return decodeStrict(bytes_, encoding);
}

std::string Path::visibleStringWithEncoding(const std::string& encoding) const
{
    // Plain ASCII needs no converter (most names of most archives).
    if (encodingIsKnown_ && std::all_of(bytes_.begin(), bytes_.end(), [](unsigned char c) { return c < 0x80; }))
        return bytes_;
    const std::string& used = encodingIsKnown_ ? std::string("UTF-8") : encoding;
    if (auto text = decodeStrict(bytes_, used))
        return *text;
    if (auto text = decode(bytes_, used, true))
        return *text;
    // No converter by that name: every byte outside ASCII is shown by value.
    std::string out;
    for (unsigned char c : bytes_) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Four characters and the terminator: byte 0x8F becomes "%X8F".
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "%%X%02X", c);
            out += escaped;
        }
    }
    return out;
}

std::optional<std::string> decodeStrict(const std::string& bytes, const std::string& encoding)
{
    return decode(bytes, encoding, false);
}

namespace {

std::optional<std::string> decode(const std::string& bytes, const std::string& encoding, bool escape)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(encoding.c_str(), &status), &ucnv_close);
    if (U_FAILURE(status) || !conv)
        return std::nullopt;
    // Strict: stop at the first byte sequence the code page does not define.
    // Escaping: such bytes become "%XNN" each (ICU's default escape form).
    if (escape)
        ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_ESCAPE, nullptr, nullptr, nullptr, &status);
    else
        ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return std::nullopt;

    // An escape takes up to four units per byte.
    std::vector<UChar> utf16(bytes.size() * 4 + 4);
    int32_t n = ucnv_toUChars(conv.get(), utf16.data(), static_cast<int32_t>(utf16.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &status);
    // The warning means the result filled the buffer to its last unit, so it counts as a failure
    // too.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return std::nullopt;

    // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair four for its two
    // units. The surplus is cut off below.
    std::string out(static_cast<size_t>(n) * 3 + 4, '\0');
    int32_t len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, utf16.data(), n, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    out.resize(static_cast<size_t>(len));
    return out;
}

}  // namespace

}  // namespace XAD
