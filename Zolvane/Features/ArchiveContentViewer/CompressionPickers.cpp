/*
 * Combo boxes that edit one shared options object, all built on OptionPicker. A subclass passes
 * bind() three callbacks: one lists the choices, one reads its property and one writes it. A
 * user's choice runs through userChose() to the write callback; the change signals of the options
 * lead to refresh(), which rebuilds the rows if they differ and selects the current value. values_
 * runs parallel to the rows, and refreshing_ keeps the picker's own row changes from being taken
 * for the user's. An empty value stands for a choice such as automatic or no splitting.
 */
#include "Features/ArchiveContentViewer/CompressionPickers.h"

#include "Core/Utilities/Locale.h"
#include "Core/Utilities/Text.h"

#include <unicode/numberformatter.h>

#include <array>
#include <limits>

namespace Zolvane {

using Options = Core::ArchiveSaveOptions;
using CompressionOptions = SevenZipKit::CompressionOptions;

QString compressionLevelName(std::uint32_t level) {
    switch (level) {
    case 0: return text("archiveSaveLevelStore");
    case 1: return text("archiveSaveLevelFastest");
    case 3: return text("archiveSaveLevelFast");
    case 7: return text("archiveSaveLevelMaximum");
    case 9: return text("archiveSaveLevelUltra");
    // Level 5 has no case of its own: it and unlisted numbers such as 2 or 8 read as normal.
    default: return text("archiveSaveLevelNormal");
    }
}

namespace {

// Formats for the user's locale with at most the given fraction digits, so trailing zeros are
// dropped: 1.5 with two digits stays 1.5. Ties go to the even digit, so 2.5 with none gives 2.
QString formatNumber(double value, int maxFractionDigits) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString formatted = icu::number::NumberFormatter::withLocale(userLocale())
                                             .precision(icu::number::Precision::maxFraction(maxFractionDigits))
                                             .roundingMode(UNUM_ROUND_HALFEVEN)
                                             .formatDouble(value, status)
                                             .toString(status);
    // The fallback ignores the locale and pads with zeros: 1.5 with two digits becomes 1.50.
    if (U_FAILURE(status)) return QString::number(value, 'f', maxFractionDigits);
    // Both character types are 16-bit UTF-16 units. The length is passed because ICU's buffer need
    // not end in a zero.
    return QString(reinterpret_cast<const QChar*>(formatted.getBuffer()), formatted.length());
}

}  // namespace

QString sizeName(std::uint64_t bytes) {
    // As the platform's formatter does, counts beyond a signed 64-bit value are clamped.
    const std::uint64_t count = std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max());
    if (count == 0) return text("Zero KB");
    if (count == 1) return text("1 byte");
    // Whole multiples of 1024 are counted in 1024s, other sizes in 1000s, so both kinds come out
    // round: 65536 gives 64 KB and 1000000 gives 1 MB. The largest clamped count is no such
    // multiple and reads 9.22 EB.
    const double base = count % 1024 == 0 ? 1024.0 : 1000.0;
    static constexpr std::array<const char*, 9> units{"bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    std::size_t unit = 0;
    double value = static_cast<double>(count);
    while (value >= base && unit + 1 < units.size()) {
        value /= base;
        ++unit;
    }
    // No fraction for bytes and KB, one digit for MB, two above. 1572864 is 1.5 MB, but 1536,
    // counted in 1000s, is 1.536 and shows as 2 KB.
    const int fractionDigits = unit <= 1 ? 0 : unit == 2 ? 1 : 2;
    return formatNumber(value, fractionDigits) + QLatin1Char(' ') + QString::fromLatin1(units[unit]);
}

QString methodDisplayName(Options::Method method) {
    // With no default case, a compiler can warn when a method is added without a name; a value
    // outside the list gives an empty string.
    switch (method) {
    case Options::Method::lzma2: return QStringLiteral("LZMA2");
    case Options::Method::lzma: return QStringLiteral("LZMA");
    case Options::Method::deflate: return QStringLiteral("Deflate");
    case Options::Method::bzip2: return QStringLiteral("BZip2");
    case Options::Method::ppmd: return QStringLiteral("PPMd");
    case Options::Method::copy: return QStringLiteral("Copy");
    }
    return {};
}

QString encryptionDisplayName(Options::Encryption encryption) {
    // Every value but zipCrypto reads as AES-256, so a further kind of encryption would need its
    // own case here.
    return encryption == Options::Encryption::zipCrypto ? QStringLiteral("ZipCrypto") : QStringLiteral("AES-256");
}

QString passwordProblemMessage(Options::PasswordProblem problem) {
    switch (problem) {
    case Options::PasswordProblem::mismatch: return text("errorPasswordMismatch");
    case Options::PasswordProblem::notASCII: return text("archiveContentViewerZipPasswordCharacterHint");
    case Options::PasswordProblem::tooLong:
        // The limit is passed as an argument to the text, so the hint follows the constant.
        return text("archivePasswordMaxLengthHint", CompressionOptions::zipAESPasswordLimit);
    }
    return {};
}

