/*
 * Drives a staged report panel through the page state and reads back what its tiles and cards
 * display. The fixture fixes the screen scale, builds the state and then the panel over it. A test
 * writes metrics or the loading flag into the state and lets the event queue run, after which the
 * panel shows new content. Tiles and cards are looked up by object name after a change, since a
 * pointer taken earlier may belong to content that has gone. Each test also saves a picture of the
 * panel, and a failed save fails the test.
 */
#include "common/utils/app_scale.h"
#include "pages/report/report_main/state/report_main_state.h"
#include "pages/report/report_main/widgets/frame/staged_report_panel.h"
#include "save_picture.h"
#include "scripted_replay_cache_controller.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

class StagedReportPanelTest : public ::testing::Test
{
protected:
    StagedReportPanelTest()
        : m_state(std::make_unique<test::ScriptedReplayCacheController>())
    {
        // Set before the panel is built, so its sizes start from 1280 x 800 whatever screen the
        // test runs on.
        AppScale::setScreenSize(QSizeF(1280, 800));
        m_panel = std::make_unique<StagedReportPanel>(m_state);
        m_panel->resize(1240, 700);
        m_panel->show();
        QApplication::processEvents();
    }

    ~StagedReportPanelTest() override
    {
        // The panel goes first, while the scale it was built with still holds. Clearing the
        // override afterwards keeps it from leaking into later tests.
        m_panel.reset();
        AppScale::setScreenSize(std::nullopt);
    }

    void show(const IndicatorReportMetrics& metrics)
    {
        m_state.metrics.set(metrics);
        QApplication::processEvents(); // the old content goes on a later turn
    }

    // Gives null when the panel holds no such tile, which the loading test relies on.
    MetricTile* tile(const char* name) const
    {
        return m_panel->findChild<MetricTile*>(QStringLiteral("reportMetricTile-") + QLatin1String(name));
    }

    VitalStatCard* card(const char* name) const
    {
        return m_panel->findChild<VitalStatCard*>(QStringLiteral("reportVitalCard-") + QLatin1String(name));
    }

    QStringList tileValues() const
    {
        QStringList values;
        for (const char* name : {"motionCount", "motionPerMinute", "bedRatio", "offBed"}) {
            MetricTile* t = tile(name);
            // A missing tile turns into a readable mismatch in the comparison instead of a null
            // dereference.
            values << (t ? t->value() : QStringLiteral("<none>"));
        }
        return values;
    }

    // Declared before the panel and so destroyed after it; the panel follows this state for as
    // long as it lives.
    ReportMainState m_state;
    std::unique_ptr<StagedReportPanel> m_panel;
};

// The hint of a card without a valid average, expected both for absent data and for an average of
// 0.
const QString kNoStat = QStringLiteral("当前记录暂无有效统计结果，请延长采集时长或检查信号质量后重试。");

TEST_F(StagedReportPanelTest, TheEmptyValueReadsAsDashesWithDimmedCards)
{
    EXPECT_EQ(tileValues(), (QStringList{"--", "--", "--", "--"}));
    EXPECT_EQ(tile("motionCount")->label(), QStringLiteral("体动总数"));
    EXPECT_EQ(tile("motionCount")->unit(), QStringLiteral("次"));
    EXPECT_EQ(tile("motionPerMinute")->unit(), QStringLiteral("次/分钟"));
    EXPECT_TRUE(tile("bedRatio")->unit().isEmpty());
    for (const char* name : {"hr", "resp"}) {
        SCOPED_TRACE(name);
        VitalStatCard* c = card(name);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->chipText(), QStringLiteral("• 数据不足"));
        EXPECT_EQ(c->primaryText(), QStringLiteral("暂无数据"));
        EXPECT_EQ(c->hintText(), kNoStat);
        EXPECT_EQ(c->sideValues(), (QStringList{"--", "--", "--", "--"}));
        EXPECT_EQ(c->sideTextColor(), card("hr")->sideTextColor());
    }
    EXPECT_EQ(card("hr")->sideLabels(), (QStringList{"平均心率", "最慢心率", "最快心率", "心率变异性"}));
    EXPECT_EQ(card("resp")->sideLabels(), (QStringList{"平均呼吸率", "最慢呼吸率", "最快呼吸率", "呼吸率变异性"}));
    ASSERT_TRUE(test::savePicture(*m_panel, QStringLiteral("staged_report_empty.png")));
}

