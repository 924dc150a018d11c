/*
 * Extracts dragged archive entries when a drop target reads the drag's data, and answers with
 * their file URLs. A request goes from retrieveData to uriList, whose first call makes a temporary
 * folder, starts the coroutine fulfillAll and blocks in a nested event loop until it ends. The
 * result is cached, even when a failure left it empty, so a later request never extracts again.
 */
#include "Features/ArchiveContentViewer/ArchiveDragMimeData.h"

#include "Core/ArchiveSupport/ArchiveSupportUtilities.h"
#include "lk/Logger.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QUrl>

#include <memory>

namespace Zolvane {

static const lk::Logger log("app.Zolvane", "archive");

namespace {

const QString kUriList = QStringLiteral("text/uri-list");

// Shared by the coroutine and its waiting caller; done shows a caller that the work ended before
// any wait began.
struct Outcome {
    std::vector<std::filesystem::path> arrived;
    bool done = false;
};

QCoro::Task<void> fulfillAll(QPointer<Core::ArchiveState> state, Core::ArchiveState::ItemList items,
                             std::filesystem::path folder, std::shared_ptr<Outcome> outcome) {
    for (const auto& item : items) {
        // Checked before each item, since the state may be destroyed while an extraction is
        // awaited.
        if (!state) break;
        // A failure costs only its own item, so fewer paths than items may arrive.
        try {
            auto fulfilling = state->fulfillDrag(item, folder, item->name());
            outcome->arrived.push_back(co_await std::move(fulfilling));
        } catch (const std::exception& e) {
            log.error(std::string("File promise extraction failed: ") + e.what());
        } catch (...) {
            log.error("File promise extraction failed: unknown error");
        }
    }
    outcome->done = true;
}

}  // namespace

ArchiveDragMimeData::ArchiveDragMimeData(Core::ArchiveState* state, Core::ArchiveState::ItemList items)
    : state_(state), items_(std::move(items)) {}

bool ArchiveDragMimeData::hasFormat(const QString& mimeType) const {
    return mimeType == kUriList && !items_.empty();
}

QStringList ArchiveDragMimeData::formats() const { return items_.empty() ? QStringList() : QStringList{kUriList}; }

QVariant ArchiveDragMimeData::retrieveData(const QString& mimeType, QMetaType) const {
    if (mimeType != kUriList) return {};
    const QByteArray& list = uriList();
    return list.isEmpty() ? QVariant() : QVariant(list);
}

const QByteArray& ArchiveDragMimeData::uriList() const {
    if (extracted_) return uriList_;
    // Set before the work, so a request that comes in through the nested loop cannot start a
    // second extraction.
    extracted_ = true;
    if (!state_ || items_.empty()) return uriList_;
    const auto temp = Core::ArchiveSupportUtilities().createTempDirectory();
    if (!temp) {
        log.error("Could not fulfill file promise");
        return uriList_;
    }
    folder_ = temp->url;

    auto outcome = std::make_shared<Outcome>();
    QEventLoop loop;
    auto task = fulfillAll(state_, items_, temp->url, outcome);
    // The target waits for its answer; the extraction needs the event loop,
    // but no click or key may change the archive meanwhile.
    auto finished = std::move(task).then([&loop] { loop.quit(); });
    // If the task has already ended, its quit came before the loop ran and had no effect, so
    // waiting now would not end.
    if (!outcome->done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    for (const auto& path : outcome->arrived) {
        uriList_ += QUrl::fromLocalFile(QString::fromStdString(path.string())).toEncoded();
        uriList_ += "\r\n";
    }
    return uriList_;
}

}  // namespace Zolvane
