/*
 * Turns the text of a mountinfo table into a short list of folders. Each line is split into
 * blank-separated fields and dropped if malformed, and the surviving entries are then filtered by
 * file system type and by location. Failure to open the file travels up as nullopt, so it stays
 * distinct from an empty list. Nothing is cached, so each call reads the file again.
 */
#include "Platform/MountedVolumes.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string_view>

namespace fs = std::filesystem;

namespace Platform::MountedVolumes {
namespace {

// The kernel writes blank, tab, newline and backslash in paths as \ooo.
std::string unescape(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // The bound leaves room for three digits after the backslash; a shorter or non-octal
        // sequence is copied as it stands. For "\040" the sum is 0*64 + 4*8 + 0 = 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + i + 1, field.begin() + i + 4, [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::optional<MountEntry> parseLine(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    std::string field;
    while (in >> field) fields.push_back(field);
    // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source, super options
    auto separator = std::find(fields.begin() + std::min<size_t>(fields.size(), 6), fields.end(), "-");
    // The search for "-" starts after the six fixed fields, because the number of optional fields
    // varies. At least a type and a source must follow it, which keeps the two reads past the
    // separator in range.
    if (fields.size() < 7 || separator == fields.end() || fields.end() - separator < 3) return std::nullopt;
    if (fields[4].empty() || fields[4].front() != '/') return std::nullopt;
    return MountEntry{fs::path(unescape(fields[4])), *(separator + 1), unescape(*(separator + 2))};
}

// Strictly below: "/media/usb" passes, while "/media", "/media/" and "/mediaX" do not. The size
// test comes first so that the index at base.size() is valid.
bool isBelow(const fs::path& path, std::string_view base) {
    const std::string& text = path.native();
    return text.size() > base.size() + 1 && text.compare(0, base.size(), base) == 0 && text[base.size()] == '/';
}

}  // namespace

std::optional<std::vector<MountEntry>> readMountInfo(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::vector<MountEntry> entries;
    std::string line;
    while (std::getline(in, line))
        if (auto entry = parseLine(line)) entries.push_back(std::move(*entry));
    return entries;
}

bool isPseudoFileSystem(const std::string& type) {
    static constexpr std::array<std::string_view, 26> kPseudo{
        "autofs",   "binfmt_misc", "bpf",      "cgroup",    "cgroup2",    "configfs",   "debugfs",
        "devpts",   "devtmpfs",    "efivarfs", "fusectl",   "hugetlbfs",  "mqueue",     "nsfs",
        "proc",     "pstore",      "ramfs",    "rpc_pipefs", "securityfs", "selinuxfs", "sysfs",
        "tmpfs",    "tracefs",     "fuse.gvfsd-fuse", "fuse.portal", "overlay"};
    // Whole names are compared, so "fuse.portal" is filtered out while "fuse.sshfs" stays.
    return std::find(kPseudo.begin(), kPseudo.end(), type) != kPseudo.end();
}

std::optional<std::vector<fs::path>> browsableVolumes(const fs::path& mountInfoFile) {
    auto entries = readMountInfo(mountInfoFile);
    if (!entries) return std::nullopt;
    std::vector<fs::path> volumes;
    auto add = [&](const fs::path& p) {
        // A linear search keeps mount order, which a sorted set would lose.
        if (std::find(volumes.begin(), volumes.end(), p) == volumes.end()) volumes.push_back(p);
    };
    // The root counts whatever it is made of: in a container it is an overlay.
    if (std::any_of(entries->begin(), entries->end(), [](const MountEntry& e) { return e.mountPoint == "/"; }))
        add("/");
    for (const auto& e : *entries) {
        if (isPseudoFileSystem(e.fileSystemType)) continue;
        if (isBelow(e.mountPoint, "/media") || isBelow(e.mountPoint, "/run/media") || isBelow(e.mountPoint, "/mnt"))
            add(e.mountPoint);
    }
    return volumes;
}

}  // namespace Platform::MountedVolumes
