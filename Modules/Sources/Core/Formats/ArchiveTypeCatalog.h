#pragma once
// The program's knowledge of archive formats, read once from the catalog
// document compiled into the program and queried read-only afterwards. A
// catalog that cannot be read or decoded is logged once and leaves every
// answer empty. One instance may be read from any thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Core/Engine/ArchiveEngineType.h"
#include "Core/Formats/Catalog.h"
#include "SevenZipKit/CompressionOptions.h"

namespace Core {

// What the engine settings need of the catalog.
class ArchiveTypeCatalogProtocol {
public:
    virtual ~ArchiveTypeCatalogProtocol() = default;
    // One id per distinct format id, in no defined order.
    virtual std::vector<std::string> allFormatIds() const = 0;
    // The format's engine list as stored; empty for an unknown id.
    virtual std::vector<EngineDto> engineOptions(std::string_view formatId) const = 0;
    virtual std::optional<ArchiveEngineType> defaultEngine(std::string_view formatId) const = 0;
    // Whether the format is a single compressed stream (kind "compressed"),
    // shown as its one decompressed entry whatever that entry holds.
    virtual bool isSingleStream(std::string_view /*formatId*/) const { return false; }
};

class ArchiveTypeCatalog final : public ArchiveTypeCatalogProtocol {
public:
    // The environment variable that points the catalog at another document
    // (for tests and tools).
    static constexpr const char* overrideVariable = "ZOLVANE_CATALOG_PATH";

    // Reads the built-in document, or the file named by ZOLVANE_CATALOG_PATH
    // when that is set and not empty.
    ArchiveTypeCatalog();
    // Reads the given file instead.
    explicit ArchiveTypeCatalog(const std::filesystem::path& file);

    ArchiveTypeCatalog(const ArchiveTypeCatalog&) = delete;
    ArchiveTypeCatalog& operator=(const ArchiveTypeCatalog&) = delete;

    // The built-in document's text.
    static std::string_view builtInDocument();

    const std::vector<ArchiveTypeDto>& getAllTypes() const;
    const std::vector<CompositionTypeDto>& allCompositions() const;
    const std::vector<SplitTypeDto>& allSplits() const;
    // First format whose id equals `formatId` exactly.
    std::optional<ArchiveTypeDto> getType(std::string_view formatId) const;
    // First format for which `predicate` is true.
    std::optional<ArchiveTypeDto> getType(const std::function<bool(const ArchiveTypeDto&)>& predicate) const;
    // First format whose extensions hold the written format's raw value ("7z", "zip").
    std::optional<ArchiveTypeDto> type(SevenZipKit::CompressionOptions::Format writtenAs) const;
    // The writable format of the first format listing the lower-cased extension.
    std::optional<SevenZipKit::CompressionOptions::Format> writtenFormat(std::string_view forExtension) const;

    std::vector<std::string> allFormatIds() const override;
    std::vector<EngineDto> engineOptions(std::string_view formatId) const override;
    std::optional<ArchiveEngineType> defaultEngine(std::string_view formatId) const override;
    bool isSingleStream(std::string_view formatId) const override;

    // The decoded document; absent when it could not be read.
    const std::optional<CatalogDto>& catalog() const { return catalog_; }

private:
    void index(CatalogDto catalog);

    std::unordered_map<std::string, ArchiveTypeDto> formatById_;
    std::unordered_map<std::string, std::vector<EngineDto>> engineOptionsByFormat_;
    std::unordered_map<std::string, ArchiveEngineType> defaultEngineByFormat_;
    std::optional<CatalogDto> catalog_;
};

}  // namespace Core
