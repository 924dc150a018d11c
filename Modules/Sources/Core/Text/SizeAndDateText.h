#pragma once
// The ICU steps both size-and-date formatters share (the archive window's and
// the preview's): byte counts in 1000-based units and the numeric relative
// phrase of a recent date. Each caller keeps its own formatters, locking and
// rule for which days count as recent.
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Locale;
class NumberFormat;
class RelativeDateTimeFormatter;
class UnicodeString;
U_NAMESPACE_END

namespace Core::Text {

QString fromICU(const icu::UnicodeString& text);

// A decimal formatter rounding half to even, with up to `maxFractionDigits`.
std::unique_ptr<icu::NumberFormat> byteNumberFormatter(const icu::Locale& locale, int maxFractionDigits);

// "1 KB", "1.5 GB": the unit by integer comparison (a quotient of logarithms
// rounds up just below a power of 1000 and would jump a unit early), whole
// numbers up to MB through `whole`, one decimal above through `fractional`;
// "Unknown" for the number when a formatter is missing.
QString formatByteCount(std::uint64_t count, const icu::NumberFormat* whole, const icu::NumberFormat* fractional);

// "2 hours ago", "in 0 seconds": numeric, in the largest unit of the
// difference that is not zero; a moment past counts backwards, zero and later
// forwards, as the platform's formatter does. Empty when ICU fails.
QString relativePhrase(const icu::RelativeDateTimeFormatter& formatter, std::chrono::seconds fromNow);

}  // namespace Core::Text
