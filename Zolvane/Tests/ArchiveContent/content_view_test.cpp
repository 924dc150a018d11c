// The window content: where the breadcrumb goes, the window title, the search
// field, the error alerts, and the archive view's switch and setting reactions.
#include "ArchiveContentTestSupport.h"

#include "Core/AppStorageKeys.h"
#include "Core/Settings/ZolvaneShared.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/ArchiveTableView.h"
#include "Features/ArchiveContentViewer/ArchiveView.h"
#include "Features/ArchiveContentViewer/BreadcrumbView.h"
#include "Features/ArchiveContentViewer/ContentView.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "Features/StatusBar/StatusBarView.h"
#include "Platform/UserDefaults.h"
#include "SevenZipKit/ArchiveUpdateItem.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace ContentTest;
using Zolvane::ContentPart;
using Zolvane::ContentView;

namespace {

Platform::UserDefaults& defaults() { return Platform::UserDefaults::standard(); }

// A window showing the content for a state.
struct Window {
    std::unique_ptr<Zolvane::ArchiveWindow> window = std::make_unique<Zolvane::ArchiveWindow>();
    // A plain pointer, because the window takes ownership in setCentralWidget and deletes the
    // content together with itself.
    ContentView* content;
    // The environment holds the address of the state, so the state must outlive this object. The
    // tests declare it first for that reason.
    explicit Window(Core::ArchiveState& state) {
        Zolvane::ArchiveWindowEnvironment environment;
        environment.archiveState = &state;
        environment.window = window.get();
        content = new ContentView(environment);
        window->setCentralWidget(content);
        window->show();
    }
};

// The content's widgets from the top, as laid out and shown.
std::vector<ContentPart> laidOut(const ContentView& content) {
    std::vector<ContentPart> parts;
    auto* layout = qobject_cast<QVBoxLayout*>(content.layout());
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* w = layout->itemAt(i)->widget();
        // Skips layout items that hold no widget and widgets that were hidden. isHidden reports a
        // widget's own setting, whereas isVisible would also be false whenever the window is not
        // on screen.
        if (!w || w->isHidden()) continue;
        // The content's three main widgets can be compared by pointer, but the separators have no
        // accessor. They are told apart by position: the one directly before the status bar is its
        // separator, and any other is the breadcrumb's.
        if (w == content.breadcrumb()) parts.push_back(ContentPart::breadcrumb);
        else if (w == content.archiveView()) parts.push_back(ContentPart::archive);
        else if (w == content.statusBar()) parts.push_back(ContentPart::statusBar);
        else if (i + 1 < layout->count() && layout->itemAt(i + 1)->widget() == content.statusBar())
            parts.push_back(ContentPart::statusSeparator);
        else parts.push_back(ContentPart::breadcrumbSeparator);
    }
    return parts;
}

class Content : public ContentTestCase {};

}  // namespace

TEST_F(Content, TheBreadcrumbGoesWhereTheSettingSaysWhileThereIsACurrentFolder) {
    using P = ContentPart;
    struct Case {
        std::optional<std::string> setting;
        bool folder;
        std::vector<ContentPart> parts;
    };
    // A missing setting and an unknown one such as "sideways" both act like "bottom". The two
    // positions differ when there is no folder: at the bottom the breadcrumb goes together with
    // its separator, while at the top the separator stays.
    const Case cases[] = {
        {std::nullopt, true, {P::archive, P::breadcrumbSeparator, P::breadcrumb, P::statusSeparator, P::statusBar}},
        {std::nullopt, false, {P::archive, P::statusSeparator, P::statusBar}},
        {"bottom", true, {P::archive, P::breadcrumbSeparator, P::breadcrumb, P::statusSeparator, P::statusBar}},
        {"bottom", false, {P::archive, P::statusSeparator, P::statusBar}},
        {"top", true, {P::breadcrumb, P::breadcrumbSeparator, P::archive, P::statusSeparator, P::statusBar}},
        {"top", false, {P::breadcrumbSeparator, P::archive, P::statusSeparator, P::statusBar}},
        {"none", true, {P::archive, P::statusSeparator, P::statusBar}},
        {"none", false, {P::archive, P::statusSeparator, P::statusBar}},
        {"sideways", true, {P::archive, P::breadcrumbSeparator, P::breadcrumb, P::statusSeparator, P::statusBar}},
    };
    // First the rule by itself, as a function of the setting and of whether there is a folder,
    // with no widgets involved.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.value_or("(absent)") + (c.folder ? " with a folder" : " without"));
        EXPECT_EQ(Zolvane::contentParts(c.setting, c.folder), c.parts);
    }
    // The live widget follows the setting and the state.
    Fixture f;
    // One window goes through the cases in turn, so the widgets are also moved from one
    // arrangement to the next instead of being built fresh for each.
    Window w(f.state);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.value_or("(absent)") + (c.folder ? " with a folder" : " without"));
        if (c.setting)
            defaults().set(Core::Keys::settingBreadcrumbPosition, *c.setting);
        else
            defaults().remove(Core::Keys::settingBreadcrumbPosition);
        // The folder is set again only if an earlier case has removed it. Otherwise the current
        // one stays, and the setting is the only thing that changes.
        if (c.folder && !f.state.selectedItem()) f.state.setSelectedItem(f.tree.root);
        if (!c.folder) f.state.setSelectedItem(nullptr);
        // The parts the content reports and the widgets actually found in its layout are compared
        // separately, so a report that does not match the screen is noticed.
        EXPECT_EQ(w.content->visibleParts(), c.parts);
        EXPECT_EQ(laidOut(*w.content), c.parts);
    }
}

