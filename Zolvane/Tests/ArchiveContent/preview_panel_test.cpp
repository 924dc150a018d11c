// The preview panel: what it shows of each kind of file, following the
// state's preview URL, and a load overtaken by a newer one.
#include "ArchiveContentTestSupport.h"

#include "Features/ArchiveContentViewer/ArchiveView.h"
#include "Features/ArchiveContentViewer/PreviewPanel.h"

#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace ContentTest;
using Zolvane::PreviewContent;
using Zolvane::PreviewPanel;
namespace fs = std::filesystem;

namespace {

// Writes one small file of each kind and checks both how it is read and how the panel shows it.
// loadPreviewContent is called directly for the reading rules. The panel is then driven through
// the state's preview URL, or through showFile for the race between two loads. Loading into the
// panel is asynchronous, so tests wait for shownPath or the contentShown signal before reading
// what it shows.
class Preview : public ContentTestCase {
protected:
    TestSupport::TempDir dir;
    // These paths are built from dir, so dir has to be declared before them.
    fs::path text = dir / "read me.txt";
    fs::path image = dir / "pic.png";
    fs::path binary = dir / "blob.bin";

    Preview() {
        // Holds a valid two-byte character and a lone \xFF, which is never valid in UTF-8.
        TestSupport::writeFile(text, "first line\nzweite Zeile \xC3\xA4\n\xFF broken\n");
        QImage made(64, 48, QImage::Format_RGB32);
        made.fill(Qt::red);
        made.save(QString::fromStdString(image.string()));
        // The length 8 is given because the literal contains zero bytes and would otherwise end at
        // the first. With 100 more bytes the file has 108. The literal is split after \x7F so that
        // the E is not read as another hex digit.
        TestSupport::writeFile(binary, std::string("\x7F" "ELF\0\0\x01\x02", 8) + std::string(100, 'x'));
    }
};

}  // namespace

TEST_F(Preview, EachKindOfFileIsReadAsItsView) {
    const PreviewContent t = Zolvane::loadPreviewContent(text);
    EXPECT_EQ(t.kind, PreviewContent::Kind::text);
    // The two bytes become one ä, and the bad byte becomes the replacement character without
    // spoiling the rest of the text.
    EXPECT_TRUE(t.text.startsWith(QStringLiteral("first line\nzweite Zeile ä\n\uFFFD broken")));

    const PreviewContent i = Zolvane::loadPreviewContent(image);
    EXPECT_EQ(i.kind, PreviewContent::Kind::image);
    EXPECT_EQ(i.image.size(), QSize(64, 48));

    const PreviewContent b = Zolvane::loadPreviewContent(binary);
    EXPECT_EQ(b.kind, PreviewContent::Kind::info);
    EXPECT_EQ(b.size, std::optional<std::int64_t>(108));

    const PreviewContent folder = Zolvane::loadPreviewContent(dir.path());
    EXPECT_EQ(folder.kind, PreviewContent::Kind::info);
    EXPECT_TRUE(folder.isFolder);

    // Only the first 256 KiB of a long text are read.
    const fs::path longText = dir / "long.txt";
    // Plain ASCII, so the byte limit equals the number of characters in the result.
    TestSupport::writeFile(longText, std::string(PreviewPanel::kTextBytes + 1000, 'a'));
    EXPECT_EQ(Zolvane::loadPreviewContent(longText).text.size(), PreviewPanel::kTextBytes);
}

TEST_F(Preview, ThePanelFollowsThePreviewUrlAndClosingItClearsTheUrl) {
    Fixture f;
    Zolvane::ArchiveView view(&f.state);
    PreviewPanel* panel = view.previewPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->objectName(), "archive.previewPanel");
    EXPECT_TRUE(panel->isWindow());
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::Tool));
    // Showing the panel must not take the keyboard focus from the window being browsed.
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(panel->isHidden());

    struct Case {
        fs::path file;
        PreviewContent::Kind kind;
    };
    for (const Case& c : {Case{text, PreviewContent::Kind::text}, Case{image, PreviewContent::Kind::image},
                          Case{binary, PreviewContent::Kind::info}}) {
        SCOPED_TRACE(c.file.filename().string());
        f.state.setPreviewItemUrl(c.file);
        ASSERT_TRUE(waitUntil([&] { return panel->shownPath() == c.file; }));
        EXPECT_FALSE(panel->isHidden());
        EXPECT_EQ(panel->shownKind(), c.kind);
    }
    EXPECT_EQ(panel->nameLabel()->text(), QStringLiteral("blob.bin"));
    EXPECT_EQ(panel->openButton()->text(), QStringLiteral("Open with Default Application"));

    f.state.setPreviewItemUrl(std::nullopt);
    // Hiding needs no load, so it is checked without waiting.
    EXPECT_TRUE(panel->isHidden());

    f.state.setPreviewItemUrl(text);
    ASSERT_TRUE(waitUntil([&] { return panel->shownPath() == text; }));
    EXPECT_EQ(panel->textView()->toPlainText().left(10), QStringLiteral("first line"));
    // The opposite direction: closing the panel has to clear the URL in the state.
    panel->close();
    EXPECT_EQ(f.state.previewItemUrl(), std::nullopt) << "closed by the user";
    EXPECT_TRUE(panel->isHidden());
}

TEST_F(Preview, ALoadOvertakenByANewerOneIsNotShown) {
    Fixture f;
    PreviewPanel panel(&f.state, nullptr);
    QSignalSpy shown(&panel, &PreviewPanel::contentShown);
    // A large image decodes more slowly than a short text reads.
    const fs::path big = dir / "big.png";
    // Nine million pixels, so that the second request arrives while this one is still loading.
    QImage made(3000, 3000, QImage::Format_RGB32);
    made.fill(Qt::blue);
    made.save(QString::fromStdString(big.string()));
    panel.showFile(big);
    panel.showFile(text);
    ASSERT_TRUE(waitUntil([&] { return shown.count() >= 1; }));
    // Gives the overtaken image time to finish. Without this pause the count could be read before
    // a late result had a chance to appear.
    spin(300);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(panel.shownPath(), text);
    EXPECT_EQ(panel.shownKind(), PreviewContent::Kind::text);
}
