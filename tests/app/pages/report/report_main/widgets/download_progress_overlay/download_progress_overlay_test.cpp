/*
 * Shows the report controller's download card over the full application window and checks that it
 * follows the controller's state. The tests write the downloading flag, progress, error and
 * session switch flag, then read the visible card's labels at once. The card is looked up anew on
 * each use, since hiding it and showing it again may bring a different widget. The window must
 * exist before the overlay is bound to its page stack.
 */
#include "app_root.h"
#include "global/global.h"
#include "pages/report/report_main/controller/report_main_controller.h"
#include "pages/report/report_main/widgets/download_progress_overlay/download_progress_overlay.h"
#include "save_picture.h"
#include "scripted_replay_cache_controller.h"
#include "signed_in_station.h"
#include "splash_played.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

// Fixed counts and an overall share of 0.4256 give the "42.6%  3/8" the tests expect. A total of
// -1 stands for a file whose size is not known.
SessionDownloadProgress progress(const QString& file, std::int64_t received, std::int64_t total, double current)
{
    SessionDownloadProgress p;
    p.sessionId = QStringLiteral("S1");
    p.currentFile = file;
    p.currentReceived = received;
    p.currentTotal = total;
    p.currentPercent = current;
    p.finishedCount = 3;
    p.totalCount = 8;
    p.overallPercent = 0.4256;
    return p;
}

// The report controller's download card over the application's root view.
class DownloadOverlayTest : public ::testing::Test
{
protected:
    // Sign-in and splash come before the root view is built, so that it starts as for a signed-in
    // user. Binding comes last, as it needs both the controller and the page stack.
    void SetUp() override
    {
        Global::overrideEditionForTesting(AppEdition::full);
        m_station.signIn();
        test::treatStartupSplashAsPlayed();
        m_root = std::make_unique<MyApp>();
        m_root->resize(1280, 800);
        m_root->show();
        m_controller = std::make_unique<ReportMainController>(std::make_unique<test::ScriptedReplayCacheController>());
        m_controller->onInit();
        m_controller->bindDownloadOverlayOnce(m_root->pageStack());
    }

    // The controller goes before the root view, because its overlay lies over that view's page
    // stack. Palette, font and default locale belong to the whole process and are put back as they
    // were when the fixture was constructed.
    void TearDown() override
    {
        m_controller->onClose();
        m_controller.reset();
        m_root.reset();
        QApplication::setPalette(m_palette);
        QApplication::setFont(m_font);
        QLocale::setDefault(m_locale);
        Global::overrideEditionForTesting(std::nullopt);
    }

    // The shown card; a hidden one waits for its deletion.
    DownloadProgressCard* card() const
    {
        for (auto* card : m_root->findChildren<DownloadProgressCard*>(QStringLiteral("downloadProgressOverlay"))) {
            if (card->isVisible()) {
                return card;
            }
        }
        return nullptr;
    }

    // Needs a visible card, as the card is used without a null check. A hidden label reads as
    // empty text, the same as one with nothing in it.
    QString text(const char* name) const
    {
        const auto* label = card()->findChild<QLabel*>(QString::fromLatin1(name));
        return label && label->isVisible() ? label->text() : QString();
    }

    ReportMainState& state() const
    {
        return m_controller->state();
    }

    test::SignedInStation m_station;
    const QPalette m_palette = QApplication::palette();
    const QFont m_font = QApplication::font();
    const QLocale m_locale;
    std::unique_ptr<MyApp> m_root;
    std::unique_ptr<ReportMainController> m_controller;
};