TEST_F(StagedReportPanelTest, FiguresShowWithOneDecimalAndTheirTips)
{
    IndicatorReportMetrics m;
    // No movement is still a figure for the motion tiles: 0 and 0.0 are shown, not dashes.
    m.motionCount = 0;
    m.motionPerMinute = 0.0;
    m.durationSeconds = 7200;
    m.onBedSeconds = 3600;
    // 3909 s is 1 h (3600) + 5 min (300) + 9 s, hence 01:05:09. On and off bed add up to more than
    // the 7200 s total, and each is still shown as given.
    m.offBedSeconds = 3909;
    // 101.25 has an exact binary form, so the expected 101.3 pins a tie to rounding up; 55.04
    // keeps its decimal as 55.0.
    m.hrStat = {72.456, 55.04, 101.25, 8.0};
    m.respStat = {16.0, 12.0, 20.0, 0.0};
    show(m);

    EXPECT_EQ(tileValues(), (QStringList{"0", "0.0", "01:00:00/02:00:00", "01:05:09"}));
    VitalStatCard* hr = card("hr");
    EXPECT_TRUE(hr->chipText().isEmpty());
    EXPECT_EQ(hr->primaryText(), QStringLiteral("72.5"));
    EXPECT_EQ(hr->sideValues(), (QStringList{"72.5", "55.0", "101.3", "8.0"}));
    EXPECT_TRUE(hr->hintText().startsWith(QStringLiteral("健康提示：心率变化")));
    VitalStatCard* resp = card("resp");
    EXPECT_TRUE(resp->hintText().startsWith(QStringLiteral("健康提示：正常成年人每分钟呼吸")));
    EXPECT_EQ(resp->sideValues().constLast(), QStringLiteral("--")); // a variability of 0 is no figure
    EXPECT_NE(hr->sideColumnFill(), resp->sideColumnFill());
    // A card made from empty arguments supplies the reference colour; the filled heart rate card
    // must differ from it.
    EXPECT_NE(hr->sideTextColor(), VitalStatCard(QString(), QString(), {}, QString(), Qt::blue).sideTextColor());
    ASSERT_TRUE(test::savePicture(*m_panel, QStringLiteral("staged_report_valid.png")));
    // Both large averages are drawn in the same blue; the respiration card is violet only in its tint.
    for (VitalStatCard* c : {hr, resp}) {
        SCOPED_TRACE(c->objectName().toStdString());
        const QImage image = c->grab().toImage();
        int blue = 0;
        int violet = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                // The two tests cannot both match a pixel: blue needs red below 90, violet needs
                // red above 110.
                blue += p.blue() > 200 && p.red() < 90 && p.green() > 100 ? 1 : 0;
                violet += p.blue() > 200 && p.red() > 110 && p.green() < 110 ? 1 : 0;
            }
        }
        // A few stray pixels are not enough for blue, while a single violet one fails, so the tint
        // itself must stay outside the violet range.
        EXPECT_GT(blue, 500);
        EXPECT_EQ(violet, 0);
    }

    // A total of 0 s or no bed time gives no pair.
    m.durationSeconds = 0;
    // The bed time is still 3600 s, so the dashes come from the zero total alone.
    show(m);
    EXPECT_EQ(tile("bedRatio")->value(), QStringLiteral("--"));
}

TEST_F(StagedReportPanelTest, AnAverageOfZeroIsNoValidAverage)
{
    IndicatorReportMetrics m;
    // The other three figures are valid, which shows that the average alone decides between a
    // filled and a dimmed card. The respiration card stays without data and serves as the dimmed
    // reference.
    m.hrStat = {0.0, 50.0, 90.0, 3.0};
    show(m);
    VitalStatCard* hr = card("hr");
    EXPECT_EQ(hr->primaryText(), QStringLiteral("--"));
    EXPECT_EQ(hr->chipText(), QStringLiteral("• 数据不足"));
    EXPECT_EQ(hr->hintText(), kNoStat);
    // Dimmed like an empty card, whatever the side values.
    EXPECT_EQ(hr->sideTextColor(), card("resp")->sideTextColor());
    EXPECT_EQ(hr->sideColumnFill(), card("resp")->sideColumnFill());
    EXPECT_EQ(hr->sideValues(), (QStringList{"--", "50.0", "90.0", "3.0"}));
    ASSERT_TRUE(test::savePicture(*m_panel, QStringLiteral("staged_report_zero_average.png")));
}

TEST_F(StagedReportPanelTest, LoadingReplacesTheWholeSection)
{
    // Taken as a baseline, because building the panel may already have counted.
    const int before = m_panel->section()->rebuildCount();
    m_state.metricsLoading.set(true);
    QApplication::processEvents();
    EXPECT_EQ(m_panel->section()->rebuildCount(), before + 1);
    auto* loading = m_panel->findChild<QLabel*>(QStringLiteral("reportMetricsLoading"));
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(loading->text(), QStringLiteral("指标计算中..."));
    // Null means the tiles have left the widget tree; merely hidden ones would still be found.
    EXPECT_EQ(tile("motionCount"), nullptr);
    EXPECT_EQ(card("hr"), nullptr);
    ASSERT_TRUE(test::savePicture(*m_panel, QStringLiteral("staged_report_loading.png")));

    m_state.metricsLoading.set(false);
    QApplication::processEvents();
    EXPECT_EQ(m_panel->findChild<QLabel*>(QStringLiteral("reportMetricsLoading")), nullptr);
    EXPECT_NE(tile("motionCount"), nullptr);
}

TEST_F(StagedReportPanelTest, ALongValueShrinksInsteadOfWrapping)
{
    IndicatorReportMetrics m;
    m.motionCount = 123456789012345;
    // 3,600,000,000 s is 1,000,000 h, and one second less is 999999:59:59, so the pair is far
    // wider than the usual 01:00:00/02:00:00.
    m.durationSeconds = 3'600'000'000;
    m.onBedSeconds = 3'599'999'999;
    show(m);
    // One more pass after the one in show(), so that events posted while the new tiles are laid
    // out are handled before the scale is read.
    QApplication::processEvents();
    EXPECT_LT(tile("motionCount")->valueScale(), 1.0);
    EXPECT_LT(tile("bedRatio")->valueScale(), 1.0);
    EXPECT_EQ(tile("motionPerMinute")->valueScale(), 1.0); // "--" is never scaled up
    ASSERT_TRUE(test::savePicture(*m_panel, QStringLiteral("staged_report_long_values.png")));
}

} // namespace
} // namespace qv
