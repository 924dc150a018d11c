/*
 * Reads the launch arguments and turns them into work on an archive window. applyIfNeeded opens
 * the window at once and hands the remaining steps to a coroutine it does not wait for. That
 * coroutine lets the window's own opening and adding finish, then navigates, adds, searches and
 * selects in this order, because names are looked up in the folder reached by then. The state may
 * be destroyed during a wait, so drive checks it again after each one.
 */
#include "Features/LaunchParameters/LaunchParameters.h"

#include <QPointer>
#include <QString>

#include "Core/State/ArchiveState.h"
#include "Core/UrlHandling/Handlers/ArchiveWindowManaging.h"
#include "Core/Utilities/Bundle.h"
#include "Core/Utilities/RecentArchives.h"
#include "lk/Logger.h"

namespace Zolvane {

namespace fs = std::filesystem;

static const lk::Logger log("app.Zolvane", "launch");

namespace {

// Blanks inside the text stay: " a b\t" has first 1 and last 3, so the three characters "a b" are
// kept. Text made of blanks alone gives an empty string.
std::string trimmed(std::string_view piece) {
    const auto first = piece.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = piece.find_last_not_of(" \t");
    return std::string(piece.substr(first, last - first + 1));
}

// Names compare as Unicode text under canonical equivalence, case counting.
bool sameName(const std::string& a, const std::string& b) {
    // One letter can be stored as a single code point or as base and accent: U+00E9 equals U+0065
    // U+0301 once both are in form C. Comparing the bytes would miss such a name.
    return QString::fromStdString(a).normalized(QString::NormalizationForm_C) ==
           QString::fromStdString(b).normalized(QString::NormalizationForm_C);
}

// Looks among the state's current child items only, not deeper. The first match in their order
// wins; null means no list or no match.
Core::ArchiveState::ItemPtr childNamed(const Core::ArchiveState& state, const std::string& name) {
    if (!state.childItems()) return nullptr;
    for (const auto& item : *state.childItems())
        if (item && sameName(item->name(), name)) return item;
    return nullptr;
}

// Takes its arguments by value, as it can outlive the locals of the caller. The null check has to
// come before drive, which uses the state ahead of its first wait.
QCoro::Task<void> driveGuarded(QPointer<Core::ArchiveState> state, std::optional<std::string> navigate,
                               std::vector<fs::path> add, std::optional<std::string> search,
                               std::optional<std::string> select) {
    if (!state) co_return;
    co_await LaunchParameters::drive(state.data(), std::move(navigate), std::move(add), std::move(search),
                                     std::move(select));
}

}  // namespace

// The first character after blanks, one sign and zeros decides: "-007" is true by its 7, "0.5" is
// false by its point, and "0" or an empty text runs out and is false.
bool LaunchParameters::boolValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// "a, b,,c" gives "a", "b" and "c". A name that itself holds a comma cannot be expressed.
std::vector<std::string> LaunchParameters::names(std::string_view joined) {
    std::vector<std::string> result;
    size_t start = 0;
    // Equality is allowed so that an empty rest, as after the comma in "a,", still passes through
    // as an empty piece and ends the loop.
    while (start <= joined.size()) {
        const auto comma = joined.find(',', start);
        const auto end = comma == std::string_view::npos ? joined.size() : comma;
        std::string piece = trimmed(joined.substr(start, end - start));
        if (!piece.empty()) result.push_back(std::move(piece));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return result;
}

std::vector<fs::path> LaunchParameters::files(std::string_view joined) {
    std::vector<fs::path> result;
    // As file URLs are made from paths: a relative one is taken in the
    // working folder of the process.
    std::error_code ec;
    // The overload with an error code reports a failure through ec instead of throwing.
    for (std::string& name : names(joined)) result.push_back(fs::absolute(fs::path(std::move(name)), ec));
    return result;
}

bool LaunchParameters::opensDropWindow() { return boolValue(launchArgument("DropWindow").value_or("")); }

std::vector<fs::path> LaunchParameters::filesToAdd() { return files(launchArgument("AddFiles").value_or("")); }

bool LaunchParameters::opensWindow() {
    // ArchivePath counts as soon as it is present, even with an empty value; the two Boolean keys
    // must read as true.
    return opensDropWindow() || boolValue(launchArgument("NewArchive").value_or("")) ||
           launchArgument("ArchivePath").has_value();
}

void LaunchParameters::applyIfNeeded(ArchiveWindowManaging& windowManager) {
    const auto search = launchArgument("SearchQuery");
    const auto select = launchArgument("SelectItem");
    if (boolValue(launchArgument("NewArchive").value_or(""))) {
        // The files are already being added by the new window itself.
        Core::ArchiveState* state = windowManager.openCreateArchiveWindow(filesToAdd());
        // The empty list keeps the files from being added a second time. drive still waits for the
        // window's own adding, so search and selection come after it.
        driveGuarded(QPointer<Core::ArchiveState>(state), std::nullopt, {}, search, select);
        return;
    }
    const auto archive = launchArgument("ArchivePath");
    if (!archive) return;
    const auto navigate = launchArgument("NavigatePath");
    const auto add = filesToAdd();
    std::error_code ec;
    const fs::path url = fs::absolute(fs::path(*archive), ec);
    Core::ArchiveState* state = windowManager.showWindow(url);
    if (state->isSupportedArchive(url)) RecentArchives::note(url);
    // With nothing but an archive to open, no coroutine is started.
    if (navigate || search || select || !add.empty())
        driveGuarded(QPointer<Core::ArchiveState>(state), navigate, add, search, select);
}

QCoro::Task<void> LaunchParameters::drive(Core::ArchiveState* state, std::optional<std::string> navigate,
                                          std::vector<fs::path> add, std::optional<std::string> search,
                                          std::optional<std::string> select) {
    // The raw pointer may be used only after this guard has been tested since the last wait.
    QPointer<Core::ArchiveState> guard(state);
    if (const auto opening = state->openTask()) co_await opening->wait();
    if (!guard) co_return;
    if (const auto adding = state->addTask()) co_await adding->value();
    if (!guard) co_return;

    if (navigate && !navigate->empty()) {
        // For "docs/2024" the first pass takes "docs" and moves start to 5, the second takes
        // "2024" and breaks. Empty segments, as from a leading or doubled slash, are skipped.
        size_t start = 0;
        while (start <= navigate->size()) {
            const auto slash = navigate->find('/', start);
            const auto end = slash == std::string::npos ? navigate->size() : slash;
            const std::string name = navigate->substr(start, end - start);
            start = end + 1;
            if (!name.empty()) {
                auto item = childNamed(*state, name);
                // A missing segment ends the navigation only: adding, search and selection go on
                // in the folder reached so far.
                if (!item) {
                    log.error("Launch parameter navigate segment not found: " + name);
                    break;
                }
                try {
                    co_await state->openAsync(item);
                } catch (...) {
                    // A folder that cannot be entered leaves the one reached.
                }
                if (!guard) co_return;
            }
            if (slash == std::string::npos) break;
        }
    }

    if (!add.empty()) {
        auto adding = state->add(std::move(add));
        co_await adding.value();
        if (!guard) co_return;
    }

    if (search && !search->empty()) state->search(*search);

    if (select && !select->empty()) {
        const auto wanted = names(*select);
        Core::ArchiveState::ItemList found;
        for (const std::string& name : wanted)
            if (auto item = childNamed(*state, name)) found.push_back(item);
        // One message covers the whole list, and the entries that were found are still selected.
        if (found.size() < wanted.size()) log.error("Launch parameter select item(s) not found: " + *select);
        if (!found.empty()) {
            state->setSelectedItems(std::move(found));
            state->setIsReloadNeeded(true);
        }
    }
}

}  // namespace Zolvane
