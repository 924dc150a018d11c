#include "XADMaster/XADPath.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <memory>
#include <vector>

namespace XAD {

Path::Path(std::string bytes, bool encodingIsKnown)
    : bytes_(std::move(bytes)), encodingIsKnown_(encodingIsKnown)
{
}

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

std::optional<std::string> decodeStrict(const std::string& bytes, const std::string& encoding)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(encoding.c_str(), &status), &ucnv_close);
    if (U_FAILURE(status) || !conv)
        return std::nullopt;
    // Stop at the first byte sequence the code page does not define.
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return std::nullopt;

    std::vector<UChar> utf16(bytes.size() * 2 + 4);
    int32_t n = ucnv_toUChars(conv.get(), utf16.data(), static_cast<int32_t>(utf16.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return std::nullopt;

    std::string out(static_cast<size_t>(n) * 3 + 4, '\0');
    int32_t len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, utf16.data(), n, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    out.resize(static_cast<size_t>(len));
    return out;
}

}  // namespace XAD
