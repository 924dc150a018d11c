#pragma once
// The floating quick-compress panel: made on the first show and kept for the
// run (closing only hides it), placed where the user left it (key
// "DropWindow", [x, y, width, height]) or centred, kept at its top edge as its
// content grows, and above other windows while "dropWindowFloats" is on.
#include "Core/DropCompressor.h"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class QToolButton;

namespace Core {
class ArchiveSaveOptions;
}
namespace Platform {
class UserDefaults;
}

namespace Zolvane {

class DropWindowView;

// The panel: frameless, a rounded translucent background, our own header
// (close; format menu and pin) and the content below it.
class DropPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int headerHeight = 28;

    DropPanel(Core::ArchiveSaveOptions& options, Core::DropCompressor& compressor, Platform::UserDefaults& defaults);

    DropWindowView* view() const { return view_; }
    // Applies the placement rules to a frame the panel asks for.
    void setFrame(const QRect& requested);
    // Floats above other windows, or not, without hiding the panel.
    void setFloats(bool floats);
    // Keeps the frame for the next run (every move and resize while shown).
    void rememberFrame();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitContent();
    void updateCloseIcon();

    Platform::UserDefaults& defaults_;
    DropWindowView* view_;
    QToolButton* close_ = nullptr;
};

class DropWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* frameAutosaveName = "DropWindow";

    DropWindowController(Core::DropCompressor* compressor, Core::ArchiveSaveOptions* options,
                         QObject* parent = nullptr);
    ~DropWindowController() override;

    // Shows the panel (made on first use), in front and active.
    void show();
    // One job for the files with the panel's options; none when the password
    // has a problem or there are no files. Does not show the panel.
    std::shared_ptr<Core::DropJob> compress(const std::vector<std::filesystem::path>& files);

    // The panel, once made.
    DropPanel* panel() const { return panel_; }

    // The frame kept from an earlier run, if any.
    static std::optional<QRect> rememberedFrame(Platform::UserDefaults& defaults);

private:
    DropPanel* makePanel();

    Core::DropCompressor* compressor_;
    Core::ArchiveSaveOptions* options_;
    QPointer<DropPanel> panel_;
};

}  // namespace Zolvane