TEST_F(DownloadOverlayTest, TheCardFollowsTheDownloadInTheCorner)
{
    EXPECT_EQ(card(), nullptr);
    state().downloading.set(true);
    ASSERT_NE(card(), nullptr);
    EXPECT_TRUE(card()->isVisible());
    EXPECT_EQ(text("downloadProgressTitleLabel"), QStringLiteral("下载中…"));
    EXPECT_EQ(text("downloadProgressFileLabel"), QStringLiteral("准备下载文件…"));
    // Before any progress arrives the amount is empty, which leaves the two separating spaces at
    // the end.
    EXPECT_EQ(text("downloadProgressCurrentLabel"), QStringLiteral("0%  "));
    const QRect geometry = card()->geometry();
    EXPECT_EQ(geometry.width(), 300);
    // QRect's right and bottom are the last pixels inside the rectangle, hence the added 1; the
    // card keeps 16 pixels from both edges.
    EXPECT_EQ(geometry.right() + 1, m_root->width() - 16);
    EXPECT_EQ(geometry.bottom() + 1, m_root->height() - 16);

    // The size of the file still unknown: the received amount alone, from "0 KB".
    state().downloadProgress.set(progress(QStringLiteral("ecgdata_2.bin"), 0, -1, 0));
    EXPECT_EQ(text("downloadProgressFileLabel"), QStringLiteral("当前：ecgdata_2.bin"));
    EXPECT_EQ(text("downloadProgressCurrentLabel"), QStringLiteral("0%  0 KB"));
    EXPECT_EQ(text("downloadProgressOverallLabel"), QStringLiteral("42.6%  3/8"));
    state().downloadProgress.set(progress(QStringLiteral("ecgdata_2.bin"), 1048576, 2 * 1048576 + 524288, 0.4));
    // 1048576 bytes are 1.00 MB and 2621440 are 2.50 MB; the share 0.4 is shown as 40%.
    EXPECT_EQ(text("downloadProgressCurrentLabel"), QStringLiteral("40%  1.00 MB / 2.50 MB"));
    ASSERT_TRUE(test::savePicture(*m_root, QStringLiteral("download_card.png")));

    state().downloadError.set(QStringLiteral("网络连接失败，请检查网络后重试。").repeated(6));
    // Six copies of the sentence are too long for the card, so the text has to be cut with an
    // ellipsis.
    EXPECT_TRUE(text("downloadProgressErrorLabel").endsWith(QStringLiteral("…")))
        << text("downloadProgressErrorLabel").toStdString();
    ASSERT_TRUE(test::savePicture(*m_root, QStringLiteral("download_card_error.png")));

    // While a switch runs the switch overlay shows the download instead.
    state().sessionSwitching.set(true);
    state().downloadProgress.set(progress(QStringLiteral("ecgdata_3.bin"), 0, -1, 0));
    // The progress was set after the switch began: a new value must not bring the card back.
    EXPECT_EQ(card(), nullptr);
    state().sessionSwitching.set(false);
    // Cleared so that the error read after the click can come from the cancel alone. The
    // downloading flag was never reset, which is why the card returns once the switch ends.
    state().downloadError.set(std::nullopt);
    ASSERT_NE(card(), nullptr);

    // The cancel button is the user's cancel: the card goes with the download.
    auto* cancel = card()->findChild<QPushButton*>(QStringLiteral("downloadProgressCancelButton"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->isVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_FALSE(state().downloading.get());
    EXPECT_EQ(state().downloadError.get(), QStringLiteral("已取消下载"));
    EXPECT_EQ(card(), nullptr);
    EXPECT_FALSE(m_controller->downloadOverlay()->isShowing());
}

TEST_F(DownloadOverlayTest, ADisposedCardShowsNothing)
{
    DownloadProgressOverlay* overlay = m_controller->downloadOverlay();
    ASSERT_NE(overlay, nullptr);
    // Disposed before the download starts, so the later state change must no longer reach it.
    overlay->dispose();
    state().downloading.set(true);
    EXPECT_FALSE(overlay->isShowing());
    EXPECT_EQ(card(), nullptr);
    // Binding again changes nothing.
    m_controller->bindDownloadOverlayOnce(m_root->pageStack());
    // The second call keeps the disposed overlay instead of making a fresh one, so a controller
    // has one overlay for its lifetime.
    EXPECT_EQ(m_controller->downloadOverlay(), overlay);
}

} // namespace
} // namespace qv
