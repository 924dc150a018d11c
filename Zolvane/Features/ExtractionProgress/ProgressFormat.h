#pragma once
// The texts of the progress rows, apart from the widgets: byte counts, speeds,
// remaining times and the archive's type badge. The updater shows its
// download sizes with formatBytes too.
#include <QString>

#include <cstdint>
#include <string_view>

namespace Zolvane::ProgressFormat {

// Decimal units (1 KB = 1000 bytes) from bytes upward, the unit picked by
// integer comparison; zero is written as a word ("Zero bytes"). Fractions,
// rounded half-even: none for bytes and KB, one for MB, two from GB up,
// trailing zeros dropped.
QString formatBytes(std::int64_t bytes);

// The speed dropped to whole bytes, then formatBytes and "/s". Not-a-number
// and negative speeds read as 0, speeds past the 64-bit range as its largest.
QString formatSpeed(double bytesPerSecond);

// Whole seconds (rounded) in hours, minutes and seconds, abbreviated, at most
// the two largest non-zero units ("1h 5m", "42s", "0s"). A stalled job's
// remaining time may be enormous or infinite: not-a-number and negatives read
// as 0, and anything past a million hours is shown as a million hours.
QString formatDuration(double seconds);

// Two significant digits, half-way values away from zero; 0 for 0, negatives
// and values that are not finite.
double quantized(double value);

// The archive name's extension (after the last dot of the last path
// component), upper-cased, at most its first four characters.
QString typeBadge(std::string_view archiveName);

}  // namespace Zolvane::ProgressFormat
