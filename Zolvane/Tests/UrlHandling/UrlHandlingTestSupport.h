#pragma once
// What the app-URL tests share: the log records of a test, a window manager
// that records, a password window answered by the test, and small fixtures.
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/UrlHandling/Handlers/ArchiveWindowManaging.h"

namespace Core {
class ArchiveState;
}

namespace Zolvane {
class PasswordView;
}

namespace UrlTest {

struct Record {
    int level;
    std::string category;
    std::string message;
};

// The records this process logged since `since`, in the categories given
// (all when none).
std::vector<Record> recordsSince(std::chrono::system_clock::time_point since,
                                 const std::vector<std::string>& categories = {});
// The messages alone, in order.
std::vector<std::string> messagesSince(std::chrono::system_clock::time_point since,
                                       const std::vector<std::string>& categories = {});
bool anyStartsWith(const std::vector<std::string>& messages, const std::string& prefix);

class RecordingWindowManager : public Zolvane::ArchiveWindowManaging {
public:
    RecordingWindowManager();
    ~RecordingWindowManager() override;
    Core::ArchiveState* showWindow(const std::filesystem::path& url) override;
    Core::ArchiveState* openArchiveWindow(const std::filesystem::path& url) override;
    Core::ArchiveState* openCreateArchiveWindow(const std::vector<std::filesystem::path>& files) override;

    std::vector<std::filesystem::path> shown;
    std::vector<std::filesystem::path> opened;
    std::vector<std::vector<std::filesystem::path>> created;

private:
    Core::ArchiveState* newState();
    std::vector<std::unique_ptr<Core::ArchiveState>> states_;
};

// Acts on each password window as it appears (the view of the window, and
// the window itself), until the value goes away.
class PasswordWindowAnswerer {
public:
    using Act = std::function<void(QWidget* window, Zolvane::PasswordView* view)>;
    explicit PasswordWindowAnswerer(Act act);
    int windowsSeen() const { return seen_; }
    // The password windows now shown.
    static std::vector<QWidget*> openWindows();

private:
    QTimer timer_;
    Act act_;
    int seen_ = 0;
};

// Writes a file, making its folders.
void put(const std::filesystem::path& file, const std::string& content);
// A zip made by python: name -> content; a name ending in "/" is a folder.
void makeZip(const std::filesystem::path& zip, const std::vector<std::pair<std::string, std::string>>& entries);
// The member names of a zip, in order.
std::vector<std::string> zipNames(const std::filesystem::path& zip);
// Every path below `folder`, relative, folders with a trailing "/".
std::vector<std::string> tree(const std::filesystem::path& folder);

}  // namespace UrlTest
