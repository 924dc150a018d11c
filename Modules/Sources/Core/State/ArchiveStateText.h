#pragma once
// Status texts of the archive state: keys of the core module's string
// catalog, translated through the application's installed translators.
#include <QCoreApplication>

#include <exception>
#include <string>

namespace Core::StateText {

inline std::string localized(const char* key, const char* comment = "Archive operation status") {
    return QCoreApplication::translate("Core", key, comment).toStdString();
}

inline std::string loading() { return localized("loading..."); }
inline std::string buildingTree() { return localized("building tree..."); }
inline std::string done() { return localized("done"); }
inline std::string failedToLoad() { return localized("failed to load"); }
inline std::string extracting() { return localized("extracting..."); }

// The message of a failure: its what() text, "Unknown error" for anything
// else (or nothing).
inline std::string describe(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "Unknown error";
}

}  // namespace Core::StateText
