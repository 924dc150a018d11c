#pragma once
// Shared by the fuzz programs that need files: one scratch folder per process,
// and limits that keep a decompression bomb from filling the disk.
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace FuzzSupport {

// Files written by a fuzz input stop at this size (write fails with EFBIG).
inline constexpr rlim_t kMaxFileBytes = 64 << 20;

inline const std::filesystem::path& scratch() {
    static const std::filesystem::path dir = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{kMaxFileBytes, kMaxFileBytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string pattern = (std::filesystem::temp_directory_path() / "zolvane-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        // libFuzzer ends without exit handlers: scripts/fuzz points TMPDIR
        // at a folder of its own and empties it afterwards.
        return std::filesystem::path(pattern);
    }();
    return dir;
}

inline std::filesystem::path writeInput(const uint8_t* data, size_t size, const std::string& name) {
    const auto path = scratch() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
    return path;
}

// The names directly in `dir`, one a line.
inline std::string names(const std::filesystem::path& dir) {
    std::string out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out += e.path().filename().string() + "\n";
    return out;
}

}  // namespace FuzzSupport
