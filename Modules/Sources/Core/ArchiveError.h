#pragma once
// The one error type of the archive core. Its description is what the user
// sees, so most cases carry the raising code's own sentence unchanged.
#include <cstdint>
#include <exception>
#include <string>

namespace Core {

class ArchiveError : public std::exception {
public:
    enum class Kind { invalidArchive, loadFailed, extractionFailed, xadError, saveRefused, passwordCancelled };

    static ArchiveError invalidArchive(std::string message) { return {Kind::invalidArchive, 0, std::move(message)}; }
    static ArchiveError loadFailed(std::string message) { return {Kind::loadFailed, 0, std::move(message)}; }
    static ArchiveError extractionFailed(std::string message) { return {Kind::extractionFailed, 0, std::move(message)}; }
    static ArchiveError xadError(std::int32_t code, std::string message) { return {Kind::xadError, code, std::move(message)}; }
    static ArchiveError saveRefused(std::string message) { return {Kind::saveRefused, 0, std::move(message)}; }
    static ArchiveError passwordCancelled() { return {Kind::passwordCancelled, 0, {}}; }

    Kind kind() const { return kind_; }
    // The raising code's message; empty for passwordCancelled.
    const std::string& message() const { return message_; }
    // The library's code; meaningful for xadError only.
    std::int32_t code() const { return code_; }

    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    ArchiveError(Kind kind, std::int32_t code, std::string message);

    Kind kind_;
    std::int32_t code_;
    std::string message_;
    std::string description_;
};

}  // namespace Core
