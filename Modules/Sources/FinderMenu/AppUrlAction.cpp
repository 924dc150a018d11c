/*
 * Turns each action into the text used as the URL host and back, and answers two yes/no questions
 * about it. Lookup by text runs through allCases() and rawValue(), so a new enumerator must be
 * added to both before fromRawValue() can return it.
 */
#include "FinderMenu/AppUrlAction.h"

namespace FinderMenu {

const std::array<AppUrlAction, 9>& AppUrlAction::allCases() {
    static const std::array<AppUrlAction, 9> all{open,           extractHere,        extractToFolder,
                                                 extractTo,      compress,           compressForWindows,
                                                 compressEach,   compressContents,   addToArchive};
    return all;
}

std::optional<AppUrlAction> AppUrlAction::fromRawValue(std::string_view raw) {
    for (AppUrlAction a : allCases())
        if (a.rawValue() == raw) return a;
    return std::nullopt;
}

std::string_view AppUrlAction::rawValue() const {
    switch (value_) {
    case open: return "open";
    case extractHere: return "extractHere";
    case extractToFolder: return "extractToFolder";
    case extractTo: return "extractTo";
    case compress: return "compress";
    case compressForWindows: return "compressForWindows";
    case compressEach: return "compressEach";
    case compressContents: return "compressContents";
    case addToArchive: return "addToArchive";
    }
    // Reached only when value_ holds a number outside the enumeration, as after a cast; the empty
    // view matches no action's name.
    return {};
}

bool AppUrlAction::honorsSmartExtraction() const { return value_ == extractHere || value_ == extractTo; }

bool AppUrlAction::bringsAppToFront() const {
    return value_ == open || value_ == extractTo || value_ == addToArchive;
}

}  // namespace FinderMenu