// MARK: - The shared picker

OptionPicker::OptionPicker(Options& options, QWidget* parent) : QComboBox(parent), options_(&options) {
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Connected before bind() has set the callbacks. Until then values_ is empty, so userChose()
    // returns at its range check and calls none of them.
    connect(this, &QComboBox::currentIndexChanged, this, &OptionPicker::userChose);
}

// To be called from the subclass's constructor: it fills the list at once, so all three callbacks
// must already work when it is called.
void OptionPicker::bind(std::function<std::vector<Choice>()> choices, std::function<Value()> read,
                        std::function<void(Value)> write) {
    choices_ = std::move(choices);
    read_ = std::move(read);
    write_ = std::move(write);
    // The choices depend on the format and method; the shown one on the property.
    for (auto signal : {&Options::formatChanged, &Options::levelChanged, &Options::methodChanged,
                        &Options::dictionarySizeChanged, &Options::wordSizeChanged, &Options::solidBlockSizeChanged,
                        &Options::encryptionChanged, &Options::volumeSizeChanged})
        connect(options_.data(), signal, this, &OptionPicker::refresh);
    refresh();
}

std::vector<OptionPicker::Value> OptionPicker::values() const { return values_; }

// An empty result has two meanings: no row is selected, or the selected row itself stands for the
// empty value, as the automatic one does. currentIndex() tells them apart.
OptionPicker::Value OptionPicker::currentValue() const {
    const int index = currentIndex();
    if (index < 0 || index >= static_cast<int>(values_.size())) return std::nullopt;
    return values_[static_cast<std::size_t>(index)];
}

// Selects the row as a user would, so the value is written to the options through userChose(). If
// the row is already current, nothing is emitted or written but the result is still true; a value
// not on offer returns false and leaves the selection alone.
bool OptionPicker::choose(Value value) {
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (values_[i] == value) {
            setCurrentIndex(static_cast<int>(i));
            return true;
        }
    }
    return false;
}

void OptionPicker::refresh() {
    if (!options_ || refreshing_) return;
    // clear(), addItem() and setCurrentIndex() all emit currentIndexChanged. Without this flag
    // userChose() would write a row the user never picked, for example when the first item added
    // to an empty box becomes current.
    refreshing_ = true;
    const std::vector<Choice> choices = choices_();
    std::vector<Value> values;
    values.reserve(choices.size());
    for (const Choice& c : choices) values.push_back(c.value);
    // Rows are rebuilt only if a value or a text differs, so a change of the selected value alone
    // does not clear the list.
    bool sameTexts = values == values_ && count() == static_cast<int>(choices.size());
    for (std::size_t i = 0; sameTexts && i < choices.size(); ++i)
        sameTexts = itemText(static_cast<int>(i)) == choices[i].text;
    if (!sameTexts) {
        clear();
        for (const Choice& c : choices) addItem(c.text, c.data);
        values_ = std::move(values);
    }
    const Value current = read_();
    // Stays -1 when the property holds a value not on offer, which leaves the box with no
    // selection instead of a wrong one.
    int index = -1;
    for (std::size_t i = 0; i < values_.size(); ++i)
        if (values_[i] == current) index = static_cast<int>(i);
    if (index != currentIndex()) setCurrentIndex(index);
    refreshing_ = false;
}

void OptionPicker::userChose(int index) {
    if (refreshing_ || !options_ || index < 0 || index >= static_cast<int>(values_.size())) return;
    const Value chosen = values_[static_cast<std::size_t>(index)];
    // Writing makes the options emit, which comes back through refresh(); if the options settle on
    // another value, the box moves to that one. An unchanged value is not written.
    if (chosen != read_()) write_(chosen);
}

// MARK: - The eight pickers

namespace {

using Value = OptionPicker::Value;
using Choice = OptionPicker::Choice;

// The data given to each item is for readers of the combo box; the picker itself works from
// values_.
QVariant sizeData(std::uint64_t v) { return QVariant::fromValue<qulonglong>(v); }
QString rawText(std::string_view raw) { return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())); }

// Enumerators travel as integers so that all pickers share one value type; the write callbacks
// cast them back.
template <typename Enum>
Value enumValue(Enum e) {
    return static_cast<std::uint64_t>(e);
}

template <typename Number>
Value widened(const std::optional<Number>& v) {
    // Empty has to stay empty, not become 0, or the automatic row would no longer match.
    if (!v) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
}

Choice automaticEntry() { return {text("archiveContentViewerAutomatic"), std::nullopt, QVariant()}; }

}  // namespace

