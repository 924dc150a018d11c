#pragma once
// What the helper does with one menu choice: checks that the item is offered
// for the selection, builds the app URLs, records their one-shot tokens and
// hands each to the running application, or starts one with all of them.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FinderMenu/AppUrl.h"
#include "FinderMenu/FinderMenuItem.h"

namespace FileManagerHelper {

// The exit codes.
inline constexpr int kDelivered = 0;
inline constexpr int kNotDelivered = 1;
inline constexpr int kRefused = 2;

struct Invocation {
    std::string item;
    std::vector<std::string> paths;  // as given; relative ones are taken in `cwd`
    std::filesystem::path cwd;
};

// ITEM [--] PATH...; none (with the reason in `error`) for anything else.
std::optional<Invocation> parseArguments(const std::vector<std::string>& args, std::string& error);

// The requests for the item and selection; none, with the reason in
// `error`, when the item is unknown, a path does not exist, the item is not
// offered for this selection, or it acts on none of the items.
std::optional<std::vector<FinderMenu::AppUrl>> requests(const Invocation& invocation, FinderMenu::Date now,
                                                         std::string& error);

// The installed tree's root: the folder above libexec/zolvane/.
std::filesystem::path prefixOf(const std::filesystem::path& helperProgram);

// Runs the whole thing; messages for the user go to `report`.
int run(const Invocation& invocation, const std::filesystem::path& helperProgram,
        const std::function<void(const std::string&)>& report);

}  // namespace FileManagerHelper
