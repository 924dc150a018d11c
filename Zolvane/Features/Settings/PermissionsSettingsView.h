#pragma once
// The Permissions pane: the two broad folder grants made ahead of time, the
// home folder (from the password database) and the volumes folder. Each row
// shows whether access exists and otherwise offers a button that asks.
#include <QCoro/QCoroTask>
#include <QWidget>

#include <filesystem>
#include <optional>

class QFormLayout;
class QPushButton;
class QLabel;

namespace Zolvane {

class PermissionsSettingsView : public QWidget {
    Q_OBJECT
public:
    PermissionsSettingsView(std::optional<std::filesystem::path> home, std::filesystem::path volumes,
                            QWidget* parent = nullptr);

    bool homeGranted() const { return homeGranted_; }
    bool volumesGranted() const { return volumesGranted_; }
    // Asks the store again (also each time the pane is shown).
    void refresh();
    // The row's grant: the store's panel, then the row's flag when it covers.
    QCoro::Task<void> grantHome();
    QCoro::Task<void> grantVolumes();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Row {
        QWidget* granted = nullptr;
        QPushButton* button = nullptr;
    };
    Row makeRow(QFormLayout* form, const char* label, const char* help, const char* name, bool hasFolder);
    void showGrants();

    std::optional<std::filesystem::path> home_;
    std::filesystem::path volumes_;
    bool homeGranted_ = false;
    bool volumesGranted_ = false;
    Row homeRow_;
    Row volumesRow_;
};

}  // namespace Zolvane
