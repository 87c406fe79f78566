/*
 * Checks the patient panel of the report page against the state of a real page controller that
 * sits on a scripted review. A test fills the patient and the sessions in that state, and the
 * first call of panel() then builds the widget, which from there on follows the state. Taps go
 * through the ink well of a card, and their effect is read from the switch epoch of the controller
 * and from the marks in the state. The debounce runs on a fake clock, so its window is tested
 * without waiting.
 */
#include "app/pages/report/report_main/report_main_controller_test_peer.h"
#include "common/utils/app_scale.h"
#include "common/utils/storage_paths.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/elided_label.h"
#include "pages/report/report_main/controller/report_main_controller.h"
#include "pages/report/report_main/widgets/patitent_info/patient_info_widget.h"
#include "registered_storage.h"
#include "save_picture.h"
#include "scoped_clock.h"
#include "scripted_replay_cache_controller.h"
#include "toolkit/service_registry.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

using PatientInfoPeer = ReportMainControllerTestPeer;

// Builds a session of 3723 s, which is 1 h 2 min 3 s and gives the expected 1时2分3秒. Without a
// start there is no end either, so one argument yields a session with no times at all.
StorageSessionModel
patientInfoSession(const QString& id, const QString& name, std::optional<std::int64_t> start = 1'741'200'000)
{
    StorageSessionModel s;
    s.sessionId = id;
    s.sessionName = name;
    s.startTime = start;
    s.endTime = start ? std::optional(*start + 3723) : std::nullopt;
    // 3 MiB plus 314573 bytes, and 314573 / 1048576 is 0.3, so the card has to read 3.3 MB.
    s.totalSize = 3 * 1048576 + 314573;
    return s;
}

// Only the gender varies between tests; the other fields are fixed so that the label texts can be
// compared literally.
PatientModel patientInfoPatient(std::int64_t gender)
{
    PatientModel p;
    p.id = 1001;
    p.name = QStringLiteral("张伟");
    p.patientNumber = QStringLiteral("ZY2025030101");
    p.gender = gender;
    p.age = QStringLiteral("45");
    return p;
}

// A registered page controller over a scripted review and a panel that reads it.
class PatientPanelTest : public ::testing::Test
{
protected:
    PatientPanelTest()
    {
        StoragePaths::setDataRootForTesting(m_root.path());
        auto scripted = std::make_unique<test::ScriptedReplayCacheController>();
        // The raw pointer is taken before ownership moves into the controller, and it is usable
        // only while that controller lives.
        m_review = scripted.get();
        // The widget takes no constructor arguments, so the controller has to be in the registry
        // before panel() builds it.
        m_controller = &registry().put(std::make_shared<ReportMainController>(std::move(scripted)));
    }

    ~PatientPanelTest() override
    {
        // The panel reads the state of the controller, so it is destroyed before any of the
        // fixture is taken down.
        m_panel.reset();
        StoragePaths::setDataRootForTesting(std::nullopt);
    }

    ReportMainState& state() const
    {
        return m_controller->state();
    }

    // Built on first use, so that what a test puts into the state beforehand is what the panel
    // starts with. Later calls return the same widget, and changes made after the first call reach
    // it as updates.
    PatientInfoWidget& panel()
    {
        if (!m_panel) {
            m_panel = std::make_unique<PatientInfoWidget>();
            m_panel->resize(420, 900);
            m_panel->show();
        }
        return *m_panel;
    }

    QString textOf(const QString& name)
    {
        QWidget* widget = panel().findChild<QWidget*>(name);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            return label->text();
        }
        if (auto* elided = qobject_cast<ElidedLabel*>(widget)) {
            return elided->text();
        }
        if (auto* lines = qobject_cast<TwoLineElidedLabel*>(widget)) {
            return lines->text();
        }
        return QStringLiteral("<none>");
    }

    void tap(ReplaySessionCard* card)
    {
        // The click lands on the ink well, not on the card, since that is where the tap is taken
        // and debounced.
        QTest::mouseClick(card->inkWell(), Qt::LeftButton, {}, card->inkWell()->rect().center());
    }

    // Declared first and so removed last, after the members that may still use files below it.
    QTemporaryDir m_root;
    test::RegisteredStorage m_storage;
    test::ScriptedReplayCacheController* m_review = nullptr;
    ReportMainController* m_controller = nullptr;
    std::unique_ptr<PatientInfoWidget> m_panel;
};

