#pragma once
// Asks for an archive's password in a small window of its own, for the work
// that has no archive window to ask in (app-URL actions). Not modal: the
// caller is suspended, the rest of the application goes on. Each call has its
// own window; exactly one answer ends the wait: the text on OK or Return (an
// empty text is a password), none on Cancel, Escape or when the window is
// closed by the window manager.
#include <QCoro/QCoroTask>

#include <optional>
#include <string>

#include "Core/Engine/ArchivePassword.h"

class QWidget;

namespace Zolvane {

struct PasswordWindow {
    // Shaped as Core::ArchiveState::PasswordProvider.
    static QCoro::Task<std::optional<std::string>> ask(Core::ArchivePasswordRequest request);

    // The window `ask` shows, built but not shown and answering nobody
    // (screenshots).
    static QWidget* makeWindow(Core::ArchivePasswordRequest request);

    // The accessible name of the window `ask` shows (tests and screenshots find it by it).
    static constexpr const char* kObjectName = "passwordWindow";
};

}  // namespace Zolvane
