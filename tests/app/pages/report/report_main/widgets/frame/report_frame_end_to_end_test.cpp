/*
 * Walks the report page through a whole visit against a fake ward server: choose a patient and a
 * session in the real picker, see the staged report, export it as a PDF, then download the session
 * and replay it. The fixture prepares the signed-in user, temporary folders, the recorded session
 * and a file saver that answers without a dialog. Control passes through taps on visible widgets,
 * and the test waits on the controller's state between them, because loading, export and download
 * finish later. The steps build on each other: the report needs the picker's choice, and the
 * replay needs the session chosen there.
 */
#include "api_test_fixture.h"
#include "common/store/user_store.h"
#include "common/utils/app_scale.h"
#include "common/utils/file_saver_access.h"
#include "common/utils/storage_paths.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/toast_service.h"
#include "fixtures/recorded_ward_sessions.h"
#include "global/global.h"
#include "pages/report/patient_session_picker/patient_session_picker_controller.h"
#include "pages/report/patient_session_picker/patient_session_picker_page.h"
#include "pages/report/patient_session_picker/widgets/switch_frame_widget.h"
#include "pages/report/report_main/controller/report_main_controller.h"
#include "pages/report/report_main/view/report_main_page.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "pages/report/report_main/widgets/frame/frame_buttons.h"
#include "pages/report/report_main/widgets/frame/frame_placeholder.h"
#include "pages/report/report_main/widgets/frame/frame_widget.h"
#include "pages/report/report_main/widgets/frame/module_switcher.h"
#include "pages/report/report_main/widgets/frame/replay_layout.h"
#include "pages/report/report_main/widgets/frame/staged_report_panel.h"
#include "pages/report/report_main/widgets/patitent_info/patient_info_widget.h"
#include "plugins/file_saver/file_saver.h"
#include "registered_storage.h"
#include "save_picture.h"
#include "toolkit/service_registry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

// The save-as dialog answered at once with a file in the test's folder.
class FolderFileSaver : public plugins::FileSaver
{
public:
    explicit FolderFileSaver(QString folder)
        : m_folder(std::move(folder))
    {
    }

    void saveFile(plugins::FileSaveRequest request, std::function<void(plugins::FileSaveResult)> done) override
    {
        ++calls;
        // The answer comes from the event loop and never from inside saveFile(), so the caller can
        // still be seen exporting after the tap. The lambda uses this, so the saver has to outlive
        // the timer.
        QTimer::singleShot(0, [this, request, done = std::move(done)] {
            const QString path = QDir(m_folder).filePath(request.name + QLatin1Char('.') + request.extension);
            QFile file(path);
            // A short write counts as a failure too: the number of bytes written must equal the
            // size of the request. The result then carries a message and no path.
            if (!file.open(QIODevice::WriteOnly) || file.write(request.bytes) != request.bytes.size()) {
                done({std::nullopt, QStringLiteral("写入失败")});
                return;
            }
            // Closed before the callback, so the bytes are on disk when the receiver opens the
            // path.
            file.close();
            done({path, std::nullopt});
        });
    }

    // Counts requests, including those that end in a write error.
    int calls = 0;

private:
    QString m_folder;
};

