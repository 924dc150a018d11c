/*
 * Turns the format catalog and the engine store into sorted table rows, and measures the engine
 * names for the menus. Neither function touches a widget: the caller passes in the stores, the
 * default handler query and the locale, and gets plain values back.
 */
#include "Features/Settings/FormatRows.h"

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QStyle>

#include <unicode/coll.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Zolvane::FormatRows {

namespace {

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out;
}

}  // namespace

std::vector<ArchiveFormatSettings> build(const Core::ArchiveTypeCatalog& catalog,
                                         const Core::ArchiveEngineConfigStore& store,
                                         const DefaultHandlerQuery& isDefaultHandler, const icu::Locale& locale) {
    std::vector<ArchiveFormatSettings> rows;
    for (const auto& format : catalog.getAllTypes()) {
        const auto options = store.engineOptions(format.id);
        // Formats without engine options, or without a selected engine below, get no row.
        if (options.empty()) continue;
        const auto selected = store.selectedEngine(format.id);
        if (!selected) continue;
        ArchiveFormatSettings row;
        row.id = format.id;
        row.name = format.name;
        row.extensions = joined(format.extensions);
        for (const auto& option : options) {
            // The store names engines by config id; an id that maps to no known engine type is
            // left out of the menu.
            const auto kind = Core::archiveEngineTypeFromConfigId(option.id);
            if (!kind) continue;
            row.engines.push_back(*kind);
            if (option.canEdit()) row.editors.insert(*kind);
        }
        row.selectedEngine = *selected;
        // The query may be an empty function, which must not be called; the flag then stays false.
        row.defaultOpen = !format.mime.empty() && isDefaultHandler && isDefaultHandler(format.mime.front());
        rows.push_back(std::move(row));
    }

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    // Without a collator for the locale the rows stay in catalog order. At this strength "zip" and
    // "ZIP" are equal, and the stable sort keeps their order.
    if (U_SUCCESS(status) && collator) {
        // Letter case ignored; accents still count.
        collator->setStrength(icu::Collator::SECONDARY);
        std::stable_sort(rows.begin(), rows.end(), [&](const ArchiveFormatSettings& a, const ArchiveFormatSettings& b) {
            UErrorCode compareStatus = U_ZERO_ERROR;
            return collator->compareUTF8(a.name, b.name, compareStatus) == UCOL_LESS;
        });
    }
    return rows;
}

int engineMenuWidth() {
    // Measured at the first call, which needs a running QApplication; a later font change has no
    // effect. A widest name of 61.3 is rounded up to 62 and gives 79.
    static const int width = [] {
        QFont font = QApplication::font("QComboBox");
        // The small control size is a step below the regular font.
        font.setPointSizeF(font.pointSizeF() * 0.85);
        const QFontMetricsF metrics(font);
        qreal widest = 0;
        for (auto type : Core::allArchiveEngineTypes) {
            const auto name = Core::displayName(type);
            widest = std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))));
        }
        return static_cast<int>(std::ceil(widest)) + 17;
    }();
    return width;
}

}  // namespace Zolvane::FormatRows
