/*
 * Tests the reader for the printed manuals, from its data up to the finished page. The first tests
 * need no window: they ask a ManualDefinition for asset names and chapters, and drive a
 * HelpController alone and read currentPageIndex from its state. The ManualPageView test writes
 * its own pictures and counts how many stay decoded. The HelpPageTest cases build a HelpPage in a
 * window, switch its reader on through the shared `active` value, and check state and widgets
 * after keys, clicks and zooming, often by waiting on a condition first.
 */
#include "common/widgets/buttons/app_button.h"
#include "pages/help/help_controller.h"
#include "pages/help/manual_definition.h"
#include "pages/help/manual_reader.h"
#include "save_picture.h"
#include "test_support.h"
#include "toolkit/argument_error.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ManualDefinition, AssetNamesAndRange)
{
    // Indexes count from 0 while file names count from 1 in three digits, so index 45 names
    // page_046, the last of the 46 pages.
    const ManualDefinition& manual = ManualDefinition::simpleEdition();
    EXPECT_EQ(manual.assetForPageIndex(0), QStringLiteral("assets/manuals/tavrin/page_001.webp"));
    EXPECT_EQ(manual.assetForPageIndex(45), QStringLiteral("assets/manuals/tavrin/page_046.webp"));
    try {
        (void)manual.assetForPageIndex(46);
        // Reached only when no error was thrown; it records a failure, which falling out of the
        // try block would not.
        ADD_FAILURE() << "no range error";
    } catch (const ArgumentRangeError& e) {
        EXPECT_EQ(e.name(), QStringLiteral("pageIndex"));
        EXPECT_STREQ(e.what(), "RangeError: Invalid value for pageIndex: Not in inclusive range 0..45: 46");
    }
    EXPECT_EQ(ManualDefinition::fullEdition().assetForPageIndex(21),
              QStringLiteral("assets/manuals/korlith/page_022.webp"));
}

TEST(ManualDefinition, ActiveChapter)
{
    const ManualDefinition& manual = ManualDefinition::simpleEdition();
    // Takes a page number as printed, from 1, and passes on the index, from 0: chapterAt(26) looks
    // up index 25.
    const auto chapterAt = [&](int page) { return manual.chapters[manual.activeChapterIndex(page - 1)].title; };
    EXPECT_EQ(chapterAt(26), QStringLiteral("紧急登录")); // the later of two chapters starting on page 26
    // A chapter runs until the next one starts: page 5 still belongs to the cover, page 6 begins
    // the table of contents.
    EXPECT_EQ(chapterAt(5), QStringLiteral("封面"));
    EXPECT_EQ(chapterAt(6), QStringLiteral("目录"));
    EXPECT_EQ(chapterAt(46), QStringLiteral("电磁兼容附件"));
}

TEST(ManualPageImage, DecodeWidthIsClamped)
{
    // Width times pixel ratio is kept within 1200 to 2433: 800 is raised, 3000 is cut, and 1000 x
    // 1.5 = 1500 passes unchanged.
    EXPECT_EQ(ManualPageImage::decodeWidth(800, 1), 1200);
    EXPECT_EQ(ManualPageImage::decodeWidth(3000, 1), 2433);
    EXPECT_EQ(ManualPageImage::decodeWidth(1000, 1.5), 1500);
}

TEST(HelpController, GoToPageClampsAndStopsWhenClosed)
{
    HelpController controller(ManualDefinition::fullEdition());
    controller.onInit();
    test::await(controller.goToPage(40));
    EXPECT_EQ(controller.state().currentPageIndex.get(), 21);
    test::await(controller.goToPage(-3));
    EXPECT_EQ(controller.state().currentPageIndex.get(), 0);
    // After closing, neither a request nor a report from the view moves the index. 5 and 7 are
    // both valid pages, so a value still at 0 shows that they were ignored and not clamped.
    controller.onClose();
    test::await(controller.goToPage(5));
    controller.onPageChanged(7);
    EXPECT_EQ(controller.state().currentPageIndex.get(), 0);
}

