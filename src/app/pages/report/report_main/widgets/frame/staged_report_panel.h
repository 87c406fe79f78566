#pragma once

#include "pages/report/report_main/state/indicator_report_metrics.h"
#include "toolkit/subscription.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qv {

struct ReportMainState;

namespace stagedreport {

// One decimal for a finite value, else "--".
[[nodiscard]] QString fmt(std::optional<double> value);
// "--" when either is absent or the total is below 1 s; else "on-bed/total" as durations.
[[nodiscard]] QString fmtDurationPair(std::optional<std::int64_t> total, std::optional<std::int64_t> onBed);
// One decimal for a finite value above 0, else "--" (the vital cards).
[[nodiscard]] QString fmtVital(std::optional<double> value);
[[nodiscard]] bool isDisplayable(std::optional<double> value);
[[nodiscard]] bool hasAnyPrimaryValue(std::optional<double> value);

} // namespace stagedreport

// A figure tile: the label at its top left, the value and its unit centred below it on one line,
// scaled down to the tile's width when too long, never up.
class MetricTile : public QWidget
{
    Q_OBJECT

public:
    MetricTile(QString label, QString value, QString unit, QWidget* parent = nullptr);

    [[nodiscard]] const QString& label() const
    {
        return m_label;
    }

    [[nodiscard]] const QString& value() const
    {
        return m_value;
    }

    [[nodiscard]] const QString& unit() const
    {
        return m_unit;
    }

    // The factor the value line is drawn at for the current width (1 when it fits).
    [[nodiscard]] double valueScale() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    QString m_value;
    QString m_unit;
};

// A vital sign's card: title, the average large, a hint, and a side column with average, slowest,
// fastest and variability. Without a valid average everything but the title is dimmed.
class VitalStatCard : public QWidget
{
    Q_OBJECT

public:
    VitalStatCard(
        QString title, QString shortLabel, IndicatorStat stat, QString unit, QColor accent, QWidget* parent = nullptr);

    [[nodiscard]] bool hasValidStat() const;
    // "• 数据不足" when shown, else empty.
    [[nodiscard]] QString chipText() const;
    [[nodiscard]] QString primaryText() const;
    [[nodiscard]] QString hintText() const;
    [[nodiscard]] QStringList sideLabels() const;
    [[nodiscard]] QStringList sideValues() const;
    [[nodiscard]] QColor sideColumnFill() const;
    [[nodiscard]] QColor sideTextColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QString m_shortLabel;
    IndicatorStat m_stat;
    QString m_unit;
    QColor m_accent;
};

// The metrics section: "指标计算中..." while loading, else the tile row and the card row. It is the
// panel's one listener of the metrics and rebuilds its content on each change.
class IndicatorMetricsSection : public QWidget
{
    Q_OBJECT

public:
    explicit IndicatorMetricsSection(ReportMainState& state, QWidget* parent = nullptr);
    ~IndicatorMetricsSection() override;

    [[nodiscard]] int rebuildCount() const
    {
        return m_rebuilds;
    }

private:
    void rebuild();

    ReportMainState& m_state;
    std::vector<Subscription> m_subscriptions;
    int m_rebuilds = 0;
};

// The body of the staged report module: a light, thinly bordered box holding the metrics section.
class StagedReportPanel : public QWidget
{
    Q_OBJECT

public:
    explicit StagedReportPanel(ReportMainState& state, QWidget* parent = nullptr);

    [[nodiscard]] IndicatorMetricsSection* section() const
    {
        return m_section;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IndicatorMetricsSection* m_section;
};

} // namespace qv
