#pragma once

#include "ecg_selection_detail_painter.h"
#include "ecg_selection_detail_rules.h"
#include "pages/report/report_main/widgets/util/models/ecg_time_selection.h"
#include "toolkit/completion.h"
#include "toolkit/subscription.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

class QLabel;
class QScrollArea;
class QTimer;

namespace qv {

class CtrlWheelSelectionRegion;
class ReplayCacheController;

// Hosts the detail painter; repaints only when the painter's inputs say so.
class EcgSelectionDetailCanvas : public QWidget
{
    Q_OBJECT

public:
    explicit EcgSelectionDetailCanvas(QWidget* parent = nullptr);

    void setInputs(EcgSelectionDetailInputs inputs);

    [[nodiscard]] const EcgSelectionDetailInputs& inputs() const
    {
        return m_inputs;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    EcgSelectionDetailInputs m_inputs;
};

// Local clock times under the rows.
class EcgSelectionTimeAxis : public QWidget
{
    Q_OBJECT

public:
    explicit EcgSelectionTimeAxis(QWidget* parent = nullptr);

    void setWindow(double startTs, double endTs);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_startTs = 0;
    double m_endTs = 0;
};

// One score per visible channel at the cursor, beside its row, under a "评分" header cell.
class EcgSelectionScoreColumn : public QWidget
{
    Q_OBJECT

public:
    explicit EcgSelectionScoreColumn(QWidget* parent = nullptr);

    void setInputs(double rowHeight, double headerHeight, EcgChannelList channels, EcgTimeList scores);

    // The texts of the channel cells, in row order.
    [[nodiscard]] QStringList cellTexts() const;

    // The score shown for a channel: none when there is none or it is not a number; never below 0.
    [[nodiscard]] static std::optional<double> scoreOf(const EcgTimeList& scores, int channel);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_rowHeight = 0;
    double m_headerHeight = 0;
    EcgChannelList m_channels;
    EcgTimeList m_scores;
};

// "已隐藏 N 个通道" and the button that shows every channel again.
class EcgSelectionFilterToolbar : public QWidget
{
    Q_OBJECT

public:
    EcgSelectionFilterToolbar(std::function<void()> onClear, QWidget* parent = nullptr);

    void setHiddenCount(int count);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutContent();

    QLabel* m_countLabel;
    QWidget* m_clearButton;
};

// The lower pane of the ECG review: the selected window as stacked channel rows with an R-peak
// lane, a cursor, each channel's score at the cursor and local clock times below. It loads its own
// samples, three selection lengths around the selection so that small moves read nothing.
//
// A click puts the cursor on the nearest R-peak, a right click hides that row's channel, a
// horizontal drag pans the selection and a vertical one scrolls the rows; Ctrl + wheel shifts the
// selection. Every load carries a generation and a key: a result is taken only while both are still
// those of the view, so a late read of an older window or session never lands.
class EcgSelectionDetailView : public QWidget
{
    Q_OBJECT

public:
    using ScoreFramesReader = std::function<QCoro::Task<std::vector<ReplayScoreFrame>>(QString sessionDir)>;

    EcgSelectionDetailView(ReplayCacheController& controller,
                           EcgTimeSelectionNotifier& selection,
                           std::function<void(const EcgTimeSelectionPtr&)> onSelectionChanged,
                           int channelCount,
                           QWidget* parent = nullptr);
    ~EcgSelectionDetailView() override;

    // Channels offered (4 or 8); a different count shows every channel again.
    void setChannelCount(int channelCount);

    [[nodiscard]] int displayedChannelCount() const;
    [[nodiscard]] std::vector<int> visibleChannels() const;

    [[nodiscard]] const std::set<int>& hiddenChannels() const
    {
        return m_hiddenChannels;
    }

    [[nodiscard]] const EcgTimeSelectionPtr& currentSelection() const
    {
        return m_currentSelection;
    }

    [[nodiscard]] std::optional<double> cursorTs() const
    {
        return m_cursorTs;
    }

    [[nodiscard]] const std::shared_ptr<const EcgDetailData>& detailData() const
    {
        return m_detailData;
    }

    [[nodiscard]] const QString& loadedDetailKey() const
    {
        return m_loadedDetailKey;
    }

    [[nodiscard]] const QString& loadingDetailKey() const
    {
        return m_loadingDetailKey;
    }

    [[nodiscard]] bool isLoadTimerActive() const;

    [[nodiscard]] bool isHorizontalDragging() const
    {
        return m_horizontalDragging;
    }