TEST(ManualPageView, KeepsOnlyThePagesNearTheShownOneDecoded)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The temporary folder serves as the asset prefix, so assetForPageIndex names the very files
    // written below and later read by the view.
    ManualDefinition manual{QStringLiteral("测试说明书"), folder.path(), 9, {{QStringLiteral("封面"), 1}}};
    for (int i = 0; i < manual.pageCount; ++i) {
        QImage picture(124, 175, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 40, 120, 230));
        QImageWriter writer(manual.assetForPageIndex(i), "webp");
        // Writing webp needs Qt's plugin for that format; without it the test stops here with the
        // writer's error instead of failing later on pages that cannot load.
        ASSERT_TRUE(writer.write(picture)) << writer.errorString().toStdString();
    }
    ManualPageView view(manual, 0);
    view.resize(600, 800);
    view.show();
    // Asks every page, not only the neighbours, so a picture forgotten far behind is counted too.
    // image(i) has to exist for each index even when its picture is not loaded.
    const auto decoded = [&] {
        int count = 0;
        for (int i = 0; i < manual.pageCount; ++i) {
            count += view.image(i)->isLoaded() ? 1 : 0;
        }
        return count;
    };
    const int bound = 2 * ManualPageView::kDecodedRadius + 1;
    for (int page = 1; page < manual.pageCount; ++page) {
        SCOPED_TRACE(page);
        test::await(view.animateToPage(page));
        (void)view.grab(); // paints the page shown, which decodes it
        EXPECT_TRUE(view.image(page)->isLoaded());
        EXPECT_TRUE(view.image(page - 1)->isLoaded()) << "the page just left stays ready";
        EXPECT_LE(decoded(), bound);
    }
    // By now page 8 is shown. Page 0 has been given back, which must not look like a failure to
    // load it.
    EXPECT_FALSE(view.image(0)->isLoaded());
    EXPECT_FALSE(view.image(0)->hasFailed());
    test::await(view.animateToPage(0));
    (void)view.grab();
    EXPECT_TRUE(view.image(0)->isLoaded()) << "a page given back decodes again";
    EXPECT_LE(decoded(), bound);
}

// The help page in a window of a width, its pages read from the build's picture folder.
class HelpPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registry().reset();
        // The build writes the manual pages into the data folder beside the test programs.
        ManualPageImage::setAssetsRoot(QCoreApplication::applicationDirPath() + QStringLiteral("/data/assets"));
    }

    void TearDown() override
    {
        // The assets root is set through a static call and outlives the fixture, so it is cleared
        // for the tests that follow.
        ManualPageImage::setAssetsRoot({});
        registry().reset();
    }

    // The page shown and active in a 900 x 600 window, so its reader is mounted.
    HelpPage* openActivePage(QWidget& window)
    {
        window.resize(900, 600);
        active.set(true);
        auto* page = new HelpPage(active, &window);
        page->setGeometry(window.rect());
        window.show();
        return page;
    }

    // Outlives the pages that watch it: the test's windows are locals of its body and are gone
    // before the fixture's members.
    Observable<bool> active{false};
};

TEST_F(HelpPageTest, TheBuildShipsEveryPageOfBothManualsAtPrintedSize)
{
    for (const ManualDefinition* manual : {&ManualDefinition::simpleEdition(), &ManualDefinition::fullEdition()}) {
        SCOPED_TRACE(manual->title.toStdString());
        for (int i = 0; i < manual->pageCount; ++i) {
            // size() asks the file for its dimensions without decoding the picture. A missing file
            // gives an invalid size, so it fails this check as well.
            QImageReader page(ManualPageImage::resolveAsset(manual->assetForPageIndex(i)));
            EXPECT_EQ(page.size(), QSize(1240, 1754)) << page.fileName().toStdString();
        }
    }
}

