#pragma once

#include "common/widgets/buttons/debounced_ink_well.h"
#include "pages/report/report_main/widgets/util/models/afe_cache_info.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

namespace qv {

class ElidedLabel;
class ReplayCacheController;

namespace frame_issue {

// "0 秒" for nothing, minutes with one decimal from 60 s, else seconds with one decimal.
[[nodiscard]] QString formatDuration(double seconds);
// Bytes below 1024, else KB with one decimal, else MB with two.
[[nodiscard]] QString formatBytes(std::int64_t bytes);
// The last piece of a path with either kind of slash; empty when the path ends in one.
[[nodiscard]] QString basename(const QString& path);
// The strip's one line for the controller's current figures.
[[nodiscard]] QString warningText(const ReplayCacheController& controller);

} // namespace frame_issue

// The "详情" pill at the right end of the warning strip; opens the details dialog.
class FrameIssueDetailsButton : public DebouncedInkWell
{
    Q_OBJECT

public:
    explicit FrameIssueDetailsButton(ReplayCacheController& controller, QWidget* parent = nullptr);

private:
    QPointer<ReplayCacheController> m_controller;
};

// The amber strip under the overview header while the session's raw files had damaged stretches.
class FrameIssueWarningBanner : public QWidget
{
    Q_OBJECT

public:
    explicit FrameIssueWarningBanner(ReplayCacheController& controller, QWidget* parent = nullptr);

    // Takes up the controller's figures; repaints only when the text changed.
    void refresh();

    [[nodiscard]] QString text() const;

    [[nodiscard]] FrameIssueDetailsButton* detailsButton() const
    {
        return m_details;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<ReplayCacheController> m_controller;
    QWidget* m_badge;
    ElidedLabel* m_label;
    FrameIssueDetailsButton* m_details;
};

// Opens "数据坏段详情" with the figures of this moment; they stay as they are while it is open.
void showFrameIssueDetails(QWidget* context, ReplayCacheController& controller);

// One tile of the details grid: a small grey label above a bold value.
class FrameIssueMetric : public QWidget
{
    Q_OBJECT

public:
    FrameIssueMetric(const QString& label, const QString& value, QWidget* parent = nullptr);

    [[nodiscard]] QString label() const;
    [[nodiscard]] QString value() const;

private:
    ElidedLabel* m_label;
    ElidedLabel* m_value;
};

// Tiles of 150 wrapped into lines, 8 apart.
class FrameIssueMetricGrid : public QWidget
{
    Q_OBJECT

public:
    explicit FrameIssueMetricGrid(const std::vector<std::pair<QString, QString>>& metrics, QWidget* parent = nullptr);

    [[nodiscard]] const std::vector<FrameIssueMetric*>& tiles() const
    {
        return m_tiles;
    }

    [[nodiscard]] bool hasHeightForWidth() const override
    {
        return true;
    }

    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] int columnsFor(int width) const;

    std::vector<FrameIssueMetric*> m_tiles;
};

// One affected file: its name, and its bad frames, padded packets and their duration.
class FrameIssueFileRow : public QWidget
{
    Q_OBJECT

public:
    explicit FrameIssueFileRow(const AfeCacheInfo& cache, QWidget* parent = nullptr);

    [[nodiscard]] QString nameText() const;
    [[nodiscard]] QString figuresText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ElidedLabel* m_name;
    ElidedLabel* m_figures;
};

// The body of the details dialog: the totals, the affected built files and a note.
class FrameIssueDetailsContent : public QWidget
{
    Q_OBJECT

public:
    explicit FrameIssueDetailsContent(const ReplayCacheController& controller, QWidget* parent = nullptr);

    [[nodiscard]] FrameIssueMetricGrid* grid() const
    {
        return m_grid;
    }

    [[nodiscard]] std::vector<FrameIssueFileRow*> fileRows() const;

private:
    FrameIssueMetricGrid* m_grid;
};

} // namespace qv
