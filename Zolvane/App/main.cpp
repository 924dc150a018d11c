// The program. Decided before anything connects to the display: a launch
// while another instance runs hands its words to that instance and exits;
// the first one becomes the application.
#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "App/LaunchArguments.h"
#include "App/AppDelegate.h"
#include "App/ZolvaneApp.h"
#include "AppInfo.h"
#include "Core/UrlHandling/SingleInstance.h"
#include "Platform/LocalTimeZone.h"
#include "Platform/ProcessMemory.h"
#include "lk/Logger.h"

namespace {

using namespace std::chrono_literals;

// Names are bytes; the libraries still want to know the text encoding.
void ensureUtf8Locale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* value = std::getenv(name); value && *value) return;
    ::setenv("LC_CTYPE", "C.UTF-8", 1);
}

std::filesystem::path workingFolder() {
    std::error_code ec;
    return std::filesystem::current_path(ec);
}

int handOff(int argc, char** argv, const std::vector<std::string>& words, const Zolvane::LaunchArguments& arguments) {
    QCoreApplication application(argc, argv);
    lk::start("app.Zolvane");
    const lk::Logger log("app.Zolvane", "lifecycle");
    if (!arguments.keyWords.empty())
        log.notice("Another instance runs: this launch's settings are ignored",
                   {{"count", std::to_string(arguments.keyWords.size() / 2)}});
    Zolvane::RequestChannel::Message message;
    message.args = words;
    message.cwd = workingFolder().string();
    message.activationToken = Zolvane::SingleInstance::activationToken();
    return Zolvane::SingleInstance::handOff(message, 5s, [&](const std::string& reason) {
        log.error("Hand-off failed", {{"reason", reason}});
        std::fprintf(stderr, "zolvane: %s\n", reason.c_str());
    });
}

}  // namespace

int main(int argc, char** argv) {
    Platform::tuneMemoryAllocator();
    // Before any time is converted: mktime then keeps one zone, not a re-read per call.
    Platform::pinLocalTimeZone();
    ensureUtf8Locale();
    // File names are bytes: the words are taken from argv itself, before Qt
    // reads its own options out of it.
    const std::vector<std::string> words(argv + 1, argv + argc);
    std::string error;
    const auto arguments = Zolvane::LaunchArguments::parse(words, error);
    if (!arguments) {
        std::fprintf(stderr, "zolvane: %s\n%s", error.c_str(), Zolvane::LaunchArguments::usage());
        return 2;
    }

    Zolvane::SingleInstance instance;
    if (!Zolvane::AppDelegate::isRunningInPreview() && !instance.becomePrimary())
        return handOff(argc, argv, words, *arguments);

    QApplication application(argc, argv);
    QApplication::setApplicationName(AppInfo::kDisplayName);
    QApplication::setApplicationDisplayName(AppInfo::kDisplayName);
    Zolvane::ZolvaneApp::init(*arguments);
    Zolvane::ZolvaneApp app(*arguments, workingFolder());
    return app.run();
}
