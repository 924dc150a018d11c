/*
 * Builds the form that edits one set of archive save options and keeps the two in step. User input
 * goes straight from a control into the options; their change signals come back through update(),
 * which rewrites fields that differ, hides rows that do not apply and refreshes the note under the
 * password. The exclude switch is the exception: it reads and writes the stored user default
 * instead of the options. Comparisons before each write stop the two directions from triggering
 * each other endlessly. The info button beside that switch opens a popup that deletes itself when
 * closed.
 */
#include "Features/ArchiveContentViewer/SaveOptionsRows.h"

#include "Core/AppStorageKeys.h"
#include "Core/Theme/AppTheme.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/CompressionPickers.h"
#include "Platform/UserDefaults.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace Zolvane {

using Options = Core::ArchiveSaveOptions;

namespace {

// Scales the widget's own font, so 10 points become 8.5 and the caption follows the size the
// widget has when this is called.
QFont captionFont(const QWidget* w) {
    QFont f = w->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    return f;
}

// Depends on the colour scheme at the time of the call, so the caller has to ask again to follow a
// change of scheme.
QColor problemColor(const QWidget* w) {
    return AppTheme::scheme(w) == ColorScheme::dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xD7, 0x00, 0x15);
}

QWidget* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The popup's lines: a bullet and the text, aligned on the first line.
QFrame* makeLeftOutPopup(QWidget* anchor) {
    // A Qt::Popup closes itself on a click outside, and WA_DeleteOnClose then deletes it. A caller
    // may therefore keep it only in a guarded pointer such as popup_.
    auto* popup = new QFrame(anchor, Qt::Popup);
    popup->setObjectName(QStringLiteral("saveOptions.macDataPopup"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    popup->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(4);
    for (const char* key : MacDataInfoButton::leftOut()) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        auto* bullet = new QLabel(QStringLiteral("\u2022"), popup);
        auto* label = new QLabel(text(key), popup);
        // Plain text keeps Qt from reading markup characters in a translation as rich text.
        label->setTextFormat(Qt::PlainText);
        line->addWidget(bullet, 0, Qt::AlignTop);
        line->addWidget(label, 1, Qt::AlignTop);
        layout->addLayout(line);
    }
    return popup;
}

}  // namespace

// MARK: - MacDataInfoButton

MacDataInfoButton::MacDataInfoButton(QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("saveOptions.macDataInfo"));
    setAutoRaise(true);
    setIcon(Icons::symbol("info.circle"));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The namespace has to be spelled out: inside this class, plain text() would find the button's
    // own getter.
    setText(Zolvane::text("archiveSaveMacDataLeftOut"));
    setAccessibleName(Zolvane::text("archiveSaveMacDataLeftOut"));
    setToolTip(Zolvane::text("archiveSaveMacDataLeftOut"));
    // Reachable with Tab, but a click leaves the focus where it was, for example in a password
    // field.
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QToolButton::clicked, this, [this] { setShown(!isShown()); });
}

// The list is built once and lives until the program ends, so the reference stays valid. The popup
// shows one line per key, in this order.
const std::vector<const char*>& MacDataInfoButton::leftOut() {
    static const std::vector<const char*> keys{
        "archiveSaveMacDataDsStoreFiles", "archiveSaveMacDataSidecars",          "archiveSaveMacDataFinderTags",
        "archiveSaveMacDataCustomIcons",  "archiveSaveMacDataHiddenFlags",       "archiveSaveMacDataDownloadAddresses",
        "archiveSaveMacDataExtendedAttributes"};
    return keys;
}

void MacDataInfoButton::setShown(bool shown) {
    // isShown() looks at visibility and not just at the pointer, because a closed popup is deleted
    // a little later and popup_ can still point to it. Showing again in that gap makes a new
    // popup.
    if (shown == isShown()) return;
    if (!shown) {
        popup_->close();
        return;
    }
    popup_ = makeLeftOutPopup(this);
    // The size must be settled before the move, which uses it: with the button's top centre at
    // (400, 300) and a popup of 200 x 120, the popup goes to (300, 178).
    popup_->adjustSize();
    // Hangs above the button, centred on it, like a popover whose arrow is on its bottom edge.
    const QPoint top = mapToGlobal(QPoint(width() / 2, 0));
    popup_->move(top.x() - popup_->width() / 2, top.y() - popup_->height() - 2);
    popup_->show();
}

// MARK: - SaveOptionsRows

