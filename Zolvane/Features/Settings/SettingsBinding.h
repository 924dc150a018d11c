#pragma once
// Binds one control to one key of a settings store: the control shows the
// stored value (the control's own default while the key is absent or holds
// another kind of value), a change by the user is written at once, and a
// change of the key from elsewhere (valueChanged) shows in the control. Writing
// happens only on a change, never when the control is first shown. The binding
// is a child of the control and goes with it.
#include "Platform/UserDefaults.h"

#include <QObject>

#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QComboBox;

namespace Zolvane {

class SettingsBinding : public QObject {
    Q_OBJECT
public:
    using Show = std::function<void(const Platform::DefaultsValue&)>;

    // The general form: `show` puts a value into the control; the control
    // calls write() when the user changes it.
    SettingsBinding(QObject* control, Platform::UserDefaults& store, std::string key, Platform::DefaultsValue fallback,
                    Show show);

    // The stored value, or the default.
    Platform::DefaultsValue value() const;
    void write(Platform::DefaultsValue value);
    // Whether the control is being set from the store (its change signals
    // then are no user change).
    bool isShowing() const { return showing_; }

    const std::string& key() const { return key_; }
    Platform::UserDefaults& store() const { return store_; }

    // A check box or switch over a Boolean key. `changed` runs after a user
    // change has been written.
    static SettingsBinding* toggle(QAbstractButton* button, Platform::UserDefaults& store, std::string key,
                                   bool fallback, std::function<void(bool)> changed = {});
    // A pop-up menu over a text key; each entry's data is its raw value. A
    // stored text that names no entry shows the default.
    static SettingsBinding* choice(QComboBox* box, Platform::UserDefaults& store, std::string key,
                                   std::string fallback, std::function<void(const std::string&)> changed = {});
    // Segments (checkable buttons of an exclusive group, their ids the indexes
    // of `raws`) over a text key, read like choice().
    static SettingsBinding* segments(QButtonGroup* group, std::vector<std::string> raws,
                                     Platform::UserDefaults& store, std::string key, std::string fallback,
                                     std::function<void(const std::string&)> changed = {});

private:
    void refresh();

    Platform::UserDefaults& store_;
    std::string key_;
    Platform::DefaultsValue fallback_;
    Show show_;
    bool showing_ = false;
};

}  // namespace Zolvane
