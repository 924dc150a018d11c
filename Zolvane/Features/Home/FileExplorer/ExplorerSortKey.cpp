/*
 * Turns a text into bytes whose plain comparison gives the collation order, so a sort can compute
 * each key once and then compare strings. Each thread builds its own collator on first use and
 * keeps it, so no lock is needed.
 */
#include "Features/Home/FileExplorer/ExplorerSortKey.h"

#include <QLocale>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace Zolvane {
namespace {

std::unique_ptr<icu::Collator> makeCollator() {
    std::string name = QLocale::system().name().toStdString();
    icu::Locale locale = (name.empty() || name == "C" || name == "POSIX") ? icu::Locale::getRoot()
                                                                          : icu::Locale(name.c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    // Secondary strength still tells accents apart but not case, so "A" and "a" get equal keys.
    collator->setStrength(icu::Collator::SECONDARY);
    status = U_ZERO_ERROR;
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return collator;
}

}  // namespace

std::string explorerSortKey(const QString& text) {
    thread_local std::unique_ptr<icu::Collator> collator = makeCollator();
    icu::UnicodeString unicode(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
    std::string key(unicode.length() * 4 + 16, '\0');
    int32_t needed = collator->getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    // getSortKey returns the length the key needs, even when the buffer is too small, so one retry
    // at that size is enough.
    if (needed > static_cast<int32_t>(key.size())) {
        key.resize(needed);
        needed = collator->getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()), needed);
    }
    // The returned length counts the closing zero byte, which is dropped here.
    key.resize(needed > 0 ? needed - 1 : 0);
    return key;
}

}  // namespace Zolvane
