#pragma once
// The module's one logger, and its texts.
#include "lk/Logger.h"

#include <QString>

#include <string_view>

namespace ArchivePreviewUI {

namespace PreviewLog {
// Subsystem "app.Zolvane", category "quicklook".
const lk::Logger& general();
}  // namespace PreviewLog

// A text of the module's own catalog (Resources/Localizable.json), looked up
// by its English text; a key the catalog lacks is shown as it is.
QString localized(std::string_view key);

}  // namespace ArchivePreviewUI
