#pragma once
// The command line of a launch, read as bytes (file names need not be UTF-8):
//
//   zolvane [-Key value]… [--new-window] [--quick-compress] [ITEM…] [--open ITEM…]
//   zolvane [-Key value]… --service extract|compress|createArchive [--] FILE…
//
// "-Key value" pairs are launch settings and may come only before "--open";
// after "--open" every word is an item, even one starting with a dash. An
// item is an app URL (its text kept), a file:// URI or a path (taken in the
// sender's working folder when relative). "--new-window" and
// "--quick-compress" are the desktop file's actions. Anything else is a
// usage error.
//
// A later launch sends these same words to the running instance, which reads
// them here with the sender's working folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Core/Launch.h"

namespace Zolvane {

// One item to open: a file, or an app URL's text.
struct LaunchItem {
    enum class Kind { file, appUrl };
    Kind kind = Kind::file;
    std::filesystem::path file;
    std::string url;

    static LaunchItem ofFile(std::filesystem::path file) { return {Kind::file, std::move(file), {}}; }
    static LaunchItem ofAppUrl(std::string url) { return {Kind::appUrl, {}, std::move(url)}; }
    // The app URL, or the file's file:// URI (what the sender check is asked about).
    std::string text() const;
    // The last path component, for log lines.
    std::string lastComponent() const;
    bool operator==(const LaunchItem&) const = default;
};

class LaunchArguments {
public:
    enum class Service { extract, compress, createArchive };

    // None, with the reason in `error`, for a usage error.
    static std::optional<LaunchArguments> parse(const std::vector<std::string>& args, std::string& error);
    static const char* usage();

    // "-Key", "value", … in order.
    std::vector<std::string> keyWords;
    // The item words as given.
    std::vector<std::string> items;
    std::optional<Service> service;
    // The service's files as given.
    std::vector<std::string> serviceFiles;
    bool newWindow = false;
    bool quickCompress = false;

    // What the argument domain of the settings reads: the keys, and for the
    // quick-compress action "DropWindow" on.
    std::vector<std::string> argumentDomain() const;
    // The launching event the words amount to: opening documents when there
    // are items, else opening the application (for a service when one is named).
    Core::LaunchEvent launchEvent() const;
    // Nothing asked but the application itself: a later launch means reopen.
    bool asksNothing() const { return items.empty() && !service && !newWindow && !quickCompress; }

    // The items taken in `cwd`; a URL that is neither a file:// URI nor
    // one of ours is left out (and logged).
    std::vector<LaunchItem> resolvedItems(const std::filesystem::path& cwd) const;
    std::vector<std::filesystem::path> resolvedServiceFiles(const std::filesystem::path& cwd) const;
    static std::optional<LaunchItem> resolve(const std::string& word, const std::filesystem::path& cwd);
};

}  // namespace Zolvane
