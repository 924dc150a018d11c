#pragma once
// The Archive formats pane's rows, built as plain code: one row per catalog
// format that some known engine reads, sorted by name under a locale's
// case-insensitive collation (equal names keep catalog order).
#include "Core/Engine/ArchiveEngineConfigStore.h"
#include "Core/Engine/ArchiveEngineType.h"
#include "Core/Formats/ArchiveTypeCatalog.h"

#include <unicode/locid.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace Zolvane {

struct ArchiveFormatSettings {
    std::string id;
    std::string name;
    std::string extensions;  // catalog order, joined with ", "
    std::vector<Core::ArchiveEngineType> engines;
    std::set<Core::ArchiveEngineType> editors;
    Core::ArchiveEngineType selectedEngine = Core::ArchiveEngineType::sevenZip;
    bool defaultOpen = false;
};

namespace FormatRows {

// Whether this application is the default handler of a MIME type.
using DefaultHandlerQuery = std::function<bool(const std::string& mimeType)>;

// A format's default flag is the query's answer for its first catalog MIME
// type; a format without one is never default.
std::vector<ArchiveFormatSettings> build(const Core::ArchiveTypeCatalog& catalog,
                                         const Core::ArchiveEngineConfigStore& store,
                                         const DefaultHandlerQuery& isDefaultHandler, const icu::Locale& locale);

// The width of every engine menu's entries: the widest engine name in the
// small control font plus 17, measured once per process.
int engineMenuWidth();

}  // namespace FormatRows

}  // namespace Zolvane
