#pragma once
// Which catalog format a file is, and whether it is one volume of a split set:
// by its name first (compound extension, split-volume pattern, plain
// extension), by its bytes only when the name tells nothing, then by the end
// record of split volumes. All format knowledge comes from the catalog.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Formats/ArchiveTypeCatalog.h"

namespace Core {

enum class DetectionSource { fileExtension, systemUTI, magic, combined };

// "fileExtension", "systemUTI", "magic", "combined".
std::string_view rawValue(DetectionSource source);
std::optional<DetectionSource> detectionSource(std::string_view raw);

struct DetectionResult {
    ArchiveTypeDto type;
    std::optional<CompositionTypeDto> composition;
    std::optional<SplitTypeDto> split;
    DetectionSource source = DetectionSource::fileExtension;

    // For log lines only.
    std::string description() const;
};

class ArchiveTypeDetector final {
public:
    // Byte windows read from a file.
    static constexpr std::int64_t headerSize = 65536;
    static constexpr std::int64_t trailerSize = 512;
    static constexpr std::int64_t splitTailSize = 65577;

    // The catalog must outlive the detector.
    explicit ArchiveTypeDetector(const ArchiveTypeCatalog& catalog);

    // By name, else by content; then the split end record when the name gave no split.
    std::optional<DetectionResult> detect(const std::filesystem::path& url, bool considerComposition = true) const;
    // By name only; never touches the file.
    std::optional<DetectionResult> detectByExtension(const std::filesystem::path& url, bool considerComposition) const;
    // By content only. Only regular files are read: a folder, pipe or device
    // gives no result at once.
    std::optional<DetectionResult> detectByMagicNumber(const std::filesystem::path& url) const;
    // The file name without its archive extension ("Photos.TAR.GZ" -> "Photos").
    std::string getNameWithoutExtension(const std::filesystem::path& url) const;
    // Absent (and logged) when the file cannot be examined; 0 for items that
    // have no file size (folders, pipes, devices).
    std::optional<std::uint64_t> getFileSize(const std::filesystem::path& url) const;

private:
    DetectionResult attachSplitMarker(DetectionResult result, const std::filesystem::path& url) const;

    const ArchiveTypeCatalog& catalog_;
};

}  // namespace Core
