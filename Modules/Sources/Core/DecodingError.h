#pragma once
// The error of every strictly typed JSON decoder of the core. It names the
// place of the offending value so that a broken document can be fixed.
#include <exception>
#include <string>

namespace Core {

class DecodingError : public std::exception {
public:
    enum class Kind {
        typeMismatch,   // a value of another JSON type, or a value out of range
        valueNotFound,  // null where a value is required
        keyNotFound,    // a required key is absent
        dataCorrupted,  // not JSON at all, or a value that is not allowed
    };

    // `path` is the dotted path of the value ("formats[2].engines[0].default"),
    // empty for the document itself.
    DecodingError(Kind kind, std::string path, std::string description);

    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    const std::string& description() const { return description_; }

    // The description, preceded by the path and ": " when there is a path.
    const char* what() const noexcept override { return what_.c_str(); }

private:
    Kind kind_;
    std::string path_;
    std::string description_;
    std::string what_;
};

}  // namespace Core