TEST_F(PatientPanelTest, ShowsThePatientAndOneCardPerSessionAsPlainText)
{
    // Covers two fallbacks in one session: an empty name gives the placeholder title, and an end
    // before the start gives dashes for the duration while both times are still shown.
    StorageSessionModel late = patientInfoSession(QStringLiteral("S2"), QString(), 1'741'200'000);
    late.endTime = 1'741'199'000; // ends before it starts
    late.isCached = true;
    StorageSessionModel timeless =
        patientInfoSession(QStringLiteral("S3"), QStringLiteral("<b>夜间</b>"), std::nullopt);
    timeless.totalSize = 0;
    state().selectedPatient.set(patientInfoPatient(0));
    state().selectedSessions.set(
        {patientInfoSession(QStringLiteral("S1"), QStringLiteral("张伟 整夜监测")), late, timeless});

    EXPECT_EQ(textOf(QStringLiteral("patientNameLabel")), QStringLiteral("张伟"));
    EXPECT_EQ(textOf(QStringLiteral("patientNumberLabel")), QStringLiteral("病人编号 ZY2025030101"));
    // A gender of 0 leaves the text after the colon empty, but the label itself stays.
    EXPECT_EQ(textOf(QStringLiteral("patientGenderLabel")), QStringLiteral("性别: "));
    EXPECT_EQ(textOf(QStringLiteral("patientAgeLabel")), QStringLiteral("年龄: 45"));
    EXPECT_EQ(textOf(QStringLiteral("sessionHeaderTitle")), QStringLiteral("数据详情"));
    EXPECT_EQ(textOf(QStringLiteral("sessionCountPill")), QStringLiteral("3 条记录"));

    struct Row
    {
        const char* id;
        QString title, start, end, duration, size;
        bool cached;
    };

    // The times are wall clock at UTC+8: 1741200000 is 18:40 UTC on 5 March 2025, so 02:40 on the
    // 6th. S2 ends 1000 s earlier, which is 02:23:20. The markup in the name of S3 must come back
    // unchanged.
    const std::vector<Row> rows = {
        {"S1",
         QStringLiteral("张伟 整夜监测"),
         QStringLiteral("25-03-06 02:40:00"),
         QStringLiteral("25-03-06 03:42:03"),
         QStringLiteral("1时2分3秒"),
         QStringLiteral("3.3 MB"),
         false},
        {"S2",
         QStringLiteral("未命名记录"),
         QStringLiteral("25-03-06 02:40:00"),
         QStringLiteral("25-03-06 02:23:20"),
         QStringLiteral("--"),
         QStringLiteral("3.3 MB"),
         true},
        {"S3",
         QStringLiteral("<b>夜间</b>"),
         QStringLiteral("-"),
         QStringLiteral("-"),
         QStringLiteral("--"),
         QStringLiteral("0 KB"),
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        auto* card =
            panel().findChild<ReplaySessionCard*>(QStringLiteral("replaySessionCard-") + QString::fromLatin1(row.id));
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->findChild<TwoLineElidedLabel*>(QStringLiteral("sessionTitleLabel"))->text(), row.title);
        EXPECT_EQ(card->findChild<ElidedLabel*>(QStringLiteral("sessionStartValue"))->text(), row.start);
        EXPECT_EQ(card->findChild<ElidedLabel*>(QStringLiteral("sessionEndValue"))->text(), row.end);
        EXPECT_EQ(card->findChild<ElidedLabel*>(QStringLiteral("sessionDurationValue"))->text(), row.duration);
        EXPECT_EQ(card->findChild<ElidedLabel*>(QStringLiteral("sessionSizeValue"))->text(), row.size);
        // Asks whether the chip would show if the card did, so the answer does not depend on the
        // windows around it.
        EXPECT_EQ(card->findChild<QWidget*>(QStringLiteral("sessionCachedChip"))->isVisibleTo(card), row.cached);
        EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("sessionHintLabel"))->text(),
                  QStringLiteral("点击选择此条回放数据"));
    }
    EXPECT_EQ(panel().findChild<QWidget*>(QStringLiteral("sessionEmptyBox")), nullptr);

    // No patient, no sessions: no summary card, and the empty box instead of the header.
    state().selectedPatient.set(std::nullopt);
    state().selectedSessions.set({});
    // Widgets released with deleteLater() stay in the tree until this event is delivered, and
    // findChild() would still return them. Processing events in the ordinary way does not deliver
    // it here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(panel().findChild<QWidget*>(QStringLiteral("patientSummaryCard")), nullptr);
    EXPECT_EQ(textOf(QStringLiteral("sessionEmptyLabel")), QStringLiteral("暂无回放记录"));
    EXPECT_EQ(panel().findChild<QWidget*>(QStringLiteral("sessionHeaderTitle")), nullptr);
    EXPECT_TRUE(panel().cards().empty());
}

