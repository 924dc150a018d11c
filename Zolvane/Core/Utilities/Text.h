#pragma once
// The one lookup of user-visible texts. The catalog (Resources/Localizable.json,
// English) maps keys and literal texts to ICU MessageFormat patterns:
//
//     text("commonCancel")                          -> "Cancel"
//     text("commonPasswordProtectedMessage", name)  -> "“a.zip” is protected by a password."
//     text("itemCount", 3)                          -> "3 items"   ({0, plural, one {# item} other {# items}})
//
// A key the catalog lacks falls back to itself, so a literal English text can
// be passed as it is; with arguments the literal is used as the pattern.
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace Zolvane {

// One argument of a pattern: a text or a number (plurals need numbers).
struct TextArg {
    std::variant<QString, std::int64_t, double> value;

    TextArg(const QString& s) : value(s) {}
    TextArg(const char* s) : value(QString::fromUtf8(s)) {}
    TextArg(const std::string& s) : value(QString::fromStdString(s)) {}
    TextArg(std::string_view s) : value(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()))) {}
    TextArg(int v) : value(static_cast<std::int64_t>(v)) {}
    TextArg(long v) : value(static_cast<std::int64_t>(v)) {}
    TextArg(long long v) : value(static_cast<std::int64_t>(v)) {}
    TextArg(unsigned v) : value(static_cast<std::int64_t>(v)) {}
    TextArg(unsigned long v) : value(static_cast<std::int64_t>(v)) {}
    TextArg(unsigned long long v) : value(static_cast<std::int64_t>(v)) {}
    TextArg(double v) : value(v) {}
};

QString text(std::string_view keyOrLiteral);
QString text(std::string_view keyOrLiteral, const std::vector<TextArg>& args);

template <typename First, typename... Rest>
    requires(!std::is_same_v<std::remove_cvref_t<First>, std::vector<TextArg>>)
QString text(std::string_view keyOrLiteral, First&& first, Rest&&... rest) {
    return text(keyOrLiteral, std::vector<TextArg>{TextArg(std::forward<First>(first)), TextArg(std::forward<Rest>(rest))...});
}

// A text as the title of an action, menu or button: Qt reads "&" there as the
// mark of the next letter's keyboard mnemonic, so each one is doubled to show.
QString actionTitle(const QString& shown);

// Whether the catalog has an entry for the key (tests check catalog coverage).
bool hasText(std::string_view key);

}  // namespace Zolvane
