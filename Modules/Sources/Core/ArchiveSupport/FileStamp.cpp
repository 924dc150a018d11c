/*
 * Builds a file's stamp from a single stat call, so size and modification time describe the same
 * moment.
 */
#include "Core/ArchiveSupport/FileStamp.h"

#include "Core/Sandbox/Sandbox.h"

#include <sys/stat.h>

namespace Core {

std::optional<FileStamp> FileStamp::of(const std::filesystem::path& url) {
    return Sandbox::accessSync(url, [&]() -> std::optional<FileStamp> {
        struct stat st {};
        if (::stat(url.c_str(), &st) != 0) return std::nullopt;
        // Both parts are cut to the clock's own tick, so an unchanged file gives equal stamps.
        const auto sinceEpoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
        return FileStamp{url, Date(std::chrono::duration_cast<Date::duration>(sinceEpoch)),
                         static_cast<std::int64_t>(st.st_size)};
    });
}

}  // namespace Core
