/*
 * Turns a command line into requests for the application and delivers them. `parseArguments` fills
 * an `Invocation`, and `run` passes it to `requests`, which checks the selection against the file
 * system and yields one or more app URLs. The steps in `run` are ordered so that a refusal comes
 * before anything is recorded or sent. A running instance gets one message per URL; if none
 * answers, a new one gets the URLs still left.
 */
#include "FileManagerHelper.h"

#include <sys/stat.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdlib>

#include "Core/UrlHandling/Channel/RequestChannel.h"
#include "FinderMenu/FinderMenuSettings.h"
#include "FinderMenu/FinderRequestAuth.h"

namespace FileManagerHelper {

namespace fs = std::filesystem;
using FinderMenu::AppUrl;
using FinderMenu::FinderMenuItem;

namespace {

// Works on the text of the path only and resolves no links. With cwd /home/u, "a/b/" becomes
// /home/u/a/b. The root "/" has no relative part and stays as it is.
fs::path absolutePath(const std::string& given, const fs::path& cwd) {
    fs::path path(given);
    if (path.is_relative()) path = cwd / path;
    path = path.lexically_normal();
    // "a/b/" names the folder a/b.
    if (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
    return path;
}

// Follows links, so a link to a folder counts as a folder, just as in the counts `requests` makes.
// A path that cannot be read is no folder.
bool isDirectory(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The first argument is taken as the item whatever it looks like; option checks start with the
// second. "ITEM -- -a" selects the path "-a", while "ITEM -a" is an unknown option.
std::optional<Invocation> parseArguments(const std::vector<std::string>& args, std::string& error) {
    if (args.empty()) {
        error = "usage: zolvane-fm-helper ITEM [--] PATH...";
        return std::nullopt;
    }
    Invocation invocation;
    invocation.item = args.front();
    bool options = true;
    for (size_t i = 1; i < args.size(); ++i) {
        // Only the first "--" ends the options; a second one is taken as a path.
        if (options && args[i] == "--") {
            options = false;
            continue;
        }
        if (options && args[i].starts_with('-')) {
            error = "unknown option " + args[i];
            return std::nullopt;
        }
        invocation.paths.push_back(args[i]);
    }
    if (invocation.paths.empty()) {
        error = "usage: zolvane-fm-helper ITEM [--] PATH...";
        return std::nullopt;
    }
    std::error_code ec;
    // This overload does not throw; on failure cwd stays empty.
    invocation.cwd = fs::current_path(ec);
    return invocation;
}

std::optional<std::vector<AppUrl>> requests(const Invocation& invocation, FinderMenu::Date now, std::string& error) {
    const auto item = FinderMenuItem::fromRawValue(invocation.item);
    if (!item) {
        error = "unknown menu item " + invocation.item;
        return std::nullopt;
    }
    std::vector<fs::path> selection;
    std::int64_t files = 0;
    std::int64_t folders = 0;
    for (const std::string& given : invocation.paths) {
        const fs::path path = absolutePath(given, invocation.cwd);
        struct stat st {};
        // One missing path refuses the whole selection. A link whose target is gone counts as
        // missing too, since stat follows it.
        if (::stat(path.c_str(), &st) != 0) {
            error = "no such file or folder: " + given;
            return std::nullopt;
        }
        (S_ISDIR(st.st_mode) ? folders : files) += 1;
        selection.push_back(path);
    }
    // Visibility depends on the counts alone: two files and a folder are asked about as files = 2,
    // folders = 1.
    const auto visible =
        FinderMenu::FinderMenuSettings::visibleItems(files, folders, FinderMenu::FinderMenuSettings::defaults());
    if (std::find(visible.begin(), visible.end(), *item) == visible.end()) {
        error = std::string(item->rawValue()) + " is not offered for this selection";
        return std::nullopt;
    }
    const std::vector<fs::path> items = item->items(selection, isDirectory);
    // Must come before `items.front()` below, which needs at least one element.
    if (items.empty()) {
        error = std::string(item->rawValue()) + " acts on none of the selected items";
        return std::nullopt;
    }
    if (item->action() == FinderMenu::AppUrlAction::extractHere) return AppUrl::extractHere(items);
    AppUrl request;
    request.action = item->action();
    request.files = items;
    request.target = items.front().parent_path();
    if (const auto extension = item->archiveExtension()) request.format = std::string(*extension);
    if (item->isDated()) request.datedAt = now;
    return std::vector<AppUrl>{request};
}

// Drops the program name and two folders: /usr/libexec/zolvane/NAME gives /usr.
fs::path prefixOf(const fs::path& helperProgram) { return helperProgram.parent_path().parent_path().parent_path(); }

int run(const Invocation& invocation, const fs::path& helperProgram,
        const std::function<void(const std::string&)>& report) {
    // Read once, so a dated request and the records of its URLs carry the same time.
    const FinderMenu::Date now = std::chrono::system_clock::now();
    std::string error;
    const auto made = requests(invocation, now, error);
    if (!made) {
        report(error);
        return kRefused;
    }
    // All URLs are made before the first is recorded, so one unsendable path leaves no records
    // behind.
    std::vector<std::string> urls;
    for (const AppUrl& request : *made) {
        const auto url = request.url();
        if (!url) {
            report("a path cannot be sent (not UTF-8)");
            return kRefused;
        }
        urls.push_back(*url);
    }
    // Recorded ahead of the first send, so no URL reaches the application before its record
    // exists.
    for (const std::string& url : urls) FinderMenu::FinderRequestAuth::record(url, now);

    Zolvane::RequestChannel::Message message;
    message.cwd = invocation.cwd.string();
    if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN")) message.activationToken = token;
    for (size_t i = 0; i < urls.size(); ++i) {
        message.args = {"--open", urls[i]};
        const auto outcome = Zolvane::RequestChannel::send(message);
        switch (outcome.result) {
        // Goes on with the next URL: `continue` belongs to the loop, not to the switch.
        case Zolvane::RequestChannel::SendResult::delivered: continue;
        case Zolvane::RequestChannel::SendResult::noInstance: {
            // Nobody answers: a new instance gets the rest as its own launch arguments.
            QStringList arguments;
            // Starts at i, as the earlier URLs were already delivered. If the second of three
            // finds no instance, the new one gets the second and third.
            for (size_t j = i; j < urls.size(); ++j) arguments << QStringLiteral("--open") << QString::fromStdString(urls[j]);
            const fs::path application = prefixOf(helperProgram) / "bin" / "zolvane";
            if (!QProcess::startDetached(QString::fromStdString(application.string()), arguments,
                                         QString::fromStdString(invocation.cwd.string()))) {
                report("cannot start " + application.string());
                return kNotDelivered;
            }
            return kDelivered;
        }
        case Zolvane::RequestChannel::SendResult::refused:
        case Zolvane::RequestChannel::SendResult::failed:
            report("the application did not take the request: " + outcome.error);
            return kNotDelivered;
        }
    }
    return kDelivered;
}

}  // namespace FileManagerHelper
