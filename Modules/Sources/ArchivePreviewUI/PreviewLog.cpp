/*
 * Holds the module's logger and its text lookup, both created on first use; a lookup falls back to
 * the key itself whenever the catalog gives no text.
 */
#include "ArchivePreviewUI/PreviewLog.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace ArchivePreviewUI {

const lk::Logger& PreviewLog::general() {
    static const lk::Logger logger("app.Zolvane", "quicklook");
    return logger;
}

namespace {

// English is the one language shipped, so the table is read once.
const std::map<std::string, std::string, std::less<>>& catalog() {
    static const auto table = [] {
        std::map<std::string, std::string, std::less<>> out;
        QFile file(QStringLiteral(":/ArchivePreviewUI/Localizable.json"));
        if (!file.open(QIODevice::ReadOnly)) return out;
        const QByteArray bytes = file.readAll();
        // With exceptions turned off, malformed JSON yields a discarded value that fails the
        // object test below, so a broken catalog acts like an empty one.
        const auto json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        if (!json.is_object()) return out;
        for (const auto& [key, entry] : json.items())
            if (entry.is_object() && entry.contains("value") && entry["value"].is_string())
                out.emplace(key, entry["value"].get<std::string>());
        return out;
    }();
    return table;
}

}  // namespace

QString localized(std::string_view key) {
    const auto& table = catalog();
    // The transparent comparator finds a string_view without building a std::string.
    if (auto found = table.find(key); found != table.end()) return QString::fromStdString(found->second);
    // The length is passed because a string_view need not end in a null character.
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

}  // namespace ArchivePreviewUI
