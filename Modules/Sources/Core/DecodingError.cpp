/*
 * Builds the full message once, at construction, so that what() only returns a stored string.
 */
#include "Core/DecodingError.h"

#include <utility>

namespace Core {

DecodingError::DecodingError(Kind kind, std::string path, std::string description)
    : kind_(kind), path_(std::move(path)), description_(std::move(description)) {
    what_ = path_.empty() ? description_ : path_ + ": " + description_;
}

}  // namespace Core
