/*
 * Builds the readable text of an error once, at construction, from its kind and whichever of
 * message or index that kind uses.
 */
#include "SevenZipKit/SevenZipError.h"

namespace SevenZipKit {

namespace {

std::string describe(SevenZipError::Kind kind, const std::string& message, uint32_t index) {
    using Kind = SevenZipError::Kind;
    switch (kind) {
        case Kind::openFailed: return "Failed to open archive: " + message;
        case Kind::entryAccessFailed: return "Failed to read entry at index " + std::to_string(index);
        case Kind::extractionFailed: return "Extraction failed: " + message;
        case Kind::writeFailed: return "Archive write failed: " + message;
        case Kind::passwordMissing: return "Entry is encrypted and no password was provided";
        case Kind::passwordWrong: return "The password is incorrect";
        case Kind::cancelled: return "Extraction was cancelled";
    }
    // Reached only by a value outside the listed kinds.
    return std::string();
}

}  // namespace

// The description reads the members because the message parameter has been moved from by then, so
// description_ must be declared after them.
SevenZipError::SevenZipError(Kind kind, std::string message, uint32_t index)
    : kind_(kind), message_(std::move(message)), index_(index), description_(describe(kind_, message_, index_)) {}

}  // namespace SevenZipKit