SaveOptionsRows::SaveOptionsRows(Options& options, bool showsFormat, QWidget* parent)
    : QWidget(parent), options_(&options), showsFormat_(showsFormat) {
    setObjectName(QStringLiteral("saveOptions.rows"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    if (showsFormat_) {
        auto* format = new FormatPicker(options, this);
        // Each control is named before addRow() is called, because the row takes its own name from
        // the control's at that moment.
        format->setObjectName(QStringLiteral("saveOptions.format"));
        addRow(layout, "archiveSaveFormat", format);
    }
    auto* level = new LevelPicker(options, this);
    level->setObjectName(QStringLiteral("saveOptions.level"));
    addRow(layout, "commonCompression", level);
    auto* volume = new VolumeControl(options, this);
    volume->setObjectName(QStringLiteral("saveOptions.volume"));
    addRow(layout, "archiveSaveSplitIntoVolumes", volume);
    layout->addWidget(divider(this));

    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("saveOptions.password"));
    confirmation_ = new QLineEdit(this);
    confirmation_->setObjectName(QStringLiteral("saveOptions.passwordVerify"));
    for (QLineEdit* field : {password_, confirmation_}) {
        field->setEchoMode(QLineEdit::Password);
        field->setFixedWidth(fieldWidth);
    }
    addRow(layout, "commonPassword", password_);
    addRow(layout, "archiveSavePasswordVerify", confirmation_);
    // textEdited fires for typing only, not for setText(), so a field rewritten by update() is not
    // sent back to the options.
    connect(password_, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (options_) options_->setPassword(t.toStdString());
    });
    connect(confirmation_, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (options_) options_->setPasswordConfirmation(t.toStdString());
    });

    auto* encryption = new EncryptionControl(options, this);
    encryption->setObjectName(QStringLiteral("saveOptions.encryptionMethod"));
    encryptionRow_ = addRow(layout, "archiveSaveEncryptionMethod", encryption);
    encryptNames_ = new QCheckBox(this);
    encryptNames_->setObjectName(QStringLiteral("saveOptions.encryptNames"));
    encryptNames_->setAccessibleName(text("archiveSaveEncryptFileNames"));
    encryptNamesRow_ = addRow(layout, "archiveSaveEncryptFileNames", encryptNames_);
    // Unlike textEdited, toggled also fires when update() sets the box. The comparison ends that
    // round trip, since the options already hold the value.
    connect(encryptNames_, &QCheckBox::toggled, this, [this](bool on) {
        if (options_ && options_->encryptFileNames() != on) options_->setEncryptFileNames(on);
    });

    // The two labels span the form without a title, so they skip addRow() and are entered in
    // rowsInOrder_ by hand, under names without the ".row" suffix.
    for (QLabel** label : {&problem_, &note_}) {
        *label = new QLabel(this);
        (*label)->setWordWrap(true);
        (*label)->setTextFormat(Qt::PlainText);
        (*label)->setFont(captionFont(this));
        (*label)->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        layout->addWidget(*label);
        rowsInOrder_.push_back(*label);
    }
    problem_->setObjectName(QStringLiteral("saveOptions.problem"));
    note_->setObjectName(QStringLiteral("saveOptions.note"));
    note_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(divider(this));

    // Rows 11-14 are one group, dimmed while the level is Store.
    methodGroup_ = new QWidget(this);
    methodGroup_->setObjectName(QStringLiteral("saveOptions.methodGroup"));
    // The layout is given methodGroup_ as its parent widget, and addRow() creates its rows inside
    // that widget. This is what lets one setEnabled() on the group reach all of them.
    auto* group = new QVBoxLayout(methodGroup_);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(8);
    auto* method = new MethodControl(options, methodGroup_);
    method->setObjectName(QStringLiteral("saveOptions.method"));
    addRow(group, "archiveSaveMethod", method);
    auto* dictionary = new DictionaryControl(options, methodGroup_);
    dictionary->setObjectName(QStringLiteral("saveOptions.dictionary"));
    dictionaryRow_ = addRow(group, "archiveSaveDictionarySize", dictionary);
    auto* wordSize = new WordSizeControl(options, methodGroup_);
    wordSize->setObjectName(QStringLiteral("saveOptions.wordSize"));
    wordSizeRow_ = addRow(group, "archiveSaveWordSize", wordSize);
    auto* solid = new SolidControl(options, methodGroup_);
    solid->setObjectName(QStringLiteral("saveOptions.solid"));
    solidRow_ = addRow(group, "archiveSaveSolidBlockSize", solid);
    layout->addWidget(methodGroup_);

    auto* macData = new QWidget(this);
    auto* macLayout = new QHBoxLayout(macData);
    macLayout->setContentsMargins(0, 0, 0, 0);
    macLayout->setSpacing(6);
    macLayout->addWidget(new MacDataInfoButton(macData), 0, Qt::AlignVCenter);
    excludeMacData_ = new QCheckBox(macData);
    excludeMacData_->setObjectName(QStringLiteral("saveOptions.excludeMacData"));
    excludeMacData_->setAccessibleName(text("archiveSaveExcludeMacData"));
    macLayout->addWidget(excludeMacData_, 0, Qt::AlignVCenter);
    // The container itself has no name, so addRow() would call the row just ".row"; the name is
    // set afterwards to one that visibleControls() can shorten like the others.
    addRow(layout, "archiveSaveExcludeMacData", macData)->setObjectName(QStringLiteral("saveOptions.excludeMacData.row"));

    // The switch is the setting itself, shared with the General pane and the
    // drop window: it writes the setting and follows its changes.
    auto& defaults = Platform::UserDefaults::standard();
    // Checked before the connection is made, so merely opening the form does not store the
    // setting.
    excludeMacData_->setChecked(defaults.boolValue(Core::Keys::excludeMacData));
    connect(excludeMacData_, &QCheckBox::toggled, this, [](bool on) {
        auto& d = Platform::UserDefaults::standard();
        // Also writes when the value read is already equal but the key is absent, so that a toggle
        // leaves an explicit value behind.
        if (d.boolValue(Core::Keys::excludeMacData) != on || !d.contains(Core::Keys::excludeMacData))
            d.set(Core::Keys::excludeMacData, on);
    });
    // The signal comes for any key, hence the filter. Setting the box fires toggled again, which
    // finds the stored value equal and writes nothing.
    connect(&defaults, &Platform::UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key != QLatin1String(Core::Keys::excludeMacData)) return;
        const bool on = Platform::UserDefaults::standard().boolValue(Core::Keys::excludeMacData);
        if (excludeMacData_->isChecked() != on) excludeMacData_->setChecked(on);
    });

    // Each of these can change which rows apply or what the note says. The class's own update()
    // hides the QWidget overloads of that name, so the member pointer is unambiguous.
    for (auto signal : {&Options::formatChanged, &Options::levelChanged, &Options::methodChanged,
                        &Options::passwordChanged, &Options::passwordConfirmationChanged, &Options::encryptionChanged,
                        &Options::encryptFileNamesChanged})
        connect(&options, signal, this, &SaveOptionsRows::update);
    // The signals report later changes only; this call brings fields and rows to the options'
    // present state.
    update();
}

