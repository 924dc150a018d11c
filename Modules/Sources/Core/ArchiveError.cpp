/*
 * Composes the user's sentence once, at construction, so that what() can return a pointer into the
 * object; code 5 with "Bad data" reads "Bad data (error 5)".
 */
#include "Core/ArchiveError.h"

#include <utility>

namespace Core {

ArchiveError::ArchiveError(Kind kind, std::int32_t code, std::string message)
    : kind_(kind), code_(code), message_(std::move(message)) {
    switch (kind_) {
    case Kind::xadError:
        description_ = message_ + " (error " + std::to_string(code_) + ")";
        break;
    case Kind::passwordCancelled:
        description_ = "Password entry was cancelled.";
        break;
    default:
        description_ = message_;
        break;
    }
}

}  // namespace Core
