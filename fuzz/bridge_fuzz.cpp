// The 7-Zip bridge opening, listing and extracting arbitrary bytes, whole and
// entry by entry, into an empty folder inside an empty parent: nothing may
// appear beside it. The 7-Zip decoders are built without instrumentation: this
// covers our side of the bridge.
#include "FuzzSupport.h"
#include "SevenZipBridge/sevenzip_bridge.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Aborts unless parent is empty or holds just "dest", and the scratch folder holds just the input
// file and parent. It has to run while parent still exists, so extract calls it before its last
// remove_all.
void checkNothingBeside(const fs::path& parent) {
    const std::string names = FuzzSupport::names(parent);
    if (!names.empty() && names != "dest\n") {
        std::fprintf(stderr, "written beside the destination:\n%s", names.c_str());
        std::abort();
    }
    const std::string scratch = FuzzSupport::names(FuzzSupport::scratch());
    // Directory iteration has no fixed order, so both orders of the two names are accepted.
    if (scratch != "input\nparent\n" && scratch != "parent\ninput\n") {
        std::fprintf(stderr, "written beside the parent:\n%s", scratch.c_str());
        std::abort();
    }
}

// Runs two passes on the same handle: the first extracts the whole archive, the second names every
// index from 0 to count - 1. Results are ignored, since arbitrary bytes may well fail to extract;
// what counts is where files end up.
void extract(SZArchiveHandle* h, int32_t count) {
    const fs::path parent = FuzzSupport::scratch() / "parent";
    const fs::path dest = parent / "dest";
    std::error_code ec;
    char* error = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        // Each pass starts from an empty dest, so the second does not meet files of the first.
        fs::remove_all(parent, ec);
        fs::create_directories(dest);
        if (pass == 0) {
            (void)sz_extract_all(h, dest.c_str(), nullptr, nullptr, &error);
        } else {
            std::vector<uint32_t> all(static_cast<size_t>(count));
            for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
            (void)sz_extract_entries(h, all.data(), static_cast<uint32_t>(all.size()), dest.c_str(), nullptr, nullptr,
                                     &error);
        }
        std::free(error);
        // Without the reset, a second pass that reports no error could free the first message
        // again.
        error = nullptr;
        checkNothingBeside(parent);
    }
    fs::remove_all(parent, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file must be called "input", because checkNothingBeside expects that name in the scratch
    // folder.
    const auto path = FuzzSupport::writeInput(data, size, "input");

    bool passwordNeeded = false;
    char* error = nullptr;
    SZArchiveHandle* h = sz_open(path.c_str(), nullptr, &passwordNeeded, &error);
    if (!h) {
        // Reading up to the terminator touches the whole message, so a bad pointer or a missing
        // terminator can show up here.
        if (error) (void)std::strlen(error);
        std::free(error);
        return 0;
    }
    (void)sz_format_name(h);
    (void)sz_is_tree(h);
    (void)sz_has_undecoded_paths(h);
    (void)sz_has_non_ascii_paths(h);
    const int32_t count = sz_entry_count(h);
    // Has to come before the casts to unsigned below: -1 would become 4294967295 entries.
    if (count < 0) std::abort();
    for (uint32_t i = 0; i < static_cast<uint32_t>(count); ++i) {
        SZEntry e{};
        if (!sz_get_entry(h, i, &e)) continue;
        if (!e.path || !e.name) std::abort();
        (void)std::strlen(e.path);
        (void)std::strlen(e.name);
        // A parent is an index into the same listing: with 3 entries, a parent of 3 is out of
        // range.
        if (e.parent >= count) std::abort();
        if (const char* m = sz_entry_method(h, i)) (void)std::strlen(m);
        const int32_t sidecar = sz_sidecar_target(h, i);
        // Accepts -1 or an index below count.
        if (sidecar >= count || sidecar < -1) std::abort();
        (void)sz_entry_declares_utf8(h, i);
    }
    // The index equal to count is one past the last entry, and for an empty archive it is index 0.
    // The call only has to survive it.
    SZEntry outside{};
    (void)sz_get_entry(h, static_cast<uint32_t>(count), &outside);
    extract(h, count);
    sz_close(h);
    return 0;
}
