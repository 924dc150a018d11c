// zolvane-fm-helper ITEM [--] PATH...
// Exit 0: delivered (or an application started with it); 1: not delivered;
// 2: refused (the reason on stderr; nothing recorded or sent).
#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FileManagerHelper.h"

int main(int argc, char** argv) {
    // File names are bytes: take them from argv itself, not through a text codec.
    std::vector<std::string> args(argv + 1, argv + argc);
    QCoreApplication application(argc, argv);
    const auto report = [](const std::string& message) { std::fprintf(stderr, "zolvane-fm-helper: %s\n", message.c_str()); };
    std::string error;
    const auto invocation = FileManagerHelper::parseArguments(args, error);
    if (!invocation) {
        report(error);
        return FileManagerHelper::kRefused;
    }
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return FileManagerHelper::run(*invocation, self, report);
}
