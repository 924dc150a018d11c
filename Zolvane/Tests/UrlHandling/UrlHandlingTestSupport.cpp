#include "UrlHandlingTestSupport.h"

#include <QApplication>

#include <algorithm>

#include "App/AppState.h"
#include "Core/State/ArchiveState.h"
#include "Features/PasswordWindow/PasswordView.h"
#include "Features/PasswordWindow/PasswordWindow.h"
#include "Platform/LogStore.h"
#include "TestSupport.h"

namespace UrlTest {

namespace fs = std::filesystem;

std::vector<Record> recordsSince(std::chrono::system_clock::time_point since,
                                 const std::vector<std::string>& categories) {
    std::vector<Record> out;
    for (const auto& e : Platform::LogStore::readCurrentProcess(since)) {
        // An empty category list means no filter.
        if (!categories.empty() && std::find(categories.begin(), categories.end(), e.category) == categories.end())
            continue;
        out.push_back({e.level, e.category, e.message});
    }
    return out;
}

std::vector<std::string> messagesSince(std::chrono::system_clock::time_point since,
                                       const std::vector<std::string>& categories) {
    std::vector<std::string> out;
    for (const Record& r : recordsSince(since, categories)) out.push_back(r.message);
    return out;
}

bool anyStartsWith(const std::vector<std::string>& messages, const std::string& prefix) {
    return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.starts_with(prefix); });
}

RecordingWindowManager::RecordingWindowManager() = default;
RecordingWindowManager::~RecordingWindowManager() = default;

Core::ArchiveState* RecordingWindowManager::newState() {
    // One AppState is built on first use and shared by every manager, because the archive states
    // refer to its catalog and it must outlive them. The returned pointer belongs to states_;
    // growing the vector moves only the unique_ptrs, so earlier pointers stay valid.
    static Zolvane::AppState app;
    states_.push_back(std::make_unique<Core::ArchiveState>(*app.catalog(), app.engineSelector()));
    return states_.back().get();
}

Core::ArchiveState* RecordingWindowManager::showWindow(const fs::path& url) {
    shown.push_back(url);
    return newState();
}

Core::ArchiveState* RecordingWindowManager::openArchiveWindow(const fs::path& url) {
    opened.push_back(url);
    return newState();
}

Core::ArchiveState* RecordingWindowManager::openCreateArchiveWindow(const std::vector<fs::path>& files) {
    created.push_back(files);
    return newState();
}

// Polls every 10 ms and calls act once for each password window that appears. The view passed to
// it is null if the window has no PasswordView child.
PasswordWindowAnswerer::PasswordWindowAnswerer(Act act) : act_(std::move(act)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        for (QWidget* window : openWindows()) {
            if (window->property("zolvaneTestSeen").toBool()) continue;
            // Marked before act_ runs: if act_ spins the event loop and the timer fires again, the
            // same window is not answered twice.
            window->setProperty("zolvaneTestSeen", true);
            ++seen_;
            act_(window, window->findChild<Zolvane::PasswordView*>());
        }
    });
    timer_.start();
}

std::vector<QWidget*> PasswordWindowAnswerer::openWindows() {
    std::vector<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(Zolvane::PasswordWindow::kObjectName) && w->isVisible())
            windows.push_back(w);
    return windows;
}

void put(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    TestSupport::writeFile(file, content);
}

void makeZip(const fs::path& zip, const std::vector<std::pair<std::string, std::string>>& entries) {
    fs::create_directories(zip.parent_path());
    std::vector<std::string> args{zip.string()};
    // Names and contents alternate after the archive path, so a=1 and b=2 become a, 1, b, 2; the
    // script's even and odd slices pair them up again.
    for (const auto& [name, content] : entries) {
        args.push_back(name);
        args.push_back(content);
    }
    TestSupport::python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    a = sys.argv[2:]
    for name, content in zip(a[0::2], a[1::2]):
        z.writestr(name, content)
)",
                        args);
}

std::vector<std::string> zipNames(const fs::path& zip) {
    const auto result = TestSupport::python(R"(
import sys, zipfile
for n in zipfile.ZipFile(sys.argv[1]).namelist():
    print(n)
)",
                                            {zip.string()});
    std::vector<std::string> names;
    size_t pos = 0;
    // Each name ends at its newline, so "a\nb\n" yields a and b, and no empty name follows the
    // last one.
    for (size_t nl; (nl = result.out.find('\n', pos)) != std::string::npos; pos = nl + 1)
        names.push_back(result.out.substr(pos, nl - pos));
    return names;
}

std::vector<std::string> tree(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // A missing folder sets ec and gives an empty list; a later error ends the walk with what was
    // found so far.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = it->path().lexically_relative(folder).string();
        // Real folders get a trailing slash. Links to folders do not, and the iterator does not
        // descend into them by default.
        if (it->is_directory() && !it->is_symlink()) rel += "/";
        out.push_back(rel);
    }
    // Directory order is unspecified, so sorting makes the result comparable with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace UrlTest
