// Our libarchive layer on arbitrary bytes: open, list, extract everything into
// an empty folder inside an empty parent, then each entry on its own. Nothing
// may appear beside the destination.
#include "FuzzSupport.h"
#include "XADMaster/XADArchive.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto input = FuzzSupport::writeInput(data, size, "input");
    const auto parent = FuzzSupport::scratch() / "parent";
    std::error_code ec;
    // An input that cannot be opened returns below with parent still in place, so the folder is
    // cleared at the start as well as at the end.
    fs::remove_all(parent, ec);
    fs::create_directory(parent);
    // Only the path is formed here; the folder is left for the extraction to create, which is why
    // the check below allows for its absence.
    const auto destination = parent / "destination";

    int32_t error = 0;
    auto archive = XAD::Archive::open(input, nullptr, &error);
    if (!archive) {
        // A failed open has to say why: no archive together with NoError counts as a bug.
        if (error == XAD::NoError) std::abort();
        return 0;
    }
    const int count = archive->numberOfEntries();
    for (int i = 0; i < count; ++i) {
        (void)archive->nameOfEntry(i);
        (void)archive->attributesOfEntry(i);
        (void)archive->linkTargetOfEntry(i);
        (void)archive->dataForkParserDictionaryForEntry(i);
        (void)archive->compressedSizeOfEntry(i);
        (void)archive->uncompressedSizeOfEntry(i);
    }
    (void)archive->nameOfEntry(count);

    if (!archive->extractTo(destination)) (void)archive->describeLastError();
    // Cleared after each extraction, so that the next one starts without an old error.
    archive->clearLastError();
    // Limits the work per input: 5 entries are all tried, 2,000 entries stop after 16.
    const int each = count < 16 ? count : 16;
    for (int i = 0; i < each; ++i) {
        // Numbered targets keep entries with the same name apart in this loop.
        const auto target = destination / ("one" + std::to_string(i));
        if (!archive->extractEntry(i, target, destination)) (void)archive->describeLastError();
        archive->clearLastError();
    }
    // The expected listing depends on whether any extraction created the destination: just that
    // one name, or nothing at all.
    if (FuzzSupport::names(parent) != (fs::exists(destination, ec) ? "destination\n" : "")) {
        std::fprintf(stderr, "written beside the destination:\n%s", FuzzSupport::names(parent).c_str());
        std::abort();
    }
    // Also catches files that climbed two levels up. Both orders are accepted because directory
    // iteration has none of its own.
    const auto scratchNames = FuzzSupport::names(FuzzSupport::scratch());
    if (scratchNames != "input\nparent\n" && scratchNames != "parent\ninput\n") {
        std::fprintf(stderr, "written beside the parent:\n%s", scratchNames.c_str());
        std::abort();
    }
    fs::remove_all(parent, ec);
    return 0;
}
