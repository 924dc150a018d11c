/*
 * Keeps a control and one key of a store in step. From the store to the control, refresh passes
 * the current value to the show function; from the control to the store, the signal handlers
 * connected by the factory functions call write. The showing_ flag separates the two directions,
 * so displaying a value is never taken for a user's change.
 */
#include "Features/Settings/SettingsBinding.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>

#include <algorithm>

namespace Zolvane {

using Platform::DefaultsValue;

// The control is the parent, so the binding is deleted with it and callers need not keep the
// returned pointer. The store is held by reference and must live longer.
SettingsBinding::SettingsBinding(QObject* control, Platform::UserDefaults& store, std::string key,
                                 DefaultsValue fallback, Show show)
    : QObject(control), store_(store), key_(std::move(key)), fallback_(std::move(fallback)), show_(std::move(show)) {
    connect(&store_, &Platform::UserDefaults::valueChanged, this, [this](const QString& changed) {
        if (changed.toStdString() == key_) refresh();
    });
    refresh();
}

DefaultsValue SettingsBinding::value() const {
    auto stored = store_.object(key_);
    // A stored value of another type is treated as missing, for example text under a key whose
    // fallback is a bool. The show functions rely on this when they dereference get without a
    // test.
    if (!stored || stored->value.index() != fallback_.value.index()) return fallback_;
    return *stored;
}

void SettingsBinding::write(DefaultsValue value) {
    if (showing_) return;
    store_.set(key_, std::move(value));
}

void SettingsBinding::refresh() {
    // Qt emits the control's change signal inside show_, so the flag has to be up during that
    // call.
    showing_ = true;
    show_(value());
    showing_ = false;
}

SettingsBinding* SettingsBinding::toggle(QAbstractButton* button, Platform::UserDefaults& store, std::string key,
                                         bool fallback, std::function<void(bool)> changed) {
    // Has to precede the binding, whose constructor already sets the checked state; Qt ignores
    // setChecked on a button that is not checkable.
    button->setCheckable(true);
    auto* binding = new SettingsBinding(button, store, std::move(key), fallback, [button](const DefaultsValue& v) {
        button->setChecked(*v.get<bool>());
    });
    QObject::connect(button, &QAbstractButton::toggled, binding, [binding, changed](bool on) {
        if (binding->isShowing()) return;
        binding->write(on);
        if (changed) changed(on);
    });
    return binding;
}

SettingsBinding* SettingsBinding::choice(QComboBox* box, Platform::UserDefaults& store, std::string key,
                                         std::string fallback, std::function<void(const std::string&)> changed) {
    auto* binding =
        new SettingsBinding(box, store, std::move(key), fallback, [box, fallback](const DefaultsValue& v) {
            int index = box->findData(QString::fromStdString(*v.get<std::string>()));
            // An unknown stored text shows the fallback but stays in the store. If the fallback is
            // missing too, the index is -1 and the box shows no selection.
            if (index < 0) index = box->findData(QString::fromStdString(fallback));
            box->setCurrentIndex(index);
        });
    QObject::connect(box, &QComboBox::currentIndexChanged, binding, [binding, box, changed](int index) {
        if (binding->isShowing() || index < 0) return;
        const std::string raw = box->itemData(index).toString().toStdString();
        binding->write(raw);
        if (changed) changed(raw);
    });
    return binding;
}

// The buttons must already be in the group, with ids equal to their positions in raws. With raws
// of system, light and dark, a stored "dark" is found at offset 2 and checks button 2.
SettingsBinding* SettingsBinding::segments(QButtonGroup* group, std::vector<std::string> raws,
                                           Platform::UserDefaults& store, std::string key, std::string fallback,
                                           std::function<void(const std::string&)> changed) {
    group->setExclusive(true);
    auto* binding = new SettingsBinding(group, store, std::move(key), fallback,
                                        [group, raws, fallback](const DefaultsValue& v) {
                                            auto found = std::find(raws.begin(), raws.end(), *v.get<std::string>());
                                            if (found == raws.end()) found = std::find(raws.begin(), raws.end(), fallback);
                                            if (found == raws.end()) return;
                                            if (auto* b = group->button(static_cast<int>(found - raws.begin())))
                                                b->setChecked(true);
                                        });
    QObject::connect(group, &QButtonGroup::idToggled, binding, [binding, raws, changed](int id, bool on) {
        // Switching segments signals twice, once for the button going off and once for the one
        // going on. Only the second is written.
        if (binding->isShowing() || !on || id < 0 || id >= static_cast<int>(raws.size())) return;
        binding->write(raws[static_cast<std::size_t>(id)]);
        if (changed) changed(raws[static_cast<std::size_t>(id)]);
    });
    return binding;
}

}  // namespace Zolvane
