// Start-up and quitting: the question a quit asks while jobs run (the
// extraction texts when any extraction runs, else the compression texts),
// and the progress window as a launch for the file manager leaves it: one
// job running, one failed.
#include "Screenshots.h"

#include "App/AppDelegate.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/Questions/Questions.h"
#include "Features/ExtractionProgress/ExtractionProgressView.h"

#include <QMessageBox>
#include <QVBoxLayout>

namespace {

using namespace std::chrono_literals;
using Core::JobClock;
using Kind = Core::ExtractionJob::Kind;
using State = Core::ExtractionJob::State;

}  // namespace

ZOLVANE_SCREENSHOT("startup", "quit-question-extraction") {
    return Zolvane::Questions::makeAlert(Zolvane::appQuitQuestion(true));
}

ZOLVANE_SCREENSHOT("startup", "quit-question-compression") {
    return Zolvane::Questions::makeAlert(Zolvane::appQuitQuestion(false));
}

ZOLVANE_SCREENSHOT("startup", "progress-running-and-failed") {
    auto* frame = new QWidget;
    frame->setWindowTitle(QStringLiteral("progress"));
    auto* center = new Core::ExtractionProgressCenter(frame);
    const JobClock::time_point t0 = JobClock::now() - 12s;
    JobClock::time_point now = t0;
    center->setClock([&now] { return now; });
    const QUuid running = center->begin(Kind::extraction, "holiday photos.zip", std::nullopt, 1, 734'000'000);
    for (int i = 1; i <= 40; ++i) {
        now = t0 + i * 200ms;
        center->reportEngineProgress(running, i * 4'000'000, 734'000'000, now);
    }
    const QUuid failed = center->begin(Kind::extraction, "damaged.zip", std::nullopt, 1, std::nullopt);
    center->finish(failed, State::failed("The archive is damaged: a block checksum does not match its data."));
    const JobClock::time_point shown = now;
    center->setClock([shown] { return shown; });
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new Zolvane::ExtractionProgressView(*center, frame);
    layout->addWidget(view, 0, Qt::AlignTop);
    view->syncNow();
    frame->show();
    Screenshots::settle(400);
    frame->setFixedSize(view->contentSize());
    Screenshots::settle(50);
    return frame;
}
