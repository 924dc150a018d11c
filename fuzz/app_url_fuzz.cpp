// The app-URL parser and its text helpers. A URL that parses must come back
// the same through its own URL form.
#include "FinderMenu/AppUrl.h"
#include "FinderMenu/UrlText.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace FinderMenu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto decoded = UrlText::percentDecode(text)) {
        if (!UrlText::isValidUtf8(*decoded)) std::abort();
        // Encoding what was decoded and decoding again is the identity.
        auto again = UrlText::percentDecode(UrlText::percentEncode(*decoded, UrlText::queryValueAllowed));
        if (!again || *again != *decoded) std::abort();
    }
    (void)UrlText::queryItems(text);

    AppUrl request;
    try {
        request = AppUrl::parse(text, "zolvane");
    } catch (const AppUrlParseError& e) {
        (void)e.what();
        return 0;
    }
    if (request.files.empty() || request.target.empty()) std::abort();
    (void)request.archiveName("Archive.zip", "zip");
    if (auto url = request.url("zolvane")) {
        AppUrl back;
        try {
            back = AppUrl::parse(*url, "zolvane");
        } catch (const AppUrlParseError&) {
            std::abort();
        }
        if (!(back == request)) std::abort();
    }
    return 0;
}
