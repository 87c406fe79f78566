/*
 * Opens the full edition's report page on a 1280 by 800 screen, writes a patient, the staged
 * report module and metrics into the controller's state, and reads the outcome from the widgets.
 * State is the sole input: the page is expected to react to it without further calls. A picture of
 * the filled page is saved along the way.
 */
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "global/global.h"
#include "pages/report/report_main/controller/report_main_controller.h"
#include "pages/report/report_main/view/report_main_page.h"
#include "pages/report/report_main/widgets/frame/frame_buttons.h"
#include "pages/report/report_main/widgets/frame/frame_widget.h"
#include "pages/report/report_main/widgets/frame/staged_report_panel.h"
#include "save_picture.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

TEST(ReportStagedPage, TheStagedReportShowsItsPanelAndAButtonThatRestsWhileExporting)
{
    // The edition and the screen size are global to the process, so both are set before the page
    // is built. The inner block destroys the page before they are put back at the end.
    Global::overrideEditionForTesting(AppEdition::full);
    AppScale::setScreenSize(QSizeF(1280, 800));
    {
        auto page = std::make_unique<ReportMainPage>();
        page->resize(1280, 800);
        page->show();
        ReportMainState& state = page->controller().state();
        PatientModel patient;
        patient.name = QStringLiteral("张伟");
        patient.patientNumber = QStringLiteral("ZY2025030101");
        state.selectedPatient.set(patient);
        state.module_.set(ReportModule::stagedReport);
        IndicatorReportMetrics metrics;
        metrics.motionCount = 30;
        metrics.motionPerMinute = 2.5;
        metrics.durationSeconds = 7200;
        metrics.onBedSeconds = 6600;
        metrics.offBedSeconds = 600;
        metrics.hrStat = {72.26, 55.0, 101.04, 8.0};
        metrics.respStat = {16.2, 12.0, 21.0, 2.4};
        state.metrics.set(metrics);
        // Lets queued layout and paint work run before visibility is read and the picture taken.
        QApplication::processEvents();

        auto* panel = page->findChild<StagedReportPanel*>(QStringLiteral("stagedReportPanel"));
        auto* button = page->findChild<DebouncedInkWell*>(QStringLiteral("reportGenerateButton"));
        ASSERT_NE(panel, nullptr);
        ASSERT_NE(button, nullptr);
        GenerateReportFace* face = page->frameWidget()->generateFace();
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(button->isVisible());
        EXPECT_FALSE(face->isBusy());
        ASSERT_TRUE(test::savePicture(*page, QStringLiteral("report_page_staged.png")));

        state.exportingPdf.set(true);
        // No events are processed between the state change and this check, so the busy face has to
        // follow the state at once.
        EXPECT_TRUE(face->isBusy());
        EXPECT_EQ(face->text(), QStringLiteral("生成中..."));
        state.exportingPdf.set(false);
        EXPECT_FALSE(face->isBusy());

        // The buttons belong to the header: they stay while the replay module shows.
        state.module_.set(ReportModule::replay);
        EXPECT_FALSE(panel->isVisible());
        EXPECT_TRUE(button->isVisible());
    }
    AppScale::setScreenSize(std::nullopt);
    Global::overrideEditionForTesting(std::nullopt);
}

} // namespace
} // namespace qv
