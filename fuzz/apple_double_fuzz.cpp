// The AppleDouble reader on arbitrary bytes: a value comes back whole and
// within the input, or not at all.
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
    return 0;
}
