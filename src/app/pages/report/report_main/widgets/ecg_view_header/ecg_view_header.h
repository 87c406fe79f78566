#pragma once

#include "ecg_overview_chart.h"
#include "ecg_overview_series.h"
#include "pages/report/report_main/widgets/util/models/ecg_time_selection.h"
#include "toolkit/subscription.h"

#include <QComboBox>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>

namespace qv {

class CtrlWheelSelectionRegion;
class ReplayCacheController;

// The metric choice of the overview header: a white pill showing the chosen label in bold beside a
// rounded down arrow.
class EcgOverviewMetricDropdown : public QComboBox
{
    Q_OBJECT

public:
    explicit EcgOverviewMetricDropdown(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The top strip of the ECG review: one metric of the session over its whole timeline, with the
// shared selection marked on it. A press or a horizontal drag selects a window around that time;
// Ctrl + wheel moves the selection. The strip does not listen to the review controller: its owner
// calls refresh() on every change of the controller, and each refresh reloads the series.
class EcgReviewHeaderBar : public QWidget
{
    Q_OBJECT

public:
    using SeriesLoader = std::function<QCoro::Task<OverviewSeries>(
        OverviewSeriesSource source, EcgOverviewMetric metric, double start, double end)>;

    EcgReviewHeaderBar(ReplayCacheController& controller,
                       EcgTimeSelectionNotifier& selection,
                       double height,
                       double selectionHalfWidth = 10,
                       QWidget* parent = nullptr);

    // Takes up the controller's current timeline, session and folder, and reloads the series when
    // one of them (or the metric) changed since the last load, or that load failed.
    void refresh();

    [[nodiscard]] EcgOverviewMetric metric() const
    {
        return m_metric;
    }

    // As a choice in the dropdown: the current metric again does nothing.
    void chooseMetric(EcgOverviewMetric metric);

    [[nodiscard]] const EcgOverviewSeriesList& times() const
    {
        return m_times;
    }

    [[nodiscard]] const EcgOverviewSeriesList& values() const
    {
        return m_values;
    }

    [[nodiscard]] std::uint64_t loadSequence() const
    {
        return m_loadSequence;
    }

    [[nodiscard]] std::optional<double> timelineStart() const;
    [[nodiscard]] std::optional<double> timelineEnd() const;

    [[nodiscard]] QRectF plotRect() const;
    [[nodiscard]] QRectF dropdownArea() const;

    [[nodiscard]] EcgOverviewChart* chart() const
    {
        return m_chart;
    }

    [[nodiscard]] CtrlWheelSelectionRegion* selectionRegion() const
    {
        return m_region;
    }

    [[nodiscard]] EcgOverviewMetricDropdown* metricDropdown() const
    {
        return m_dropdown;
    }

    // Replaces the file reads, for tests that hold a load back.
    void setSeriesLoader(SeriesLoader loader)
    {
        m_loader = std::move(loader);
        m_lastLoad.reset();
    }

    // The default loader: heart rate, movement and bed state from "hrlist.bin", respiration from
    // "resplist.bin", each over the window.
    static QCoro::Task<OverviewSeries>
    readMetricSeries(OverviewSeriesSource source, EcgOverviewMetric metric, double start, double end);

    // The "[ReplayPerf]" line of a finished heart-rate load.
    [[nodiscard]] static QString
    formatHeaderPerfLine(std::int64_t costMs, int points, double start, double end, const QString& sid);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] QRectF boxRect() const;
    [[nodiscard]] bool timelineIsValid() const;
    void layoutChildren();
    void syncChart();
    void setSelectionByDx(double x);
    QCoro::Task<> reloadSeries();

    // What a load read from; a refresh that would read the same again is skipped.
    struct LoadSource
    {
        QString sessionId;
        std::optional<QString> folder;
        double start = 0;
        double end = 0;
        EcgOverviewMetric metric = EcgOverviewMetric::hr;

        friend bool operator==(const LoadSource&, const LoadSource&) = default;
    };

    [[nodiscard]] std::optional<LoadSource> currentLoadSource() const;

    QPointer<ReplayCacheController> m_controller;
    std::optional<LoadSource> m_lastLoad;
    bool m_lastLoadFailed = false;
    EcgTimeSelectionNotifier& m_selection;
    double m_height;
    double m_selectionHalfWidth;
    EcgOverviewMetric m_metric = EcgOverviewMetric::hr;
    EcgOverviewSeriesList m_times;
    EcgOverviewSeriesList m_values;
    std::uint64_t m_loadSequence = 0;
    QString m_loggedSessionId;
    SeriesLoader m_loader;
    CtrlWheelSelectionRegion* m_region;
    EcgOverviewChart* m_chart;
    EcgOverviewMetricDropdown* m_dropdown;
    Subscription m_selectionSubscription;
};

} // namespace qv