    // The eight scores at the cursor (or the centre), none without a finished score frame.
    [[nodiscard]] std::optional<std::vector<double>> currentScores() const;

    // Geometry of the rows: chart width, score column width, row, lane and content heights.
    [[nodiscard]] double chartWidth() const;
    // The two columns' widths for the width the rows have beside their scroll bar.
    [[nodiscard]] static double scoreColumnWidthBeside(double available);
    [[nodiscard]] static double chartWidthBeside(double available);
    [[nodiscard]] double rowHeight() const;
    [[nodiscard]] double headerHeight() const;
    [[nodiscard]] double contentHeight() const;

    [[nodiscard]] QScrollArea* rowsArea() const;

    [[nodiscard]] CtrlWheelSelectionRegion* selectionRegion() const
    {
        return m_region;
    }

    // Knobs: the throttle of loads asked for during drags (90 ms) and how long a press may be held
    // and still be a click (500 ms).
    void setLoadThrottle(std::chrono::milliseconds throttle);

    void setLongPressDuration(std::chrono::milliseconds duration)
    {
        m_longPress = duration;
    }

    // Replaces the score file read, for tests that count or hold it.
    void setScoreFramesReader(ScoreFramesReader reader);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class RowsArea;
    friend class RowsArea;

    // ---- state and layout ----
    void rebuild();
    void syncSessionScopedState();
    void layoutColumn();
    [[nodiscard]] std::optional<double> timelineStart() const;
    [[nodiscard]] std::optional<double> timelineEnd() const;
    [[nodiscard]] const std::vector<double>* rPeakList() const;
    [[nodiscard]] double availableWidth() const;
    [[nodiscard]] double contentY() const;
    void onSel();
    void onControllerChanged();

    // ---- loads ----
    void scheduleDetailLoad(const EcgTimeSelectionPtr& selection, bool immediate, bool force = false);
    void startDetailLoad(EcgDetailWindow window, QString key);
    QCoro::Task<> runDetailLoad(EcgDetailWindow window, QString key, std::uint64_t generation);
    Completion<EcgScoreFrames> loadScoreFrames();
    void cancelPendingDetailLoad();
    void clearDetailDataCache();
    void reloadCurrentSelectionDetail(const EcgTimeSelectionPtr& selection);
    void onLoadTimer();

    // ---- gestures ----
    QScrollArea* makeRowsArea();
    void pickCursorAt(QPointF position);
    void hideChannelAt(QPointF position);
    void hideChannel(int channel);
    void clearHiddenChannels();
    void startHorizontalSelectionDrag();
    void shiftSelectionByDeltaDx(double dx);
    void finishHorizontalSelectionDrag();
    void writeSelection(const EcgTimeSelectionPtr& selection);

    QPointer<ReplayCacheController> m_controller;
    EcgTimeSelectionNotifier& m_selection;
    std::function<void(const EcgTimeSelectionPtr&)> m_onSelectionChanged;
    int m_channelCount;

    CtrlWheelSelectionRegion* m_region;
    QWidget* m_column;
    QLabel* m_emptyHint;
    EcgSelectionFilterToolbar* m_toolbar;
    QScrollArea* m_rows;
    QWidget* m_content;
    EcgSelectionDetailCanvas* m_canvas;
    EcgSelectionScoreColumn* m_scoreColumn;
    EcgSelectionTimeAxis* m_axis;
    QTimer* m_detailLoadTimer;

    EcgTimeSelectionPtr m_currentSelection;
    std::optional<double> m_cursorTs;
    std::set<int> m_hiddenChannels;
    std::optional<QString> m_sessionScopePath;
    std::optional<QString> m_scoreFramesPath;
    std::optional<Completion<EcgScoreFrames>> m_scoreFramesFuture;
    std::shared_ptr<const EcgDetailData> m_detailData;
    QString m_loadedDetailKey;
    QString m_loadingDetailKey;
    std::uint64_t m_detailLoadGeneration = 0;
    bool m_horizontalDragging = false;
    bool m_allChannelCachesReady = false;
    bool m_reloadAfterDrag = false;
    std::chrono::milliseconds m_longPress{500};
    ScoreFramesReader m_scoreFramesReader;

    // What the painter and the score column were last handed: kept while equal, so that a
    // notification that changed nothing they show repaints nothing.
    EcgTimeList m_rPeaksShown;
    EcgChannelList m_channelsShown;
    EcgTimeList m_scoresShown;

    Subscription m_selectionSubscription;
    QMetaObject::Connection m_controllerConnection;
};

} // namespace qv
