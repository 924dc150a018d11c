/*
 * Checks, encodes and decodes the text of app URLs byte by byte, without regard to locale.
 * queryItems rejects characters no URL may hold, cuts out the query, splits it at the raw
 * separators and only then decodes each name and value. percentDecode accepts a result only if
 * isValidUtf8 does, so decoded items are always valid UTF-8.
 */
#include "FinderMenu/UrlText.h"

namespace FinderMenu::UrlText {

namespace {

bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%" and "#" are absent, so the encoder escapes them and a literal "%" becomes "%25", which
// cannot be mistaken for an escape.
bool queryAllowed(unsigned char c) {
    if (isAlpha(c) || isDigit(c)) return true;
    switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '/': case '?':
        return true;
    default:
        return false;
    }
}

// Any character a URL may hold: unreserved, reserved and "%".
bool uriCharacter(unsigned char c) {
    if (queryAllowed(c)) return true;
    return c == '#' || c == '[' || c == ']' || c == '%';
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        char32_t cp;
        // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the input is invalid, and this test also keeps the loop
        // below within bounds.
        if (i + length > n) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) ||
            cp > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

bool isScheme(std::string_view text) {
    if (text.empty() || !isAlpha(static_cast<unsigned char>(text.front()))) return false;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

bool pathPieceAllowed(unsigned char c) { return c != ',' && queryAllowed(c); }
bool queryValueAllowed(unsigned char c) { return c != '&' && queryAllowed(c); }

std::string percentEncode(std::string_view bytes, bool (*allowed)(unsigned char)) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (allowed(c)) {
            out += ch;
        } else {
            out += '%';
            // The high half comes first: a comma, 0x2C, becomes "%2C".
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two digits must follow: "%41" passes with i = 0 and size 3, while "%4" fails with size
        // 2.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(static_cast<unsigned char>(text[i + 1]));
        const int low = hexValue(static_cast<unsigned char>(text[i + 2]));
        if (high < 0 || low < 0) return std::nullopt;
        // "%41" gives 4 * 16 + 1 = 65, the letter A. A "+" is not an escape here and stays a plus.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Tested on the whole result, since one character may be spread over several escapes.
    if (!isValidUtf8(out)) return std::nullopt;
    return out;
}

// An absent name and a first match without "=" both give nothing; a caller that must tell them
// apart has to look at items.
std::optional<std::string> QueryItems::value(std::string_view name) const {
    for (const auto& [itemName, itemValue] : items)
        if (itemName == name) return itemValue;
    return std::nullopt;
}

QueryItems queryItems(std::string_view afterHost) {
    for (char ch : afterHost)
        if (!uriCharacter(static_cast<unsigned char>(ch))) return {};

    // The fragment is cut off first, so a "?" after "#" does not start a query. Without "#",
    // substr takes everything.
    const auto hash = afterHost.find('#');
    std::string_view beforeFragment = afterHost.substr(0, hash);
    const auto question = beforeFragment.find('?');
    if (question == std::string_view::npos) return {};
    std::string_view query = beforeFragment.substr(question + 1);

    QueryItems result;
    while (true) {
        const auto amp = query.find('&');
        // Splitting before decoding keeps an encoded "%26" inside its value. "a=1&b" gives a with
        // the value 1 and b with none.
        std::string_view item = query.substr(0, amp);
        // Only the first "=" separates: "a=b=c" has the value "b=c".
        const auto eq = item.find('=');
        auto name = percentDecode(item.substr(0, eq));
        if (!name) return {};
        std::optional<std::string> value;
        if (eq != std::string_view::npos) {
            value = percentDecode(item.substr(eq + 1));
            if (!value) return {};
        }
        result.items.emplace_back(std::move(*name), std::move(value));
        // The end is tested after adding the item, so an empty query or a trailing "&" yields an
        // item with an empty name.
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return result;
}

}  // namespace FinderMenu::UrlText
