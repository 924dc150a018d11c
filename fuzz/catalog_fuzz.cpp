// The catalog decoder on arbitrary documents, and the hex byte lists of its rules.
#include "Core/Formats/Catalog.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Each byte comes from one space-separated piece.
    const auto bytes = Core::RuleTestDto::hexToBytes(text);
    size_t pieces = 1;
    for (char c : text) pieces += c == ' ';
    if (bytes.size() > pieces) std::abort();

    try {
        (void)Core::CatalogDto::parse(text);
    } catch (const std::exception& e) {
        (void)e.what();
    }
    return 0;
}
