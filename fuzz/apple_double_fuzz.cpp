// The AppleDouble reader on arbitrary bytes: a value comes back whole and
// within the input, or not at all; what it read, written again by the writer,
// reads back the same.
#include "SevenZipBridge/apple_double.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto contents = AppleDouble::parse(bytes);
    if (!contents) return 0;
    if (contents->finderInfo && contents->finderInfo->size() != AppleDouble::kFinderInfoSize) std::abort();
    if (contents->resourceFork && contents->resourceFork->size() > size) std::abort();
    for (const auto& a : contents->attributes) {
        if (a.name.empty() || a.name.size() >= AppleDouble::kMaxNameLength) std::abort();
        if (a.name.find('\0') != std::string::npos) std::abort();
        if (a.value.size() > size) std::abort();
    }
    const auto built = AppleDouble::build(*contents);
    if (!built) std::abort();
    const auto again = AppleDouble::parse(*built);
    if (!again) std::abort();
    // The writer always writes Finder info (zeros when there was none).
    const std::string finderInfo = contents->finderInfo.value_or(std::string(AppleDouble::kFinderInfoSize, '\0'));
    if (again->finderInfo != finderInfo || again->resourceFork != contents->resourceFork) std::abort();
    if (again->attributes.size() != contents->attributes.size()) std::abort();
    for (size_t i = 0; i < again->attributes.size(); ++i)
        if (again->attributes[i].name != contents->attributes[i].name ||
            again->attributes[i].value != contents->attributes[i].value)
            std::abort();
    return 0;
}
