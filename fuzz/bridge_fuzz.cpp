// The 7-Zip bridge opening and listing arbitrary bytes. The 7-Zip decoders are
// built without instrumentation: this covers our side of the bridge.
#include "FuzzSupport.h"
#include "SevenZipBridge/sevenzip_bridge.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = FuzzSupport::writeInput(data, size, "input");

    bool passwordNeeded = false;
    char* error = nullptr;
    SZArchiveHandle* h = sz_open(path.c_str(), nullptr, &passwordNeeded, &error);
    if (!h) {
        if (error) (void)std::strlen(error);
        std::free(error);
        return 0;
    }
    (void)sz_format_name(h);
    (void)sz_is_tree(h);
    (void)sz_has_undecoded_paths(h);
    (void)sz_has_non_ascii_paths(h);
    const int32_t count = sz_entry_count(h);
    if (count < 0) std::abort();
    for (uint32_t i = 0; i < static_cast<uint32_t>(count); ++i) {
        SZEntry e{};
        if (!sz_get_entry(h, i, &e)) continue;
        if (!e.path || !e.name) std::abort();
        (void)std::strlen(e.path);
        (void)std::strlen(e.name);
        if (e.parent >= count) std::abort();
        if (const char* m = sz_entry_method(h, i)) (void)std::strlen(m);
        const int32_t sidecar = sz_sidecar_target(h, i);
        if (sidecar >= count || sidecar < -1) std::abort();
        (void)sz_entry_declares_utf8(h, i);
    }
    SZEntry outside{};
    (void)sz_get_entry(h, static_cast<uint32_t>(count), &outside);
    sz_close(h);
    return 0;
}
