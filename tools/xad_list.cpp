// Lists or extracts any archive through the XADMaster-style layer, to see
// exactly what the XAD engine will be told.
//
//   xad_list [-e ENCODING] [-p PASSWORD] ARCHIVE              list the entries
//   xad_list [...] ARCHIVE -x INDEX TARGET [FOLDER]           extract one entry at TARGET
//   xad_list [...] ARCHIVE -a FOLDER                          extract everything below FOLDER
#include "XADMaster/XADArchive.h"
#include "XADMaster/XADArchiveParser.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Returns 2 so that main can return the call directly; a bad command line thus exits differently
// from an archive error, which exits with 1.
int usage()
{
    std::fprintf(stderr,
                 "usage: xad_list [-e ENCODING] [-p PASSWORD] ARCHIVE [-x INDEX TARGET [FOLDER] | -a FOLDER]\n");
    return 2;
}

// Gives two lowercase digits per byte, so the UTF-8 bytes of "é" become "c3a9". The loop variable
// must stay unsigned: a negative char would widen to "ffffffc3" and be cut to "fff" by the
// four-byte buffer, which holds just two digits and the terminator.
std::string hex(const std::string& bytes)
{
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

// Reads the error kept by the archive, so call it straight after the operation that failed, before
// another call on the same object.
int failed(const XAD::Archive& archive)
{
    std::fprintf(stderr, "error %d: %s\n", archive.lastError(), archive.describeLastError().value_or("").c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string encoding = "UTF-8";
    std::optional<std::string> password;
    size_t i = 0;
    // Options come in pairs before the path, and a repeated one overrides the earlier value.
    // emplace() runs only for -p, so password stays unset without it, while an explicitly empty
    // password still counts as given.
    for (; i + 1 < args.size() && (args[i] == "-e" || args[i] == "-p"); i += 2)
        (args[i] == "-e" ? encoding : password.emplace()) = args[i + 1];
    if (i >= args.size())
        return usage();
    const std::string path = args[i++];

    int32_t error = 0;
    // The parser serves only as a probe here: it reports an unreadable file separately from a
    // failure to open the archive below.
    auto parser = XAD::ArchiveParser::archiveParserForPath(path, &error);
    if (!parser) {
        std::fprintf(stderr, "not readable: error %d: %s\n", error, XAD::describeError(error).c_str());
        return 1;
    }
    auto archive = XAD::Archive::open(path, nullptr, &error);
    if (!archive) {
        std::fprintf(stderr, "cannot open: error %d: %s\n", error, XAD::describeError(error).c_str());
        return 1;
    }
    // Encoding and password are set before the branches, so they are in place for extraction and
    // listing alike.
    archive->setNameEncoding(encoding);
    if (password)
        archive->setPassword(*password);

    if (i < args.size() && args[i] == "-x" && i + 2 < args.size()) {
        const int index = std::atoi(args[i + 1].c_str());
        const std::string within = i + 3 < args.size() ? args[i + 3] : std::string();
        return archive->extractEntry(index, args[i + 2], within) ? 0 : failed(*archive);
    }
    if (i < args.size() && args[i] == "-a" && i + 1 < args.size())
        return archive->extractTo(args[i + 1]) ? 0 : failed(*archive);
    // An unknown word after the path, or -x or -a with too few operands, falls through to here;
    // listing needs the path to be the last argument.
    if (i != args.size())
        return usage();

    std::printf("library: %s\nformat: %s\nvolumes: %zu\nentries: %d\n", XAD::versionString().c_str(),
                archive->formatName().c_str(), archive->volumes().size(), archive->numberOfEntries());
    for (int n = 0; n < archive->numberOfEntries(); ++n) {
        const auto dict = archive->dataForkParserDictionaryForEntry(n);
        const XAD::Path& name = dict->fileName;
        // Three characters: kind, encryption, and whether the name's encoding is known. An
        // encrypted directory with an unknown encoding shows "dE?". The first matching kind wins.
        std::string flags;
        flags += archive->entryIsDirectory(n) ? 'd' : archive->entryIsSymbolicLink(n) ? 'l'
                 : archive->entryIsHardLink(n)  ? 'h' : archive->entryIsSpecial(n) ? 's' : '-';
        flags += archive->entryIsEncrypted(n) ? 'E' : '-';
        flags += name.encodingIsKnown() ? 'K' : '?';
        std::string date = "-";
        std::string perms = "-";
        // Date and permissions keep their "-" when the attribute is absent or holds another type.
        // The date is printed as whole seconds since the epoch.
        if (auto attrs = archive->attributesOfEntry(n)) {
            if (auto it = attrs->find(XAD::FileModificationDateKey); it != attrs->end())
                if (auto* t = std::get_if<std::chrono::system_clock::time_point>(&it->second))
                    date = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count());
            if (auto it = attrs->find(XAD::FilePosixPermissionsKey); it != attrs->end())
                if (auto* p = std::get_if<int64_t>(&it->second)) {
                    char buf[16];
                    // Octal with at least four digits: 420 prints as 0644.
                    std::snprintf(buf, sizeof buf, "%04llo", static_cast<long long>(*p));
                    perms = buf;
                }
        }
        // A "?" directly after the second size marks an entry without a known size. The raw name
        // bytes precede the decoded name, so a name that cannot be decoded can still be inspected.
        std::printf("%5d %s %s %10lld %10lld%s %12s %s %s%s%s\n", n, flags.c_str(), perms.c_str(),
                    static_cast<long long>(archive->uncompressedSizeOfEntry(n)),
                    static_cast<long long>(archive->compressedSizeOfEntry(n)), archive->entryHasSize(n) ? "" : "?",
                    date.c_str(), hex(name.data()).c_str(), archive->nameOfEntry(n).value_or("<undecodable>").c_str(),
                    archive->linkTargetOfEntry(n) ? " -> " : "", archive->linkTargetOfEntry(n).value_or("").c_str());
    }
    return 0;
}