void endToEndClick(QWidget* widget)
{
    // A null widget ends only this helper, not the test that called it, but the failure is
    // recorded all the same.
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// The report page of a signed-in station against the fake ward: 张伟 recorded two minutes today,
// and his device's card damaged frames in the second raw file.
class ReportFrameEndToEndTest : public test::WardApiFixture
{
protected:
    ReportFrameEndToEndTest()
        : m_saver(m_saved.path())
    {
        // These settings are made before the page is created further down, so it is built for the
        // full edition, with its data under the temporary root and a signed-in profile for the
        // ward.
        Global::overrideEditionForTesting(AppEdition::full);
        StoragePaths::setDataRootForTesting(m_root.path());
        AppScale::setScreenSize(QSizeF(1600, 1000));
        UserStore& store = registry().put(std::make_shared<UserStore>());
        store.profile.editQuietly(
            [](UserLoginResponseEntity& profile) { profile.wardId = test::FakeWardData::cardiologyWardId; });
        setFileSaver(&m_saver);

        // The start is 01:00 local time on the day of the run, not a fixed date, so the session
        // belongs to today.
        const std::int64_t start = QDateTime(QDate::currentDate(), QTime(1, 0), Qt::LocalTime).toSecsSinceEpoch();
        const json::Json record = {{"sessionId", m_sessionId.toStdString()},
                                   {"deviceSN", "QV2401000101"},
                                   {"patientId", 1001},
                                   {"sessionName", "张伟 夜间监测"},
                                   {"startTime", start},
                                   {"endTime", start + 120}};
        // Frame 100 of the second raw file is damaged for the same record that is then added to
        // the ward. The replay part looks for the trace of it in the padded packets.
        test::damageRecordedSessionFrames(record,
                                          {{.fileIndex = 2, .frame = 100, .fault = test::RawFrameFault::GapGoodCrc}});
        m_ward->addSession(record);

        m_page = std::make_unique<ReportMainPage>();
        m_page->resize(1600, 1000);
        m_page->show();
        ToastService::setHost(m_page.get());
        m_frame = m_page->frameWidget();
        controller().setOverlayFrameWaitLimit(std::chrono::milliseconds(20));
        // A new picker page is made for each opening. Its minimum loading time and its page switch
        // are cut down, so the test waits for data and not for effects.
        controller().setPatientSessionPicker([] {
            auto* picker = new PatientSessionPickerPage;
            picker->controller().minLoadingDuration = std::chrono::milliseconds(0);
            picker->frame()->setSwitchDuration(std::chrono::milliseconds(20));
            return picker;
        });
    }

    ~ReportFrameEndToEndTest() override
    {
        // The page is destroyed first, while the store, the saver and the overrides it was built
        // with are still there. The toast host points at the page, so it is cleared next.
        m_page.reset();
        ToastService::setHost(nullptr);
        setFileSaver(nullptr);
        registry().remove<UserStore>({}, true);
        AppScale::setScreenSize(std::nullopt);
        StoragePaths::setDataRootForTesting(std::nullopt);
        Global::overrideEditionForTesting(std::nullopt);
    }

    ReportMainController& controller() const
    {
        return m_page->controller();
    }

    ReportMainState& state() const
    {
        return controller().state();
    }

    // The picker's shown widgets of that name.
    QList<QWidget*> shown(const QString& name) const
    {
        // Several widgets can share an object name, and those that are hidden must not be tapped,
        // so they are left out. The result is empty when nothing matches.
        QList<QWidget*> found;
        for (QWidget* widget : m_page->findChildren<QWidget*>(name)) {
            if (widget->isVisible()) {
                found << widget;
            }
        }
        return found;
    }

    void chooseTodaysSession()
    {
        endToEndClick(m_frame->patientButton());
        PatientSessionPickerController* picker = nullptr;
        // The picker's controller exists only after the tap has opened the page, so it is looked
        // up again on each try. The null check comes first because the state is read through the
        // pointer.
        ASSERT_TRUE(test::waitUntil([&] {
            picker = registry().tryFind<PatientSessionPickerController>();
            return picker != nullptr && !picker->state().patientList.get().empty() && !shown("patientRow").isEmpty();
        }));
        endToEndClick(shown(QStringLiteral("patientRow")).front());
        ASSERT_TRUE(test::waitUntil([&] {
            // The tap is part of the condition and is repeated until the session page is reached.
            // value(0) yields null for an empty list, where front() would be undefined, and
            // endToEndClick() then reports it.
            endToEndClick(shown(QStringLiteral("pickerConfirmButton")).value(0));
            return picker->state().currentPage.get() == PickerPage::session;
        }));
        // Both loads must be over before the single row is tapped, since a list still being filled
        // could change under the tap.
        ASSERT_TRUE(test::waitUntil([&] {
            return !picker->state().sessionLoading.get() && !picker->state().activeDatesLoading.get()
                   && shown(QStringLiteral("sessionRow")).size() == 1;
        }));
        endToEndClick(shown(QStringLiteral("sessionRow")).front());
        ASSERT_TRUE(test::waitUntil([&] {
            // The finished picker removes its controller, which is the sign that the choice went
            // through. This is checked before the tap because the button is gone by then, and
            // picker must not be used any more.
            if (!registry().isRegistered<PatientSessionPickerController>()) {
                return true;
            }
            endToEndClick(shown(QStringLiteral("pickerConfirmButton")).value(0));
            return false;
        }));
    }

    const QString m_sessionId = QStringLiteral("T-E2E-TODAY");
    QTemporaryDir m_root;
    QTemporaryDir m_saved;
    test::RegisteredStorage m_storage;
    // Declared after m_saved, because its constructor argument is that folder's path and members
    // are initialised in the order of their declaration.
    FolderFileSaver m_saver;
    std::unique_ptr<ReportMainPage> m_page;
    FrameWidget* m_frame = nullptr;
};

TEST_F(ReportFrameEndToEndTest, ChooseSeeTheReportExportItAndReplayTheSession)
{
    ASSERT_TRUE(test::waitUntil([&] { return controller().sessionSwitchOverlay() != nullptr; }));
    EXPECT_EQ(m_frame->moduleBody(), m_frame->noPatientPlaceholder());

    // The picker's choice: the staged report of the session, loaded from the ward.
    chooseTodaysSession();
    ASSERT_TRUE(state().selectedPatient.get().has_value());
    EXPECT_EQ(state().selectedPatient.get()->name, QStringLiteral("张伟"));
    ASSERT_EQ(state().selectedSessions.get().size(), 1u);
    EXPECT_EQ(state().module_.get(), ReportModule::stagedReport);
    EXPECT_EQ(m_frame->patientButtonFace()->text(),
              QStringLiteral("张伟  ") + state().selectedPatient.get()->patientNumber);
    // The loading flag is also false before loading has begun, so the wait asks for an average in
    // hrStat as well.
    ASSERT_TRUE(
        test::waitUntil([&] { return !state().metricsLoading.get() && state().metrics.get().hrStat.avg.has_value(); },
                        std::chrono::seconds(30)));
    EXPECT_EQ(m_frame->moduleBody(), m_frame->stagedReportPanel());
    ASSERT_TRUE(test::savePicture(*m_page, QStringLiteral("report_e2e_staged.png")));

    // "生成报告" through the save-as dialog.
    endToEndClick(m_frame->generateButton());
    // This can be checked right after the tap because the saver answers only once the event loop
    // runs again.
    EXPECT_TRUE(state().exportingPdf.get());
    ASSERT_TRUE(test::waitUntil([&] { return !state().exportingPdf.get(); }, std::chrono::seconds(30)));
    EXPECT_EQ(m_saver.calls, 1);
    QFile pdf(state().pdfSavedPath.get());
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly)) << state().pdfSavedPath.get().toStdString();
    // A PDF file begins with the characters "%PDF", so this tells a real document from an empty or
    // wrong file.
    EXPECT_TRUE(pdf.read(5).startsWith("%PDF"));
    EXPECT_EQ(m_frame->generateFace()->text(), QStringLiteral("生成报告"));

    // "数据回放": the drawer lists the session; a tap downloads it and builds its caches.
    endToEndClick(m_frame->moduleSwitcher()->segment(1));
    ReplayLayout* layout = m_frame->replayLayout();
    ASSERT_NE(layout, nullptr);
    EXPECT_TRUE(layout->noSessionPlaceholder()->isVisible());
    ASSERT_EQ(layout->patientInfo()->cards().size(), 1u);
    endToEndClick(layout->patientInfo()->cards().front()->inkWell());
    const ReplayCacheController& review = controller().reviewController();
    // Switching and building may both read false before the work starts. Only together with a
    // session and eight ready channel caches do they mean that the replay is complete.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return !state().sessionSwitching.get() && review.session().has_value() && !review.building()
                   && review.readyChannelCacheCount() == 8;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(review.session()->sessionId, m_sessionId);
    ASSERT_TRUE(state().currentReplaySession.get().has_value());
    EXPECT_TRUE(state().selectedSessions.get().front().isCached);
    // An error that is set but empty passes as well; only one with text fails the test.
    EXPECT_FALSE(review.error().has_value() && !review.error()->isEmpty());
    ASSERT_NE(layout->reviewPanel(), nullptr);
    EXPECT_TRUE(layout->reviewPanel()->isVisible());
    EXPECT_FALSE(layout->noSessionPlaceholder()->isVisible());
    // This is the second raw file, the one that holds the damaged frame.
    EXPECT_TRUE(QFile::exists(
        m_root.filePath(QStringLiteral("downloads/.plain/") + m_sessionId + QStringLiteral("/ecgdata_2.bin"))));

    // The card's damaged frames reach the review's caches.
    std::int64_t padded = 0;
    // The padded packets are added up over both caches, so the check holds whichever of them the
    // damage falls into.
    for (const AfeCacheInfo& cache : review.afeCaches()) {
        padded += cache.frameIssueStats.paddedPackets;
    }
    EXPECT_EQ(review.afeCaches().size(), 2u);
    EXPECT_GT(padded, 0);
    ASSERT_TRUE(test::savePicture(*m_page, QStringLiteral("report_e2e_replay.png")));

    // The drawer shut by its handle: the review keeps its place, the tab waits at the edge.
    endToEndClick(layout->closeHandle());
    // Jumps to the end of the closing animation, so the width below is final and the picture does
    // not catch the drawer half-way.
    layout->closeAnimation()->setCurrentTime(layout->closeAnimation()->duration());
    EXPECT_EQ(layout->drawerWidth(), 0);
    EXPECT_TRUE(layout->openHandle()->isVisible());
    ASSERT_TRUE(test::savePicture(*m_page, QStringLiteral("report_e2e_replay_drawer_closed.png")));
}

} // namespace
} // namespace qv