TEST_F(HelpPageTest, ReaderMountsOnlyWhileActiveAndPagesByKeyboard)
{
    QWidget window;
    window.resize(1280, 720);
    // Built while `active` is false, so the placeholder is there and reader() is null until the
    // value is set.
    auto* page = new HelpPage(active, &window);
    page->setGeometry(window.rect());
    window.show();
    EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("help-page-hidden")), nullptr);
    EXPECT_EQ(page->reader(), nullptr);

    active.set(true);
    ManualReader* reader = page->reader();
    ASSERT_NE(reader, nullptr);
    auto* previous = reader->findChild<QWidget*>(QStringLiteral("manual-previous-button"));
    ASSERT_NE(previous, nullptr);
    EXPECT_FALSE(previous->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(reader->findChild<QWidget*>(QStringLiteral("manual-contents-panel"))->isVisible(), 2000);

    HelpState& state = page->controller().state();
    QTest::keyClick(reader, Qt::Key_Left); // nothing before the first page
    EXPECT_EQ(state.currentPageIndex.get(), 0);
    QTest::keyClick(reader, Qt::Key_PageDown);
    QTRY_COMPARE_WITH_TIMEOUT(state.currentPageIndex.get(), 1, 2000);
    QTest::keyClick(reader, Qt::Key_End);
    const int last = page->controller().definition().pageCount - 1;
    QTRY_COMPARE_WITH_TIMEOUT(state.currentPageIndex.get(), last, 2000);
    EXPECT_FALSE(reader->findChild<QWidget*>(QStringLiteral("manual-next-button"))->isEnabled());
    QTest::keyClick(reader, Qt::Key_Home);
    QTRY_COMPARE_WITH_TIMEOUT(state.currentPageIndex.get(), 0, 2000);
    QTest::qWait(300);
    ASSERT_TRUE(test::savePicture(window, QStringLiteral("help_reader_wide.png")));

    // Zoomed pages lock swiping; a page change unzooms.
    ManualPageImage* image = reader->pageView()->image(0);
    image->zoomBy(2, QPointF(image->rect().center()));
    EXPECT_TRUE(image->isZoomed());
    EXPECT_FALSE(image->hasFailed());
    // Not awaited: the zoom has to be gone as soon as the change of page is asked for.
    reader->goToPage(3);
    EXPECT_FALSE(image->isZoomed());

    // "适应窗口" unzooms and unlocks swiping.
    ManualPageImage* third = reader->pageView()->image(3);
    // Only the current page scales: it is once the slide to it has ended.
    QTRY_VERIFY_WITH_TIMEOUT((third->zoomBy(2, QPointF(third->rect().center())), third->isZoomed()), 2000);
    ASSERT_TRUE(reader->pageView()->isSwipeLocked());
    QTest::mouseClick(reader->findChild<QWidget*>(QStringLiteral("manual-reset-zoom-button")), Qt::LeftButton);
    EXPECT_FALSE(third->isZoomed());
    EXPECT_FALSE(reader->pageView()->isSwipeLocked());

    // The reader, page images and buttons fetched above must not be used from here on; `state`
    // belongs to the page's controller and stays valid.
    active.set(false);
    EXPECT_EQ(page->reader(), nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(state.currentPageIndex.get(), 3, 2000); // the index outlives the reader
}

TEST_F(HelpPageTest, NarrowReaderNeverShowsThePanelAndAMissingPageShowsItsFailure)
{
    // Set before the page is made, since the pictures are asked for once the reader is mounted.
    ManualPageImage::setAssetsRoot(QStringLiteral("/nonexistent-folder"));
    QWidget window;
    HelpPage* page = openActivePage(window);
    ManualReader* reader = page->reader();
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->isWide());
    EXPECT_FALSE(reader->findChild<QWidget*>(QStringLiteral("manual-contents-panel"))->isVisible());
    page->controller().toggleContents();
    page->controller().toggleContents();
    EXPECT_FALSE(reader->findChild<QWidget*>(QStringLiteral("manual-contents-panel"))->isVisible());
    QTest::mouseClick(reader->findChild<QWidget*>(QStringLiteral("manual-contents-button")), Qt::LeftButton);
    EXPECT_NE(window.findChild<QWidget*>(QStringLiteral("manual-contents-sheet")), nullptr);
    QTest::qWait(50);
    EXPECT_TRUE(reader->pageView()->image(0)->hasFailed());
}

