#include "Core/Models/NaturalSortKey.h"

#include <QLocale>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace Core {

namespace {

std::unique_ptr<icu::Collator> makeCollator() {
    const std::string name = QLocale::system().name().toStdString();
    const icu::Locale locale = (name.empty() || name == "C" || name == "POSIX") ? icu::Locale::getRoot()
                                                                                : icu::Locale(name.c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    // Secondary strength: accents count, case does not.
    collator->setStrength(icu::Collator::SECONDARY);
    status = U_ZERO_ERROR;
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return collator;
}

// Collators must not be shared between threads.
const icu::Collator& collator() {
    thread_local std::unique_ptr<icu::Collator> instance = makeCollator();
    return *instance;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string naturalSortKey(std::string_view utf8) {
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // Written into a buffer kept per thread, so each key costs one allocation
    // of its own size: a hundred thousand of them are kept.
    thread_local std::string buffer(256, '\0');
    int32_t needed = collator().getSortKey(unicode, reinterpret_cast<std::uint8_t*>(buffer.data()),
                                           static_cast<int32_t>(buffer.size()));
    if (needed > static_cast<int32_t>(buffer.size())) {
        buffer.resize(std::size_t(needed));
        needed = collator().getSortKey(unicode, reinterpret_cast<std::uint8_t*>(buffer.data()), needed);
    }
    return std::string(buffer.data(), needed > 0 ? std::size_t(needed - 1) : 0);  // without the terminating zero
}

std::string searchFolded(std::string_view utf8) {
    if (isAscii(utf8)) {
        std::string lower(utf8);
        for (auto& c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
        return lower;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // Normalised on both sides of the folding: folding can undo a composition.
    if (U_SUCCESS(status)) text = nfc->normalize(text, status);
    text.foldCase();
    if (U_SUCCESS(status)) text = nfc->normalize(text, status);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace Core
