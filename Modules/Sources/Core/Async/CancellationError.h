#pragma once
// The error an operation throws when it stops because its user cancelled it.
// Callers treat it as a silent stop, never as a failure to show.
#include <exception>

namespace Core {

class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

}  // namespace Core