TEST_F(Content, TheTitleIsTheArchiveNameWithItsFolderAndEditedMarker) {
    State state;
    Window w(state);
    struct Case {
        const char* what;
        std::function<void()> setUp;
        QString title;
    };
    // The cases build on one another: each setUp changes the state left by the one before, so they
    // cannot be reordered. "edited", for example, still has the name and path from "saved". In a
    // Qt title "[*]" marks the place of the modified sign, and a name containing it must have it
    // doubled to be shown literally, so "a[*].zip" becomes "a[*][*].zip".
    const Case cases[] = {
        {"no archive", [] {}, QStringLiteral("Zolvane[*]")},
        {"saved",
         [&] {
             state.setHasArchive(true);
             state.setName(std::string("Holiday.zip"));
             state.setUrl(std::filesystem::path("/home/me/Downloads/Holiday.zip"));
         },
         QStringLiteral("Holiday.zip[*] \u2014 /home/me/Downloads/")},
        {"edited", [&] { state.setDiff({SevenZipKit::ArchiveUpdateItem::remove(1)}); },
         QStringLiteral("Holiday.zip[*] \u2014 Edited \u2022 /home/me/Downloads/")},
        {"never written",
         [&] {
             // Removes the edit and the path left by the earlier cases. Without a path there is no
             // folder to show, and without an edit the dash is dropped as well.
             state.setDiff({});
             state.setUrl(std::nullopt);
             state.setName(std::string("New Archive"));
         },
         QStringLiteral("New Archive[*]")},
        {"never written, edited", [&] { state.setDiff({SevenZipKit::ArchiveUpdateItem::remove(1)}); },
         QStringLiteral("New Archive[*] \u2014 Edited \u2022 ")},
        {"a name with the placeholder", [&] { state.setName(std::string("a[*].zip")); },
         QStringLiteral("a[*][*].zip[*] \u2014 Edited \u2022 ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.setUp();
        // The title is compared twice: as computed from the state, and as set on the live window,
        // which must have followed the change without being asked.
        EXPECT_EQ(Zolvane::contentWindowTitle(&state), c.title);
        EXPECT_EQ(w.window->windowTitle(), c.title);
    }
}

TEST_F(Content, TheSearchFieldSendsEveryEditAndShowsTheStatesText) {
    Fixture f;
    Window w(f.state);
    QLineEdit* field = w.content->searchField();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->objectName(), QStringLiteral("archive.searchField"));
    EXPECT_EQ(field->placeholderText(), Zolvane::text("Search"));
    std::vector<std::string> searched;
    // Records the state's text at each change, so the order and number of the searches can be
    // checked and not just the last one.
    QObject::connect(&f.state, &Core::ArchiveState::searchTextChanged,
                     [&] { searched.push_back(f.state.searchText()); });
    field->setFocus();
    // Typing sends one key at a time, so "ab" gives two searches, "a" and then "ab". Clearing the
    // field gives a third with the empty text.
    QTest::keyClicks(field, "ab");
    field->clear();
    EXPECT_EQ(searched, (std::vector<std::string>{"a", "ab", ""}));

    // The opposite direction: a search started on the state appears in the field, and so does the
    // clearing when a folder is opened.
    f.state.search("docs");
    EXPECT_EQ(field->text(), QStringLiteral("docs"));
    f.state.open(f.tree["docs"]);
    ASSERT_TRUE(waitUntil([&] { return f.state.selectedItem() == f.tree["docs"]; }));
    EXPECT_EQ(field->text(), QString()) << "opening a folder cleared the search";
}

TEST_F(Content, ErrorsShowOneAlertAtATimeAndAnyDismissalClearsThem) {
    auto questions = AppTest::RecordingQuestions::install();
    // Keeps an alert without a prepared answer open until answerAlert is called. That is what
    // allows the test to look at the moment when one alert is up and the second error is waiting.
    questions->holdUnscripted = true;
    Fixture f;
    Window w(f.state);
    // Both errors are set before an alert has been dealt with. The braces and the percent sign in
    // the text would be altered if the message were passed through a formatter.
    f.state.setOpenError(std::string("Damaged header in “x.zip”: {0} 100%"));
    f.state.setSaveError(std::string("Disk full"));
    ASSERT_TRUE(waitUntil([&] { return questions->alerts.size() == 1; }));
    // Gives a second alert the chance to appear, so the count of one is checked after the event
    // loop has run and not just at the first moment.
    spin();
    ASSERT_EQ(questions->alerts.size(), 1u) << "one alert at a time";
    EXPECT_EQ(questions->alerts[0].title, QStringLiteral("The archive could not be opened"));
    EXPECT_EQ(questions->alerts[0].message, QStringLiteral("Damaged header in “x.zip”: {0} 100%"))
        << "the message is shown verbatim";
    ASSERT_EQ(questions->alerts[0].buttons.size(), 1u);
    EXPECT_EQ(questions->alerts[0].buttons[0].title, QStringLiteral("OK"));
    EXPECT_EQ(questions->alerts[0].parent, w.window.get());

    // -1 stands for closing without choosing a button. It has to clear the open error as "OK"
    // would, and this makes room for the save error's alert.
    ASSERT_TRUE(questions->answerAlert(-1));  // closed by the window manager
    ASSERT_TRUE(waitUntil([&] { return questions->alerts.size() == 2; }));
    EXPECT_EQ(f.state.openError(), std::nullopt);
    EXPECT_EQ(questions->alerts[1].title, QStringLiteral("The archive could not be saved"));
    EXPECT_EQ(questions->alerts[1].message, QStringLiteral("Disk full"));
    ASSERT_TRUE(questions->answerAlert(0));
    ASSERT_TRUE(waitUntil([&] { return !f.state.saveError(); }));
    // With both errors cleared, another turn of the event loop must not bring up a third alert.
    spin();
    EXPECT_EQ(questions->alerts.size(), 2u);
}

TEST_F(Content, TheArchiveViewSwitchesAndReactsToSettingChangesOnly) {
    // Both settings are written before a view exists, so they are starting values and not changes.
    // Building the view must not request a reload because of them.
    defaults().set(Core::Keys::showParentRow, true);
    Core::zolvaneShared().set(Core::Keys::showHiddenFiles, false);
    State state;
    Zolvane::ArchiveView view(&state);
    EXPECT_EQ(view.currentWidget(), view.home());
    EXPECT_FALSE(state.isReloadNeeded()) << "no reaction to the values at start";

    Fixture f;
    Zolvane::ArchiveView shown(&f.state);
    EXPECT_EQ(shown.currentWidget(), shown.table());
    EXPECT_EQ(shown.table()->objectName(), QStringLiteral("archive.table"));
    // Lets the first reload finish. The flag has to be down before the next checks, or it would
    // not show whether a setting raised it.
    ASSERT_TRUE(waitUntil([&] { return !f.state.isReloadNeeded(); }));

    // Writes the value that is already stored. The view must compare values and not treat each
    // write as a change, which would reload the table for nothing.
    defaults().set(Core::Keys::showParentRow, true);
    EXPECT_FALSE(f.state.isReloadNeeded()) << "the same value is no change";
    defaults().set(Core::Keys::showParentRow, false);
    // Checked directly after the write, because the reload itself lowers the flag again once the
    // event loop runs.
    EXPECT_TRUE(f.state.isReloadNeeded());
    ASSERT_TRUE(waitUntil([&] { return !f.state.isReloadNeeded(); }));

    EXPECT_FALSE(f.state.showsHiddenFiles());
    // This setting lives in the shared store rather than in the standard one, and the view has to
    // watch both. The new value is passed on to the state in either direction, on and off.
    Core::zolvaneShared().set(Core::Keys::showHiddenFiles, true);
    EXPECT_TRUE(f.state.showsHiddenFiles());
    Core::zolvaneShared().set(Core::Keys::showHiddenFiles, false);
    EXPECT_FALSE(f.state.showsHiddenFiles());

    // Cleaning the state leaves no archive to show, so the same view goes back from the table to
    // its home page.
    f.state.clean();
    EXPECT_EQ(shown.currentWidget(), shown.home());
}
