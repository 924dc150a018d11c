#pragma once
// The desktop's file operations behind one interface: open a file or address
// with its default application, show items in the file manager, show their
// properties, and the clipboard. Views call Desktop::shared(); tests install a
// recording fake with Desktop::setShared().
//
// Production: QDesktopServices::openUrl for opening; the file manager's
// org.freedesktop.FileManager1 ShowItems / ShowItemProperties over D-Bus for
// reveal and info, else the parent folder is opened. Each road taken is logged.
#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QMimeData;

namespace Zolvane {

class Desktop {
public:
    virtual ~Desktop() = default;

    // Opens a file or address with the desktop's default handler; false when
    // nothing could open it.
    virtual bool open(const QUrl& url) = 0;
    bool open(const std::filesystem::path& path) { return open(fileUrl(path)); }
    // Shows the items selected in the file manager.
    virtual void reveal(const std::vector<std::filesystem::path>& paths) = 0;
    // Shows the file manager's properties of the items.
    virtual void showInfo(const std::vector<std::filesystem::path>& paths) = 0;
    // Replaces the clipboard's contents with a text.
    virtual void copyText(const QString& text) = 0;
    // Puts files on the clipboard (as file URLs and their paths as text).
    virtual void copyFiles(const std::vector<std::filesystem::path>& paths) = 0;

    static Desktop& shared();
    // Replaces the shared desktop (tests); nullptr restores the production one.
    static void setShared(std::shared_ptr<Desktop> desktop);

    // "file://" + the percent-encoded bytes of the absolute path: file names
    // are bytes and must not pass through a text encoding on the way.
    static QString fileUri(const std::filesystem::path& path);
    static QUrl fileUrl(const std::filesystem::path& path);
    // The path of a file URL, decoded to the name's bytes; empty for other URLs.
    static std::filesystem::path pathFromFileUrl(const QUrl& url);
};

// The production desktop. The D-Bus connection is a parameter so tests can
// talk to a fake file manager on a private bus.
class SystemDesktop : public Desktop {
public:
    SystemDesktop();
    // `busAddress`: a D-Bus address to use instead of the session bus.
    explicit SystemDesktop(const QString& busAddress);
    ~SystemDesktop() override;

    bool open(const QUrl& url) override;
    using Desktop::open;
    void reveal(const std::vector<std::filesystem::path>& paths) override;
    void showInfo(const std::vector<std::filesystem::path>& paths) override;

    // How a reveal or showInfo went: through the file manager, or by opening
    // the parent folders because no file manager answered.
    enum class Road { fileManager, parentFolder };
    using RoadTaken = std::function<void(Road)>;
    // As reveal/showInfo; `done` runs on this thread once the road is known.
    void reveal(const std::vector<std::filesystem::path>& paths, RoadTaken done);
    void showInfo(const std::vector<std::filesystem::path>& paths, RoadTaken done);
    void copyText(const QString& text) override;
    void copyFiles(const std::vector<std::filesystem::path>& paths) override;

private:
    void callFileManager(const char* method, const std::vector<std::filesystem::path>& paths, RoadTaken done);
    static void openParentFolders(const std::vector<std::filesystem::path>& paths);

    QString connectionName_;
};

}  // namespace Zolvane