TEST_F(PatientPanelTest, TapsStartOneSwitchAndNeverWhileOneRunsOrOnTheLoadedCard)
{
    // In place before the panel exists and kept to the end of the test, so every tap below is
    // timed by it.
    FakeClock fake;
    const test::ScopedClock scope(fake);
    StorageSessionModel loaded = patientInfoSession(QStringLiteral("S1"), QStringLiteral("已载入"));
    loaded.isChecked = true;
    state().selectedPatient.set(patientInfoPatient(1));
    state().selectedSessions.set({loaded, patientInfoSession(QStringLiteral("S2"), QStringLiteral("第二条"))});
    // Makes S1 the loaded session; together with its checked mark this is what makes the first
    // card untappable.
    m_review->setSessionQuietly(QStringLiteral("S1"));
    m_review->notifyChanged();
    ASSERT_EQ(panel().cards().size(), 2u);
    ReplaySessionCard* first = panel().cards()[0];
    ReplaySessionCard* second = panel().cards()[1];

    // The loaded and chosen card: the basic pointer, and a tap does nothing.
    EXPECT_FALSE(first->isTappable());
    EXPECT_EQ(first->inkWell()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(second->inkWell()->cursor().shape(), Qt::PointingHandCursor);
    // The epoch goes up by one when a switch starts and by one more when it is cancelled. The
    // local copy is moved in step, so an unchanged value proves that a tap started nothing.
    std::int64_t epoch = PatientInfoPeer::switchEpoch(*m_controller);
    tap(first);
    EXPECT_EQ(PatientInfoPeer::switchEpoch(*m_controller), epoch);

    // Two taps within 600 ms: one switch (the first is cancelled before the second comes).
    tap(second);
    EXPECT_EQ(PatientInfoPeer::switchEpoch(*m_controller), ++epoch);
    EXPECT_TRUE(state().sessionSwitching.get());
    m_controller->cancelCurrentSessionSwitch();
    ++epoch;
    fake.advance(std::chrono::milliseconds(599));
    // 599 ms after the accepted tap: still inside the window, and no switch is running, so only
    // the debounce can refuse it.
    tap(second);
    EXPECT_EQ(PatientInfoPeer::switchEpoch(*m_controller), epoch);
    fake.advance(std::chrono::milliseconds(2));
    // 601 ms after the accepted tap. It goes through, so the refused tap at 599 ms has not
    // restarted the window.
    tap(second);
    EXPECT_EQ(PatientInfoPeer::switchEpoch(*m_controller), ++epoch);
    m_controller->cancelCurrentSessionSwitch();
    ++epoch;

    // While a switch runs no card starts another, debounce or not.
    fake.advance(std::chrono::seconds(1));
    PatientInfoPeer::enterSwitch(*m_controller, -1, 0.1);
    ++epoch;
    tap(second);
    EXPECT_EQ(PatientInfoPeer::switchEpoch(*m_controller), epoch);
    m_controller->cancelCurrentSessionSwitch();

    // The loaded session no longer chosen: its card can be tapped, and the tap only marks it.
    state().selectedSessions.update([](auto& list) {
        list[0].isChecked = false;
        list[1].isChecked = true;
    });
    EXPECT_TRUE(first->isTappable()) << "the same cards take the new marks";
    EXPECT_EQ(panel().cards()[0], first);
    fake.advance(std::chrono::seconds(1));
    // Read afresh, as the cancel above was not followed in the local copy.
    epoch = PatientInfoPeer::switchEpoch(*m_controller);
    tap(first);
    EXPECT_EQ(PatientInfoPeer::switchEpoch(*m_controller), epoch);
    EXPECT_TRUE(state().selectedSessions.get()[0].isChecked);
    EXPECT_FALSE(first->isTappable());
    EXPECT_EQ(first->inkWell()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(PatientPanelTest, TheChosenCardTakesItsLookAndIsDrawn)
{
    // Set before the first call of panel(), so the cards are built at this scale.
    AppScale::setScreenSize(QSizeF(1440, 900));
    StorageSessionModel chosen = patientInfoSession(QStringLiteral("S20250306-0101"), QStringLiteral("张伟 整夜监测"));
    chosen.isCached = true;
    state().selectedPatient.set(patientInfoPatient(1));
    state().selectedSessions.set(
        {patientInfoSession(QStringLiteral("S20250303-0101"),
                            QStringLiteral("张伟 夜间监测 第一晚，一条名字很长的记录会在第二行被截断")),
         chosen,
         patientInfoSession(QStringLiteral("S20250305-0101"), QString())});
    ReplaySessionCard* card = panel().cards()[1];
    EXPECT_EQ(card->selectedLook(), 0.0);
    // The hint text changes at once, while the look moves from 0.0 to 1.0 over time and has to be
    // waited for.
    state().selectedSessions.update([](auto& list) { list[1].isChecked = true; });
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("sessionHintLabel"))->text(), QStringLiteral("已选择"));
    EXPECT_TRUE(test::waitUntil([&] { return card->selectedLook() == 1.0; }, std::chrono::seconds(2)));
    const QStringList lines =
        panel().cards()[0]->findChild<TwoLineElidedLabel*>(QStringLiteral("sessionTitleLabel"))->shownLines();
    // The long title would need more room, but the label may show two lines at most.
    EXPECT_LE(lines.size(), 2);
    panel().resize(qRound(AppScale::w(640)), 860);
    // Lets the new size reach the layout before the picture is taken.
    QApplication::processEvents();
    EXPECT_TRUE(test::savePicture(panel(), QStringLiteral("replay_patient_panel.png")));
    // The fixture does not restore the scale, so the test does it itself.
    AppScale::setScreenSize(std::nullopt);
}

} // namespace
} // namespace qv