FormatPicker::FormatPicker(Options& options, QWidget* parent) : OptionPicker(options, parent) {
    bind(
        [] {
            std::vector<Choice> choices;
            for (auto format : CompressionOptions::allFormats) {
                const QString raw = rawText(CompressionOptions::rawValue(format));
                choices.push_back({raw, enumValue(format), raw});
            }
            return choices;
        },
        [this] { return enumValue(this->options()->format()); },
        [this](Value v) { this->options()->setFormat(static_cast<Options::Format>(v.value_or(0))); });
}

LevelPicker::LevelPicker(Options& options, QWidget* parent) : OptionPicker(options, parent) {
    bind(
        [this] {
            std::vector<Choice> choices;
            for (std::uint32_t level : this->options()->levels())
                choices.push_back({compressionLevelName(level), level, sizeData(level)});
            return choices;
        },
        [this] { return Value(this->options()->level()); },
        [this](Value v) { this->options()->setLevel(static_cast<std::uint32_t>(v.value_or(5))); });
}

VolumeControl::VolumeControl(Options& options, QWidget* parent) : OptionPicker(options, parent) {
    bind(
        [this] {
            // The empty value means one undivided archive, so the first row is always there, even
            // with no sizes on offer.
            std::vector<Choice> choices{{text("archiveSaveDontSplit"), std::nullopt, QVariant()}};
            for (std::uint64_t size : this->options()->volumeSizes()) choices.push_back({sizeName(size), size, sizeData(size)});
            return choices;
        },
        [this] { return this->options()->volumeSize(); },
        [this](Value v) { this->options()->setVolumeSize(v); });
}

EncryptionControl::EncryptionControl(Options& options, QWidget* parent) : OptionPicker(options, parent) {
    bind(
        [this] {
            std::vector<Choice> choices;
            // The list is asked for anew at each refresh, so it follows the format; the rows are
            // rebuilt only when it really changed.
            for (auto encryption : this->options()->encryptions())
                choices.push_back({encryptionDisplayName(encryption), enumValue(encryption),
                                   rawText(CompressionOptions::rawValue(encryption))});
            return choices;
        },
        [this] { return enumValue(this->options()->encryption()); },
        [this](Value v) { this->options()->setEncryption(static_cast<Options::Encryption>(v.value_or(0))); });
}

MethodControl::MethodControl(Options& options, QWidget* parent) : OptionPicker(options, parent) {
    bind(
        [this] {
            std::vector<Choice> choices{automaticEntry()};
            for (auto method : this->options()->methods())
                choices.push_back({methodDisplayName(method), enumValue(method), rawText(CompressionOptions::rawValue(method))});
            return choices;
        },
        [this] {
            // The method is optional: when none is set, the empty value selects the automatic row,
            // and choosing that row writes none back.
            const auto& method = this->options()->method();
            return method ? enumValue(*method) : Value();
        },
        [this](Value v) {
            this->options()->setMethod(v ? std::optional<Options::Method>(static_cast<Options::Method>(*v)) : std::nullopt);
        });
}

DictionaryControl::DictionaryControl(Options& options, QWidget* parent) : OptionPicker(options, parent) {
    bind(
        [this] {
            // The sizes are usually powers of two, which sizeName() counts in 1024s: 16777216
            // shows as 16 MB.
            std::vector<Choice> choices{automaticEntry()};
            for (std::uint64_t size : this->options()->dictionarySizes())
                choices.push_back({sizeName(size), size, sizeData(size)});
            return choices;
        },
        [this] { return this->options()->dictionarySize(); },
        [this](Value v) { this->options()->setDictionarySize(v); });
}

WordSizeControl::WordSizeControl(Options& options, QWidget* parent) : OptionPicker(options, parent) {
    bind(
        [this] {
            std::vector<Choice> choices{automaticEntry()};
            for (std::uint32_t size : this->options()->wordSizes())
                choices.push_back({QString::number(size), size, sizeData(size)});
            return choices;
        },
        [this] { return widened(this->options()->wordSize()); },
        [this](Value v) {
            // Narrowing back to 32 bits loses nothing, as the values offered came from a 32-bit
            // list.
            this->options()->setWordSize(v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt);
        });
}

SolidControl::SolidControl(Options& options, QWidget* parent) : OptionPicker(options, parent) {
    bind(
        [this] {
            // Three values are special: empty is automatic, 0 is non-solid and the largest 64-bit
            // number is a single solid block. Empty and 0 must therefore not be mixed up.
            constexpr std::uint64_t oneBlock = std::numeric_limits<std::uint64_t>::max();
            std::vector<Choice> choices{automaticEntry(), {text("archiveSaveNonSolid"), 0, sizeData(0)}};
            for (std::uint64_t size : this->options()->solidBlockSizes())
                if (size != oneBlock) choices.push_back({sizeName(size), size, sizeData(size)});
            choices.push_back({text("archiveSaveSolid"), oneBlock, sizeData(oneBlock)});
            return choices;
        },
        [this] { return this->options()->solidBlockSize(); },
        [this](Value v) { this->options()->setSolidBlockSize(v); });
}

}  // namespace Zolvane
