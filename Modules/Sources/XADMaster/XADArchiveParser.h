#pragma once
// A probe: whether this layer recognises the file as an archive at all.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace XAD {

class ArchiveParser {
public:
    // A parser when the file is an archive in a format this layer reads
    // (even one whose headers it then cannot decrypt); otherwise none, with
    // `error` set to a non-zero code (OpenFileError, UnknownFormatError).
    static std::unique_ptr<ArchiveParser> archiveParserForPath(const std::filesystem::path& path, int32_t* error);

    const std::string& formatName() const { return formatName_; }

private:
    explicit ArchiveParser(std::string formatName) : formatName_(std::move(formatName)) {}
    std::string formatName_;
};

}  // namespace XAD
