// The production desktop against a fake file manager and a fake settings
// portal on a private bus.
#include "AppTestSupport.h"
#include "FakeDesktop.h"
#include "PrivateBus.h"

#include "Core/Desktop/Desktop.h"
#include "Core/Theme/AppTheme.h"
#include "Core/Theme/DesktopColorScheme.h"
#include "CoroWait.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>
#include <QUuid>

#include <gtest/gtest.h>

#include <optional>

namespace fs = std::filesystem;
using Zolvane::Desktop;
using Zolvane::SystemDesktop;

namespace {

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown, properties;
    int calls = 0;

public slots:
    void ShowItems(const QStringList& uris, const QString&) {
        shown = uris;
        ++calls;
    }
    void ShowItemProperties(const QStringList& uris, const QString&) {
        properties = uris;
        ++calls;
    }
};

class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Unsigned, as the portal's answer is. The tests below expect 1 to be read as dark and 2 as
    // light.
    uint scheme = 1;

public slots:
    QDBusVariant ReadOne(const QString& ns, const QString& key) {
        if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(scheme));
        // Any other setting answers 0, so asking for the wrong namespace or key does not yield
        // dark.
        return QDBusVariant(QVariant::fromValue(0u));
    }
};

// Receives what QDesktopServices would hand to the desktop for file URLs.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// A service on its own connection to the private bus.
struct Service {
    // Qt keeps connections by name for the whole process, so a unique name gives each service a
    // connection of its own instead of an existing one.
    QString name = QStringLiteral("fake-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusConnection bus;
    Service(const QString& address, const QString& serviceName, const QString& path, QObject* object)
        : bus(QDBusConnection::connectToBus(address, name)) {
        // The object goes on the bus before the service name, so a caller that finds the name also
        // finds the object. Its public slots become the callable methods, which ties their names
        // and parameters to the interface.
        EXPECT_TRUE(bus.registerObject(path, object, QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(bus.registerService(serviceName));
    }
    // This drops Qt's own reference. The connection closes when the member `bus` is destroyed
    // right after, and the bus then frees the service name.
    ~Service() { QDBusConnection::disconnectFromBus(name); }
};

// Spins in steps of 10 ms, by default up to 500 times, so that replies can be delivered. The
// condition is evaluated once more at the end, so it must be repeatable and free of side effects.
template <typename Pred>
bool waitFor(Pred pred, int ms = 5000) {
    for (int waited = 0; waited < ms && !pred(); waited += 10) TestSupport::spin(10);
    return pred();
}

class DesktopTest : public testing::Test {
protected:
    void SetUp() override {
        // A skip in `SetUp` keeps the test body from running, so the tests can rely on an address.
        if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon could not be started";
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    }
    // Runs before the fixture's members are destroyed. The handler set above is process-wide and
    // points to `catcher`, so it must not stay in place beyond the test.
    void TearDown() override { AppTest::swallowDesktopUrls(); }

    AppTest::PrivateBus bus;
    UrlCatcher catcher;
    TestSupport::TempDir dir;
};

}  // namespace

TEST_F(DesktopTest, RevealAndInfoGoToTheFileManagerWithUrisMadeFromTheBytes) {
    FakeFileManager manager;
    Service service(bus.address(), QStringLiteral("org.freedesktop.FileManager1"),
                    QStringLiteral("/org/freedesktop/FileManager1"), &manager);
    SystemDesktop desktop(bus.address());
    const fs::path spaced = dir.path() / "with space.zip";
    // The byte E9 alone is é in Latin-1 but not valid UTF-8. The URI must carry it as `%E9`; a
    // detour through text would give other bytes and name another file.
    const fs::path latin1 = dir.path() / std::string("caf\xe9.zip");
    const QString base = Desktop::fileUri(dir.path());

    // Empty until the callback has run, which tells "no answer yet" from any real answer.
    std::optional<SystemDesktop::Road> road;
    desktop.reveal({spaced, latin1}, [&](SystemDesktop::Road r) { road = r; });
    ASSERT_TRUE(waitFor([&] { return road.has_value(); }));
    EXPECT_EQ(*road, SystemDesktop::Road::fileManager);
    EXPECT_EQ(manager.shown, (QStringList{base + QStringLiteral("/with%20space.zip"), base + QStringLiteral("/caf%E9.zip")}));

    // Without this the next wait would end at once on the answer to `reveal`.
    road.reset();
    desktop.showInfo({latin1}, [&](SystemDesktop::Road r) { road = r; });
    ASSERT_TRUE(waitFor([&] { return road.has_value(); }));
    EXPECT_EQ(manager.properties, QStringList{base + QStringLiteral("/caf%E9.zip")});
    // The file manager took both requests, so the fallback of opening a folder was not used.
    EXPECT_TRUE(catcher.urls.isEmpty());
}

TEST_F(DesktopTest, WithoutAFileManagerTheParentFolderIsOpened) {
    SystemDesktop desktop(bus.address());
    // The byte FF never occurs in UTF-8, so the folder's name survives only if its bytes are kept.
    const fs::path sub = dir.path() / std::string("d\xff");
    std::optional<SystemDesktop::Road> road;
    // No file manager is registered on the bus here. Both files share one parent, so a single
    // folder is expected.
    desktop.reveal({sub / "a.zip", sub / "b.zip"}, [&](SystemDesktop::Road r) { road = r; });
    ASSERT_TRUE(waitFor([&] { return road.has_value(); }));
    EXPECT_EQ(*road, SystemDesktop::Road::parentFolder);
    ASSERT_EQ(catcher.urls.size(), 1);  // one folder, opened once
    EXPECT_EQ(Desktop::pathFromFileUrl(catcher.urls.front()), sub);
}

TEST_F(DesktopTest, OpenAndTheClipboardKeepTheNamesBytes) {
    SystemDesktop desktop(bus.address());
    const fs::path odd = dir.path() / std::string("x\xe9 y.txt");
    EXPECT_TRUE(desktop.open(odd));
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(Desktop::pathFromFileUrl(catcher.urls.front()), odd);

    desktop.copyFiles({odd});
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    // Trimmed because lines of a URI list end with a line break. The bytes are compared, not the
    // decoded text.
    EXPECT_EQ(mime->data(QStringLiteral("text/uri-list")).trimmed(),
              QByteArray::fromStdString(Desktop::fileUri(odd).toStdString()));
    desktop.copyText(QStringLiteral("hello"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
}

TEST_F(DesktopTest, TheSettingsPortalsColourSchemeAndItsChanges) {
    FakePortal portal;
    Service service(bus.address(), QStringLiteral("org.freedesktop.portal.Desktop"),
                    QStringLiteral("/org/freedesktop/portal/desktop"), &portal);
    Zolvane::DesktopColorScheme scheme(bus.address());
    // The answer arrives later, and `preferred()` alone could not tell "not asked yet" from "no
    // preference".
    ASSERT_TRUE(waitFor([&] { return scheme.hasAnswered(); }));
    EXPECT_EQ(scheme.preferred(), Zolvane::ColorScheme::dark);

    auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                             QStringLiteral("org.freedesktop.portal.Settings"),
                                             QStringLiteral("SettingChanged"));
    // The arguments are the namespace, the key and the value wrapped in a variant, as the portal's
    // signal defines them.
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(QVariant::fromValue(2u)));
    // Sent on the connection that owns the portal's name, so the signal comes from the expected
    // sender.
    ASSERT_TRUE(service.bus.send(signal));
    EXPECT_TRUE(waitFor([&] { return scheme.preferred() == Zolvane::ColorScheme::light; }));
}

TEST_F(DesktopTest, TheSystemAppearanceFollowsThePortalAndForcedOnesDoNot) {
    FakePortal portal;
    Service service(bus.address(), QStringLiteral("org.freedesktop.portal.Desktop"),
                    QStringLiteral("/org/freedesktop/portal/desktop"), &portal);
    Zolvane::DesktopColorScheme scheme(bus.address());
    ASSERT_TRUE(waitFor([&] { return scheme.hasAnswered(); }));
    // Set for the whole process with a pointer to a local, so it has to be cleared before `scheme`
    // goes out of scope.
    Zolvane::AppTheme::useDesktopColorScheme(&scheme);
    // Sends only the signal and leaves `portal.scheme` at 1, so a change seen afterwards came from
    // the signal and not from a new read.
    auto announce = [&](uint value) {
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                 QStringLiteral("org.freedesktop.portal.Settings"),
                                                 QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
        ASSERT_TRUE(service.bus.send(signal));
    };

    Zolvane::AppTheme::applyAppearance(Core::AppAppearance::system);
    EXPECT_TRUE(Zolvane::AppTheme::isDark());
    announce(2);
    EXPECT_TRUE(waitFor([] { return !Zolvane::AppTheme::isDark(); }));

    // Forced dark stays dark whatever the desktop says.
    Zolvane::AppTheme::applyAppearance(Core::AppAppearance::dark);
    // The scheme is light at this point. Going to dark first makes the later wait for light prove
    // that the second signal arrived, where the old value would have met it at once.
    announce(1);
    ASSERT_TRUE(waitFor([&] { return scheme.preferred() == Zolvane::ColorScheme::dark; }));
    announce(2);
    ASSERT_TRUE(waitFor([&] { return scheme.preferred() == Zolvane::ColorScheme::light; }));
    // The desktop now says light, and only the forced setting keeps this true.
    EXPECT_TRUE(Zolvane::AppTheme::isDark());

    Zolvane::AppTheme::useDesktopColorScheme(nullptr);
    // Puts the light palette back, because the forced dark appearance would otherwise carry over
    // into later tests.
    AppTest::useLightPalette();
}

TEST_F(DesktopTest, WithoutAPortalThereIsNoPreference) {
    Zolvane::DesktopColorScheme scheme(bus.address());
    // A missing portal has to count as an answer too, or whoever waits for one would wait for
    // ever.
    ASSERT_TRUE(waitFor([&] { return scheme.hasAnswered(); }));
    EXPECT_EQ(scheme.preferred(), std::nullopt);
}

TEST(DesktopFake, RecordsWhatWasAsked) {
    auto fake = AppTest::FakeDesktop::install();
    Desktop::shared().reveal({"/a/b.zip"});
    Desktop::shared().showInfo({"/a/c.zip"});
    Desktop::shared().open(fs::path("/a/d.txt"));
    // One inner list per call, so two calls with one file each differ from one call with two.
    EXPECT_EQ(fake->revealed, (std::vector<std::vector<fs::path>>{{"/a/b.zip"}}));
    EXPECT_EQ(fake->infoShown, (std::vector<std::vector<fs::path>>{{"/a/c.zip"}}));
    ASSERT_EQ(fake->opened.size(), 1u);
    EXPECT_EQ(fake->opened[0].toString(), QStringLiteral("file:///a/d.txt"));
}

#include "desktop_test.moc"
