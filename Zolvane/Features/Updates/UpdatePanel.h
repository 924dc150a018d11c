#pragma once
// The two parts of the updater that the manager drives but does not own: the
// update window and the package download with its installation. The manager
// works with stand-ins until the real ones are installed.
#include "Features/Updates/UpdateInfo.h"

namespace Zolvane {

class UpdatePanel {
public:
    virtual ~UpdatePanel() = default;
    // Brings the update window forward, centred (creating it the first time).
    virtual void show() = 0;
    // Hides the window; nothing before the first show().
    virtual void close() = 0;
};

class UpdateDownloader {
public:
    virtual ~UpdateDownloader() = default;
    // Downloads and installs the package, reporting progress to the manager.
    virtual void start(const UpdateInfo& update) = 0;
    // Stops a running download; nothing when none runs.
    virtual void cancel() = 0;
    // Whether a download runs now.
    virtual bool isRunning() const = 0;
};

}  // namespace Zolvane
