#include "Features/PasswordWindow/PasswordWindow.h"

namespace Zolvane {

QCoro::Task<std::optional<std::string>> PasswordWindow::ask(Core::ArchivePasswordRequest) { co_return std::nullopt; }

}  // namespace Zolvane
