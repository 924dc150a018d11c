/*
 * Looks up user-visible texts in a catalog that is read from the compiled-in resources on first
 * use and kept for the life of the process. A key found there goes through ICU MessageFormat in
 * the user's locale; each failure on the way is logged and still yields a readable string, never
 * an exception to the caller.
 */
#include "Core/Utilities/Text.h"

#include "Core/Utilities/Locale.h"
#include "Core/Utilities/Resources.h"
#include "lk/Logger.h"

#include <QFile>

#include <nlohmann/json.hpp>
#include <unicode/fmtable.h>
#include <unicode/msgfmt.h>
#include <unicode/unistr.h>

#include <map>
#include <mutex>

namespace Zolvane {
namespace {

const lk::Logger log("app.Zolvane", "text");

// Built once by the static's initialiser. A missing or malformed file leaves the map empty for
// good, and lookups then fall back to the key itself. The std::less<> comparator lets a
// string_view be looked up without making a std::string.
const std::map<std::string, std::string, std::less<>>& catalog() {
    static const auto entries = [] {
        std::map<std::string, std::string, std::less<>> map;
        // Must come before the file is opened, or the resource may not be registered yet.
        ensureResources();
        QFile file(QStringLiteral(":/Localizable.json"));
        if (!file.open(QIODevice::ReadOnly)) {
            log.error("Text catalog missing");
            return map;
        }
        const QByteArray bytes = file.readAll();
        // With exceptions turned off, a syntax error gives a discarded value, which fails the
        // is_object() test below.
        auto json = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (!json.is_object()) {
            log.error("Text catalog is not a JSON object");
            return map;
        }
        for (auto& [key, value] : json.items())
            if (value.is_string()) map.emplace(key, value.get<std::string>());
        return map;
    }();
    return entries;
}

// ICU and Qt both hold UTF-16, so the units are copied without conversion; the length is in units,
// not characters.
icu::UnicodeString toICU(const QString& s) {
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<int32_t>(s.size()));
}

QString fromICU(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

}  // namespace

bool hasText(std::string_view key) { return catalog().find(key) != catalog().end(); }

QString text(std::string_view keyOrLiteral) {
    auto it = catalog().find(keyOrLiteral);
    const std::string_view pattern = it != catalog().end() ? std::string_view(it->second) : keyOrLiteral;
    // Without arguments a pattern is still read by MessageFormat, so that quoting
    // ('{' and doubled apostrophes) means the same with and without arguments.
    if (it == catalog().end()) return QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size()));
    return text(keyOrLiteral, std::vector<TextArg>{});
}

QString text(std::string_view keyOrLiteral, const std::vector<TextArg>& args) {
    auto it = catalog().find(keyOrLiteral);
    // The conditional makes a temporary string in both cases, and the reference keeps it alive
    // until the function returns.
    const std::string& patternText = it != catalog().end() ? it->second : std::string(keyOrLiteral);
    UErrorCode status = U_ZERO_ERROR;
    icu::MessageFormat format(icu::UnicodeString::fromUTF8(patternText), userLocale(), status);
    if (U_FAILURE(status)) {
        log.error("Text pattern cannot be read", {{"key", std::string(keyOrLiteral)}, {"error", u_errorName(status)}});
        return QString::fromStdString(patternText);
    }
    std::vector<icu::Formattable> values;
    values.reserve(args.size());
    // Order matters: the first argument fills {0}, the second {1}.
    for (const auto& arg : args) {
        if (auto s = std::get_if<QString>(&arg.value)) values.emplace_back(toICU(*s));
        else if (auto i = std::get_if<std::int64_t>(&arg.value)) values.emplace_back(static_cast<int64_t>(*i));
        else values.emplace_back(std::get<double>(arg.value));
    }
    icu::UnicodeString out;
    icu::FieldPosition pos;
    format.format(values.data(), static_cast<int32_t>(values.size()), out, pos, status);
    if (U_FAILURE(status)) {
        log.error("Text cannot be formatted", {{"key", std::string(keyOrLiteral)}, {"error", u_errorName(status)}});
        return QString::fromStdString(patternText);
    }
    return fromICU(out);
}

// Apply it once, as the last step: "Donate & Support" becomes "Donate && Support", and a second
// pass would double the marks again.
QString actionTitle(const QString& shown) {
    QString escaped = shown;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace Zolvane
