#pragma once
// The eight pop-up pickers of the compression options, each bound both ways
// to one property of an ArchiveSaveOptions, and the texts they show. Used by
// the save panel's accessory row, the option rows, the drop window and the
// General settings pane.
//
// Item data: none ("Automatic", "Don't split") is a null QVariant; sizes and
// levels are unsigned 64-bit numbers (not solid 0, one solid block 2^64-1);
// formats, methods and encryptions their raw values ("7z", "lzma2", "aes256").
#include "Core/Settings/ArchiveSaveOptions.h"

#include <QComboBox>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Zolvane {

// The level's name: Store 0, Fastest 1, Fast 3, Maximum 7, Ultra 9, Normal otherwise.
QString compressionLevelName(std::uint32_t level);
// A byte size for the size pickers: 1024-based units for whole multiples of
// 1024, else 1000-based; KB without decimals, MB with one, GB and above with
// two, trailing zeros dropped; zero is "Zero KB".
QString sizeName(std::uint64_t bytes);
// "LZMA2", "Deflate", ...; "AES-256", "ZipCrypto".
QString methodDisplayName(Core::ArchiveSaveOptions::Method method);
QString encryptionDisplayName(Core::ArchiveSaveOptions::Encryption encryption);
// The user-visible text of a password problem.
QString passwordProblemMessage(Core::ArchiveSaveOptions::PasswordProblem problem);

// A picker over one option. Its choices follow the options' format and
// method; the shown choice follows the property. Each side is set only when
// its value differs from the other, since the options announce every
// assignment, changed or not.
class OptionPicker : public QComboBox {
    Q_OBJECT
public:
    using Value = std::optional<std::uint64_t>;
    struct Choice {
        QString text;
        Value value;
        QVariant data;
    };

    Core::ArchiveSaveOptions* options() const { return options_; }
    // The values of the choices, in order.
    std::vector<Value> values() const;
    Value currentValue() const;
    // Chooses the entry holding the value, as a user would; false when none does.
    bool choose(Value value);

protected:
    OptionPicker(Core::ArchiveSaveOptions& options, QWidget* parent);
    // Called by each picker's constructor once the functions are set.
    void bind(std::function<std::vector<Choice>()> choices, std::function<Value()> read,
              std::function<void(Value)> write);

private:
    void refresh();
    void userChose(int index);

    QPointer<Core::ArchiveSaveOptions> options_;
    std::function<std::vector<Choice>()> choices_;
    std::function<Value()> read_;
    std::function<void(Value)> write_;
    std::vector<Value> values_;
    bool refreshing_ = false;
};

class FormatPicker : public OptionPicker {
    Q_OBJECT
public:
    explicit FormatPicker(Core::ArchiveSaveOptions& options, QWidget* parent = nullptr);
};

class LevelPicker : public OptionPicker {
    Q_OBJECT
public:
    explicit LevelPicker(Core::ArchiveSaveOptions& options, QWidget* parent = nullptr);
};

class VolumeControl : public OptionPicker {
    Q_OBJECT
public:
    explicit VolumeControl(Core::ArchiveSaveOptions& options, QWidget* parent = nullptr);
};

class EncryptionControl : public OptionPicker {
    Q_OBJECT
public:
    explicit EncryptionControl(Core::ArchiveSaveOptions& options, QWidget* parent = nullptr);
};

class MethodControl : public OptionPicker {
    Q_OBJECT
public:
    explicit MethodControl(Core::ArchiveSaveOptions& options, QWidget* parent = nullptr);
};

class DictionaryControl : public OptionPicker {
    Q_OBJECT
public:
    explicit DictionaryControl(Core::ArchiveSaveOptions& options, QWidget* parent = nullptr);
};

class WordSizeControl : public OptionPicker {
    Q_OBJECT
public:
    explicit WordSizeControl(Core::ArchiveSaveOptions& options, QWidget* parent = nullptr);
};

class SolidControl : public OptionPicker {
    Q_OBJECT
public:
    explicit SolidControl(Core::ArchiveSaveOptions& options, QWidget* parent = nullptr);
};

}  // namespace Zolvane