TEST_F(HelpPageTest, TheContentsSheetClosesOutsideAndOnEscapeAndHoldsTheKeys)
{
    QWidget window;
    HelpPage* page = openActivePage(window);
    ManualReader* reader = page->reader();
    ASSERT_NE(reader, nullptr);
    // Looked up anew on each call, because the scrim is gone after closing and a kept pointer
    // would dangle.
    const auto sheetScrim = [&] { return window.findChild<QWidget*>(QStringLiteral("manual-contents-sheet-scrim")); };
    auto* contents = reader->findChild<QWidget*>(QStringLiteral("manual-contents-button"));
    HelpState& state = page->controller().state();

    QTest::mouseClick(contents, Qt::LeftButton);
    ASSERT_NE(sheetScrim(), nullptr);
    QTest::keyClick(reader, Qt::Key_Right);
    QTest::keyClick(sheetScrim(), Qt::Key_Right);
    QTest::qWait(50);
    EXPECT_EQ(state.currentPageIndex.get(), 0) << "the pages beneath the sheet do not turn";
    window.resize(800, 700);
    QWidget* sheet = window.findChild<QWidget*>(QStringLiteral("manual-contents-sheet"));
    EXPECT_EQ(sheet->width(), 800);
    // bottom() is top + height - 1, so a sheet resting on the lower edge of a window 700 high ends
    // at 699.
    EXPECT_EQ(sheet->geometry().bottom(), 699);
    QTest::keyClick(sheetScrim(), Qt::Key_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(sheetScrim(), nullptr, 2000);

    QTest::qWait(250); // past the button's 200 ms press lock
    QTest::mouseClick(contents, Qt::LeftButton);
    ASSERT_NE(sheetScrim(), nullptr);
    QTest::mouseClick(sheetScrim(), Qt::LeftButton, {}, QPoint(400, 20)); // the dimmed area above it
    QTRY_COMPARE_WITH_TIMEOUT(sheetScrim(), nullptr, 2000);
    QTest::keyClick(reader, Qt::Key_Right);
    QTRY_COMPARE_WITH_TIMEOUT(state.currentPageIndex.get(), 1, 2000);
}

TEST_F(HelpPageTest, TheContentsSheetFollowsThePageAndLeavesNoListenerBehind)
{
    QWidget window;
    HelpPage* page = openActivePage(window);
    ManualReader* reader = page->reader();
    ASSERT_NE(reader, nullptr);
    FakeClock presses;
    auto* contents = reader->findChild<AppButton*>(QStringLiteral("manual-contents-button"));
    ASSERT_NE(contents, nullptr);
    contents->setClock(&presses);
    const auto sheetScrim = [&] { return window.findChild<QWidget*>(QStringLiteral("manual-contents-sheet-scrim")); };
    HelpController& controller = page->controller();
    // Taken with the reader mounted and no sheet open; each closing has to bring the count back to
    // it, or five openings would pile up five listeners.
    const std::size_t readerListeners = controller.state().currentPageIndex.listenerCount();
    const ManualChapter& chapter = controller.definition().chapters[3];

    for (int opening = 0; opening < 5; ++opening) {
        SCOPED_TRACE(opening);
        presses.advance(std::chrono::milliseconds(250)); // past the button's press lock
        QTest::mouseClick(contents, Qt::LeftButton);
        ASSERT_NE(sheetScrim(), nullptr);
        // startPage counts from 1, hence the - 1. Openings 0, 2 and 4 go to the chapter and 1 and
        // 3 back to the first page, so the row has to switch both on and off while the sheet is
        // open.
        controller.onPageChanged(opening % 2 == 0 ? chapter.startPage - 1 : 0);
        auto* row =
            sheetScrim()->findChild<QWidget*>(QStringLiteral("manual-chapter-") + QString::number(chapter.startPage));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->property("active").toBool(), opening % 2 == 0) << "the open sheet follows the page";
        QTest::keyClick(sheetScrim(), Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(sheetScrim(), nullptr, 2000);
        EXPECT_EQ(controller.state().currentPageIndex.listenerCount(), readerListeners);
    }
}

} // namespace
} // namespace qv
