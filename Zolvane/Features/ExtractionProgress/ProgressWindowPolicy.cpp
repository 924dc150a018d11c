/*
 * Turns changes of the job list into window actions, using two one-shot timers: a delayed show
 * while work runs and a delayed close once it has ended without failure. A token that is set means
 * its timer is still pending, so each callback resets its own token first. Closing the window
 * leads back to windowWillClose, which clears the finished jobs; if the window was not visible,
 * successful jobs are cleared at once.
 */
#include "Features/ExtractionProgress/ProgressWindowPolicy.h"

#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/Utilities/Text.h"

#include "lk/Logger.h"

#include <algorithm>
#include <cmath>

namespace Zolvane {

namespace {
const lk::Logger log("app.Zolvane", "extraction");

using Core::ExtractionJob;
}  // namespace

ProgressWindowPolicy::ProgressWindowPolicy(Core::ExtractionProgressCenter& center, ProgressWindowInterface& window,
                                           TimerService& timers, QObject* parent)
    : QObject(parent), center_(center), window_(window), timers_(timers) {}

ProgressWindowPolicy::~ProgressWindowPolicy() {
    // A pending item must not run against a policy that is gone.
    cancel(scheduledShow_);
    cancel(scheduledClose_);
}

// Timer and token go together, so cancelling an item that is not pending does nothing.
void ProgressWindowPolicy::cancel(std::optional<TimerService::Token>& item) {
    if (!item) return;
    timers_.cancel(*item);
    item.reset();
}

void ProgressWindowPolicy::jobsChanged() {
    const auto& jobs = center_.jobs();
    const bool running = std::any_of(jobs.begin(), jobs.end(), [](const ExtractionJob& j) { return !j.isFinished(); });
    if (running) {
        const QString title = center_.runningKind() == ExtractionJob::Kind::compression ? text("commonCompressing")
                                                                                         : text("commonExtracting");
        if (window_.title() != title) window_.setTitle(title);
        // Work that starts during the close delay keeps the window open.
        cancel(scheduledClose_);
        scheduleShowIfNeeded();
        return;
    }
    // Jobs that all end well within the 600 ms show delay never bring the window up.
    cancel(scheduledShow_);
    if (jobs.empty()) return;

    const bool failed = std::any_of(jobs.begin(), jobs.end(),
                                    [](const ExtractionJob& j) { return j.state.kind == ExtractionJob::State::Case::failed; });
    if (failed) {
        // Stays until the user closes it: a failure must be seen.
        if (!window_.isVisible()) presentWindow("failure");
        return;
    }
    if (window_.isVisible()) {
        // Further changes to a finished list do not push the close back.
        if (scheduledClose_) return;
        scheduledClose_ = timers_.scheduleOnce(closeDelay, [this] {
            // Reset before close(), which leads to windowWillClose; that would otherwise cancel an
            // item that is already running.
            scheduledClose_.reset();
            log.notice("Extraction progress window closing (all jobs finished)");
            window_.close();
        });
        return;
    }
    // Nobody saw these jobs: nothing to keep them for. The list is not read
    // again after this, since clearing changes it.
    center_.clearFinished();
}

void ProgressWindowPolicy::scheduleShowIfNeeded() {
    // Repeated changes while a show is pending keep its first deadline, so steady progress cannot
    // put it off.
    if (window_.isVisible() || scheduledShow_) return;
    scheduledShow_ = timers_.scheduleOnce(showDelay, [this] {
        scheduledShow_.reset();
        if (center_.hasActiveJobs()) presentWindow("active jobs");
    });
}

void ProgressWindowPolicy::presentWindow(const char* reason) {
    log.notice("Extraction progress window shown",
               {{"reason", reason}, {"jobs", std::to_string(center_.jobs().size())}});
    // Takes the focus only when the application already has it, so typing in another program is
    // not interrupted.
    window_.present(window_.isApplicationActive());
}

void ProgressWindowPolicy::windowWillClose() {
    // The user may close the window during the delay; a leftover timer could then close it again
    // after it had been shown for new work.
    cancel(scheduledClose_);
    center_.clearFinished();
}

void ProgressWindowPolicy::applyContentSize(const QSizeF& size) {
    // Written as negations so that NaN is refused too.
    if (!(size.width() > 0) || !(size.height() > 0)) return;
    const QRect current = window_.contentGeometry();
    // The window holds whole pixels, so a reported height of 180.4 is met by 180. Without the
    // tolerance, such a size would set the geometry again on every report.
    if (std::abs(current.width() - size.width()) <= 0.5 && std::abs(current.height() - size.height()) <= 0.5) return;
    // Grows and shrinks downward from where the user left the top edge.
    window_.setContentGeometry(QRect(current.x(), current.y(), static_cast<int>(std::lround(size.width())),
                                     static_cast<int>(std::lround(size.height()))));
}

}  // namespace Zolvane
