/*
 * Turns the archive state into the texts and flags of the status bar. It stores no copies: every
 * getter reads the state at the time of the call, and changed() merely tells listeners to read
 * again. The state is held by a QPointer, which becomes null when the state is destroyed, so each
 * getter first tests it and falls back to an empty answer. An empty optional means that the item
 * isn't shown at all.
 */
#include "Features/StatusBar/StatusBarModel.h"

#include "Core/Utilities/SystemHelper.h"
#include "Core/Utilities/Text.h"

#include <limits>

namespace Zolvane {

StatusBarModel::StatusBarModel(Core::ArchiveState* state, QObject* parent) : QObject(parent), state_(state) {
    if (!state_) return;
    using S = Core::ArchiveState;
    // The signals are forwarded straight to changed(). The braced list compiles only while all of
    // them have the same signature. A getter that reads a further property needs its signal added
    // here, or the bar would go stale.
    for (auto signal : {&S::hasArchiveChanged, &S::isBusyChanged, &S::statusTextChanged, &S::progressChanged,
                        &S::entriesChanged, &S::uncompressedSizeChanged, &S::selectedItemsChanged,
                        &S::isEncryptedChanged, &S::typeChanged, &S::compositionTypeChanged})
        connect(state_, signal, this, &StatusBarModel::changed);
}

StatusBarModel::Mode StatusBarModel::mode() const {
    // The archive is tested before the busy flag, so a busy state without an archive still counts
    // as empty.
    if (!state_ || !state_->hasArchive()) return Mode::empty;
    return state_->isBusy() ? Mode::busy : Mode::idle;
}

std::optional<QString> StatusBarModel::statusText() const {
    if (!state_ || !state_->statusText() || state_->statusText()->empty()) return std::nullopt;
    return QString::fromStdString(*state_->statusText());
}

std::optional<QString> StatusBarModel::progressText() const {
    // Tests whether a value is set, not its size: a progress of 0 gives "0%".
    if (!state_ || !state_->progress()) return std::nullopt;
    return QString::number(*state_->progress()) + QLatin1Char('%');
}

QString StatusBarModel::itemCountText() const {
    return text("commonItemCount", static_cast<long long>(state_ ? state_->itemCount() : 0));
}

std::optional<QString> StatusBarModel::sizeText() const {
    if (!state_ || !state_->uncompressedSize()) return std::nullopt;
    return SystemHelper::shared().format(*state_->uncompressedSize());
}

bool StatusBarModel::hasSelection() const { return state_ && !state_->selectedItems().empty(); }

QString StatusBarModel::selectionCountText() const {
    return text("commonSelectedCount", static_cast<long long>(state_ ? state_->selectedItems().size() : 0));
}

std::int64_t StatusBarModel::selectionBytes(const Core::ArchiveState::ItemList& items) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    std::int64_t sum = 0;
    for (const auto& item : items) {
        const std::int64_t size = item->uncompressedSize();
        if (size <= 0) continue;
        // Comparing with the room left avoids the signed overflow that adding first could cause.
        // With 10 left below the maximum, a size of 25 gives the maximum, and each later positive
        // size keeps it there.
        sum = size > most - sum ? most : sum + size;
    }
    return sum;
}

QString StatusBarModel::selectionSizeText() const {
    return SystemHelper::shared().format(state_ ? selectionBytes(state_->selectedItems()) : 0);
}

// An encryption state that isn't known yet counts as not encrypted.
bool StatusBarModel::showsLock() const { return state_ && state_->isEncrypted().value_or(false); }

std::optional<QString> StatusBarModel::typeName() const {
    if (!state_) return std::nullopt;
    // The compound type is asked first, so its name wins over that of the format when both are
    // set.
    if (state_->compositionType()) return QString::fromStdString(state_->compositionType()->name);
    if (state_->type()) return QString::fromStdString(state_->type()->name);
    return std::nullopt;
}

// A compound type with an empty name hides the badge, even when the format has a name.
bool StatusBarModel::showsFormatBadge() const {
    const auto name = typeName();
    return name && !name->isEmpty();
}

void StatusBarModel::cancel() {
    if (state_) state_->cancelCurrentOperation();
}

}  // namespace Zolvane
