#pragma once
// The error an operation ends with when it was asked to stop (a progress
// callback answered false, or a cancel flag was found set). Callers treat it
// as a silent stop, not as a failure to show.
#include <exception>

namespace Core {

class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

}  // namespace Core
