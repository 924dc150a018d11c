#pragma once
// The choices for writing a new archive, as the save panel and quick
// compression offer them: validated, remembered per format in the user
// defaults, and turned into the writer's compression options.
#include "Platform/UserDefaults.h"
#include "SevenZipKit/CompressionOptions.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Core {

// The format of a new archive when nothing else decides. (The format is a
// closed enumeration of the writer's kit, so the constant lives beside it.)
inline constexpr SevenZipKit::CompressionOptions::Format newArchiveFormat = SevenZipKit::CompressionOptions::Format::zip;

class ArchiveSaveOptions : public QObject {
    Q_OBJECT
public:
    using CompressionOptions = SevenZipKit::CompressionOptions;
    using Format = CompressionOptions::Format;
    using Method = CompressionOptions::Method;
    using Encryption = CompressionOptions::Encryption;

    // Which family of settings keys the model reads and writes.
    enum class Storage { savePanel, quickCompress };

    static std::string settingsKey(Storage storage, Format format);
    static std::string formatKey(Storage storage);
    // Level setting of earlier versions; only quick compression had one.
    static std::optional<std::string> legacyLevelKey(Storage storage);

    // In the order a user interface reports them.
    enum class PasswordProblem { mismatch, notASCII, tooLong };

    // The choices remembered for one format, as stored in the defaults.
    struct Remembered {
        std::uint32_t level = 5;
        std::optional<std::string> method;
        std::optional<std::uint64_t> dictionarySize;
        std::optional<std::uint32_t> wordSize;
        std::optional<std::uint64_t> solidBlockSize;  // 0: not solid
        std::optional<std::string> encryption;
        bool encryptFileNames = false;

        bool operator==(const Remembered&) const = default;

        // Compact JSON; absent fields are left out.
        std::string toJSON() const;
        // No value for text that is not a JSON object with the required
        // members of the right types.
        static std::optional<Remembered> fromJSON(const std::string& text);
    };

    // Reads the remembered choices; writes nothing. `defaults` must outlive the model.
    ArchiveSaveOptions(Platform::UserDefaults& defaults, Storage storage, QObject* parent = nullptr);

    Format format() const { return format_; }
    std::uint32_t level() const { return level_; }
    const std::optional<Method>& method() const { return method_; }
    const std::optional<std::uint64_t>& dictionarySize() const { return dictionarySize_; }
    const std::optional<std::uint32_t>& wordSize() const { return wordSize_; }
    const std::optional<std::uint64_t>& solidBlockSize() const { return solidBlockSize_; }
    const std::string& password() const { return password_; }
    const std::string& passwordConfirmation() const { return passwordConfirmation_; }
    Encryption encryption() const { return encryption_; }
    bool encryptFileNames() const { return encryptFileNames_; }
    const std::optional<std::uint64_t>& volumeSize() const { return volumeSize_; }
    Storage storage() const { return storage_; }
    const std::map<Format, Remembered>& remembered() const { return remembered_; }

    // Every assignment notifies and runs its observer, also for an unchanged value.
    void setFormat(Format format);
    void setLevel(std::uint32_t level);
    void setMethod(std::optional<Method> method);
    void setDictionarySize(std::optional<std::uint64_t> size);
    void setWordSize(std::optional<std::uint32_t> size);
    void setSolidBlockSize(std::optional<std::uint64_t> size);
    void setPassword(std::string password);
    void setPasswordConfirmation(std::string confirmation);
    void setEncryption(Encryption encryption);
    void setEncryptFileNames(bool encrypt);
    void setVolumeSize(std::optional<std::uint64_t> size);

    // Writes the remembered choices of every visited format and the current format.
    void remember();

    const std::vector<std::uint32_t>& levels() const { return CompressionOptions::levels(); }
    std::vector<Method> methods() const { return CompressionOptions::methods(format_); }
    std::vector<std::uint64_t> dictionarySizes() const;
    std::vector<std::uint32_t> wordSizes() const;
    std::vector<Encryption> encryptions() const { return CompressionOptions::encryptions(format_); }
    bool canEncryptFileNames() const { return CompressionOptions::canEncryptFileNames(format_); }
    bool hasSolidBlocks() const { return CompressionOptions::hasSolidBlocks(format_); }
    const std::vector<std::uint64_t>& solidBlockSizes() const { return CompressionOptions::solidBlockSizes(); }
    const std::vector<std::uint64_t>& volumeSizes() const { return CompressionOptions::volumeSizes(); }
    bool compresses() const { return level_ != 0; }
    std::optional<PasswordProblem> passwordProblem() const;
    bool canSave() const { return !passwordProblem().has_value(); }
    // No value while the password has a problem.
    std::optional<CompressionOptions> compressionOptions() const;
    // Compression started from the home page: the format only, at level 5.
    CompressionOptions startPageOptions() const;

signals:
    void formatChanged();
    void levelChanged();
    void methodChanged();
    void dictionarySizeChanged();
    void wordSizeChanged();
    void solidBlockSizeChanged();
    void passwordChanged();
    void passwordConfirmationChanged();
    void encryptionChanged();
    void encryptFileNamesChanged();
    void volumeSizeChanged();

private:
    void autosave();
    void dropWhatTheMethodLacks();
    Remembered snapshot() const;
    void apply(const Remembered& r);
    bool excludeMacData() const;

    Format format_ = newArchiveFormat;
    std::uint32_t level_ = 5;
    std::optional<Method> method_;
    std::optional<std::uint64_t> dictionarySize_;
    std::optional<std::uint32_t> wordSize_;
    std::optional<std::uint64_t> solidBlockSize_;
    std::string password_;
    std::string passwordConfirmation_;
    Encryption encryption_ = Encryption::aes256;
    bool encryptFileNames_ = false;
    std::optional<std::uint64_t> volumeSize_;
    Platform::UserDefaults& defaults_;
    Storage storage_;
    std::map<Format, Remembered> remembered_;
    bool applying_ = false;
};

}  // namespace Core