// Puts a titled row at the end of the layout and of rowsInOrder_, so the order of calls is the
// order reported by visibleControls(). The control is moved into the row, and hiding the returned
// row hides title and control together.
QWidget* SaveOptionsRows::addRow(QVBoxLayout* layout, const char* titleKey, QWidget* control) {
    auto* row = new QWidget(layout->parentWidget());
    row->setObjectName(control->objectName() + QStringLiteral(".row"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    auto* title = new QLabel(text(titleKey), row);
    title->setBuddy(control);
    h->addWidget(title, 0, Qt::AlignVCenter);
    h->addSpacing(8);
    h->addStretch(1);
    control->setParent(row);
    h->addWidget(control, 0, Qt::AlignVCenter);
    layout->addWidget(row);
    rowsInOrder_.push_back(row);
    return row;
}

void SaveOptionsRows::update() {
    // The options are held by a guarded pointer and may be gone already; the form then keeps what
    // it last showed.
    if (!options_) return;
    const Options& o = *options_;
    // Fields follow the model only when they differ: rewriting an edited
    // field would move its cursor.
    if (password_->text().toStdString() != o.password()) password_->setText(QString::fromStdString(o.password()));
    if (confirmation_->text().toStdString() != o.passwordConfirmation())
        confirmation_->setText(QString::fromStdString(o.passwordConfirmation()));
    if (encryptNames_->isChecked() != o.encryptFileNames()) encryptNames_->setChecked(o.encryptFileNames());

    // With fewer than two methods there is nothing to choose, so the whole row goes.
    encryptionRow_->setHidden(o.encryptions().size() < 2);
    encryptNamesRow_->setHidden(!o.canEncryptFileNames());
    dictionaryRow_->setHidden(o.dictionarySizes().empty());
    wordSizeRow_->setHidden(o.wordSizes().empty());
    solidRow_->setHidden(!o.hasSolidBlocks());
    // Disabled and not hidden, so the rows keep their place while nothing is compressed.
    methodGroup_->setEnabled(o.compresses());
    updateNote();
}

// Requires options_ to be set; update() checks that before calling. A password problem wins over
// the note, so at most one of the two labels shows. A zip password without a problem gives the
// ZipCrypto warning or the file name hint, depending on the encryption; an empty password without
// a problem shows neither.
void SaveOptionsRows::updateNote() {
    const Options& o = *options_;
    QString problem, note;
    if (const auto p = o.passwordProblem()) {
        problem = passwordProblemMessage(*p);
    } else if (!o.password().empty() && o.format() == Options::Format::zip) {
        note = text(o.encryption() == Options::Encryption::zipCrypto ? "archivePasswordZipCryptoWarning"
                                                                      : "archiveSaveEncryptFileNamesHint");
    }
    QPalette red = problem_->palette();
    red.setColor(QPalette::WindowText, problemColor(this));
    problem_->setPalette(red);
    problem_->setText(problem);
    problem_->setHidden(problem.isEmpty());
    note_->setText(note);
    note_->setHidden(note.isEmpty());
}

QStringList SaveOptionsRows::visibleControls() const {
    QStringList names;
    for (QWidget* row : rowsInOrder_) {
        // Asks whether the row would show if the form did, so the answer is right even before the
        // window opens. Rows that are only disabled still count.
        if (!row->isVisibleTo(this)) continue;
        QString name = row->objectName();
        // Four is the length of ".row": "saveOptions.level.row" becomes "saveOptions.level", while
        // "saveOptions.note" stays as it is.
        if (name.endsWith(QLatin1String(".row"))) name.chop(4);
        names << name;
    }
    return names;
}

}  // namespace Zolvane
