#pragma once
// The one error type of the 7-Zip binding, for reading and writing alike.
// what() is the text shown to the user.
#include <cstdint>
#include <exception>
#include <string>

namespace SevenZipKit {

class SevenZipError : public std::exception {
public:
    enum class Kind { openFailed, entryAccessFailed, extractionFailed, writeFailed, passwordMissing, passwordWrong, cancelled };

    static SevenZipError openFailed(std::string message) { return SevenZipError(Kind::openFailed, std::move(message), 0); }
    static SevenZipError entryAccessFailed(uint32_t index) { return SevenZipError(Kind::entryAccessFailed, {}, index); }
    static SevenZipError extractionFailed(std::string message) {
        return SevenZipError(Kind::extractionFailed, std::move(message), 0);
    }
    static SevenZipError writeFailed(std::string message) { return SevenZipError(Kind::writeFailed, std::move(message), 0); }
    static SevenZipError passwordMissing() { return SevenZipError(Kind::passwordMissing, {}, 0); }
    static SevenZipError passwordWrong() { return SevenZipError(Kind::passwordWrong, {}, 0); }
    static SevenZipError cancelled() { return SevenZipError(Kind::cancelled, {}, 0); }

    Kind kind() const { return kind_; }
    // The payload of openFailed, extractionFailed and writeFailed.
    const std::string& message() const { return message_; }
    // The payload of entryAccessFailed.
    uint32_t entryIndex() const { return index_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const SevenZipError& other) const {
        return kind_ == other.kind_ && message_ == other.message_ && index_ == other.index_;
    }

private:
    SevenZipError(Kind kind, std::string message, uint32_t index);

    Kind kind_;
    std::string message_;
    uint32_t index_;
    std::string description_;
};

}  // namespace SevenZipKit
