#pragma once
// A selector for one open archive: engines pinned per format (the kind that
// actually read the archive) and the filename encoding the user chose, on top
// of another selector. Made fresh whenever needed; its pins and encoding are
// copies taken at that moment.
#include "Core/Engine/ArchiveEngineSelector.h"
#include "Core/Engine/ArchiveNameEncoding.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Core {

class AutomaticEngineSelector final : public ArchiveEngineSelectorProtocol {
public:
    AutomaticEngineSelector(std::shared_ptr<const ArchiveEngineSelectorProtocol> base,
                            std::map<std::string, ArchiveEngineType, std::less<>> pinned,
                            std::optional<ArchiveNameEncoding> nameEncoding = std::nullopt);

    const std::shared_ptr<const ArchiveEngineSelectorProtocol>& base() const { return base_; }
    const std::map<std::string, ArchiveEngineType, std::less<>>& pinned() const { return pinned_; }
    const std::optional<ArchiveNameEncoding>& nameEncoding() const { return nameEncoding_; }
    void setNameEncoding(std::optional<ArchiveNameEncoding> encoding) { nameEncoding_ = encoding; }

    // Every engine handed out has gone through readingNames(nameEncoding),
    // even when the encoding is absent.
    std::shared_ptr<ArchiveEngine> engine(std::string_view formatId) const override;
    std::shared_ptr<ArchiveEngine> engine(ArchiveEngineType type) const override;
    // The pinned kind (not logged), else the base's answer.
    std::optional<ArchiveEngineType> engineType(std::string_view formatId) const override;
    bool allowsEngineFallback() const override;

private:
    std::shared_ptr<ArchiveEngine> readingNames(std::shared_ptr<ArchiveEngine> engine) const;

    std::shared_ptr<const ArchiveEngineSelectorProtocol> base_;
    std::map<std::string, ArchiveEngineType, std::less<>> pinned_;
    std::optional<ArchiveNameEncoding> nameEncoding_;
};

}  // namespace Core
