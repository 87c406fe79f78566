#pragma once

#include "common/widgets/cached_layer.h"
#include "pages/report/report_main/widgets/util/models/ecg_time_selection.h"
#include "toolkit/subscription.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAbstractScrollArea;
class QPainter;
class QPen;
class QPointF;
class QTimer;
class QVariantAnimation;

namespace qv {

class CtrlWheelSelectionRegion;
class ReplayCacheController;
struct EcgRowPainterInputs;

using EcgRowPoints = std::shared_ptr<const std::vector<float>>;

// The screen's frame that the tiled rows and what floats over them (the cache badge) repaint in.
// Each repaints at most once a frame; what has to wait is asked for on one tick of one timer, so
// the repaints that fall due within a frame land in one paint pass instead of a pass each (the
// badge is translucent: each of its passes paints the rows under it too).
class EcgRowsFrameClock : public QObject
{
public:
    static constexpr std::chrono::milliseconds kInterval{16};

    // The process's one clock; its timer lives with the application object.
    static EcgRowsFrameClock& shared();

    // Calls `repaint` (which asks for the member's repaint) at once when nothing that repaints in
    // this frame painted within the last frame, else on the frame's tick. Asked again before the
    // tick, the member's latest `repaint` is the one called.
    void requestRepaint(QObject* member, std::function<void()> repaint);
    // Whether a repaint of the member waits for the tick.
    [[nodiscard]] bool isWaiting(const QObject* member) const;
    // A member painted: the frame starts now.
    void notePainted();

private:
    explicit EcgRowsFrameClock(QObject* parent);
    void tick();

    QTimer* m_timer;
    std::optional<std::chrono::microseconds> m_lastPaint; // monotonic clock
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_waiting;
};

// One channel of the reviewed session as a scrolling stack of 90 s rows, each a downsampled trace
// read on demand from the channel's cache file. A press or a horizontal drag on a row selects the
// 20 s around that moment; a selection made elsewhere is marked in the rows and its row scrolled
// into view. Only the rows in view and those within 1440 px of it are read.
class EcgTiledChannelView : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kRowSeconds = 90;
    static constexpr int kSamplesPerRow = 45'000;
    static constexpr int kRowHeight = 36;
    static constexpr int kMaxCachedRows = 240;
    static constexpr int kPrefetchPx = 1440;
    // How far a row's trace and cursor mark may reach into its neighbours.
    static constexpr int kRowSpill = 3;
    static constexpr double kSelectionHalfWidth = 10;
    static constexpr int kAutoScrollMargin = 72;
    // A row whose read failed is read again after this long, doubled with every further failure up
    // to the longest wait, or at once when the rows are rebuilt (readiness, channel, session).
    static constexpr std::chrono::milliseconds kFirstRetryWait{1000};
    static constexpr std::chrono::milliseconds kLongestRetryWait{30000};

    EcgTiledChannelView(ReplayCacheController& controller,
                        int channel,
                        int spp,
                        EcgTimeSelectionNotifier& selection,
                        std::function<void(const EcgTimeSelectionPtr&)> onSelectionChanged = {},
                        QWidget* parent = nullptr);
    ~EcgTiledChannelView() override;

    void setChannel(int channel);

    [[nodiscard]] int channel() const
    {
        return m_channel;
    }

    // The view's width in pixels, rounded into 240..4096.
    [[nodiscard]] int readWidth() const;
    [[nodiscard]] std::int64_t rowCount() const;
    [[nodiscard]] QString rowKey(std::int64_t row) const;
    // Selects around the time under x (pixels from the row's left edge) of a row.
    void selectAt(std::int64_t row, double x);

    [[nodiscard]] std::vector<QString> cachedRowKeys() const;
    [[nodiscard]] bool isPending(const QString& key) const;
    // Whether the row's last read under its current key failed (the row says so on screen).
    [[nodiscard]] bool rowReadFailed(std::int64_t row) const;

    // How many rows keep the points they showed last.
    [[nodiscard]] std::size_t shownRowPointCount() const
    {
        return m_lastRowPoints.size();
    }

    [[nodiscard]] QAbstractScrollArea* rowList() const;

    [[nodiscard]] CtrlWheelSelectionRegion* selectionRegion() const
    {
        return m_region;
    }

    // How many row pictures (ground and trace) were drawn for copying so far.
    [[nodiscard]] int rowPictureRenders() const
    {
        return m_rowPictureRenders;
    }

    // How often the picture that every whole row without a trace copies (its ground and mid line,
    // one per ground colour) was drawn.
    [[nodiscard]] int tracelessPictureRenders() const
    {
        return m_tracelessPictureRenders;
    }

    // How often a row's trace was stroked, into its picture or straight onto the screen.
    [[nodiscard]] int rowTraceDraws() const
    {
        return m_rowTraceDraws;
    }

    // Duration of the automatic scroll; tests set it short.
    void setAutoScrollDuration(int ms)
    {
        m_autoScrollMs = ms;
    }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class RowList;
    friend class RowList;

    struct TimelineBounds
    {
        double start;
        double end;
    };

    [[nodiscard]] std::optional<TimelineBounds> timeline() const;
    void syncSessionCacheScope();
    void invalidateChannelRows(int channel);
    void onControllerChanged();
    // Starts the reads of the rows a paint would read now, and paints the rows when they are in.
    void readRowsAgain();
    // Paints the rows read again once the last of their reads is in, unless some were painted.
    void settleRowsReadAgain();
    void onExternalSelectionChanged(const EcgTimeSelectionPtr& selection);
    void checkAutoScroll();
    void touchLru(const QString& key, EcgRowPoints points);
    void noteFailedRead(const QString& key);
    void clearFailedReads();
    // Keeps the shown points of at most kMaxCachedRows rows, those nearest the rows in view.
    void trimLastRowPoints();
    // The points a row shows now; starts its read when nobody has it yet.
    EcgRowPoints rowPoints(std::int64_t row, double rowStartTs);
    QCoro::Task<> readRow(QString key, int channel, int generation, int width, std::int64_t row, double rowStartTs);
    void syncScrollRange();
    // Paints the rows that reach into `exposed`; the others keep what the viewport shows.
    void paintRows(QPainter& painter, const QRect& viewportRect, std::int64_t scrollY, const QRect& exposed);
    // Asks for a paint of the row where it is on screen; false when it is not.
    bool updateRow(std::int64_t row);
    // Repaints the area in the next frame: at once when the rows were last painted a frame ago or
    // more, else with whatever else is due when that frame comes.
    void paintRowsWithinAFrame(const QRect& area);
    // The rows on screen that show the selection's marks; false when none does.
    bool updateRowsMarkedBy(const EcgTimeSelectionPtr& selection);
    // Shows another selection; true when a paint of the rows it moves is asked for.
    bool showSelection(const EcgTimeSelectionPtr& selection);
    // Copies the row's ground and trace, where `shown` of it is on screen, from its picture (drawn
    // once per set of points and part shown, when `exposed` asks for most of the row a second
    // time); false when the row must be drawn directly.
    bool paintCachedRowTrace(QPainter& painter,
                             std::int64_t row,
                             const QRectF& rect,
                             const QRectF& shown,
                             const QRect& exposed,
                             const QColor& ground,
                             const EcgRowPainterInputs& in);
    // The row's ground, mid line and trace (exact between fromX and toX); a `whole` row, all of it
    // on screen, takes its ground and mid line from the picture of the rows without a trace.
    void paintRowWithTrace(QPainter& painter,
                           std::int64_t row,
                           const QRectF& rect,
                           bool whole,
                           const QColor& ground,
                           const EcgRowPainterInputs& in,
                           double fromX = -std::numeric_limits<double>::infinity(),
                           double toX = std::numeric_limits<double>::infinity());
    // Copies a whole row without a trace from the picture shared by all such rows of its ground.
    void paintTracelessRow(QPainter& painter, std::int64_t row, const QRectF& rect, const QColor& ground);

    QPointer<ReplayCacheController> m_controller;
    int m_channel;
    int m_spp;
    EcgTimeSelectionNotifier& m_selection;
    std::function<void(const EcgTimeSelectionPtr&)> m_onSelectionChanged;
    CtrlWheelSelectionRegion* m_region;
    RowList* m_list;
    QVariantAnimation* m_scrollAnimation;
    QRegion m_rowsDue;

    QHash<QString, EcgRowPoints> m_rowCache;
    std::deque<QString> m_rowOrder; // storing order, oldest first
    QHash<QString, bool> m_pendingRows;
    std::map<int, int> m_channelGenerations;
    // What each row showed last: a row read again under a new key keeps it until the read delivers.
    std::map<std::int64_t, EcgRowPoints> m_lastRowPoints;
    std::int64_t m_centreRow = 0; // the middle row of the last paint

    struct FailedRead
    {
        int failures = 0;
        std::chrono::microseconds retryAt{0}; // monotonic clock
    };

    // Rows whose read failed, by key, oldest first; as many as the row cache holds.
    std::map<QString, FailedRead> m_failedReads;
    std::deque<QString> m_failedOrder;
    EcgTimeSelectionPtr m_currentSelection;
    QString m_cacheSessionId;
    bool m_autoScrolling = false;
    bool m_autoScrollCheckDue = false;
    std::int64_t m_lastAutoScrollRow = -1;
    QString m_perfLoggedSessionId;
    bool m_channelCacheReady = false;
    // Rows are being read again (their channel's file finished): painted when the reads are in.
    bool m_repaintWhenReadAgain = false;
    bool m_rowsRepaintedSinceReadAgain = false;
    // The timeline the rows were last asked to show, to tell a notification that moves it.
    std::optional<double> m_shownTimelineStart;
    std::optional<double> m_shownTimelineEnd;
    int m_autoScrollMs = 180;

    // The pictures of the rows on screen, each with the points it shows.
    struct RowLayer
    {
        EcgRowPoints points;
        bool traceClearOfEdges = false;
        bool drawnOnce = false; // these points were painted without the picture
        bool pictured = false;  // these points have their picture
        CachedLayer layer;
    };

    std::map<std::int64_t, RowLayer> m_rowLayers;
    int m_rowPictureRenders = 0;
    // The ground and mid line of every whole row without a trace, by ground (even rows, odd rows):
    // the rows waiting for their reads, on the first paints of a build, are many and all alike.
    std::array<CachedLayer, 2> m_tracelessLayers;
    int m_tracelessPictureRenders = 0;
    int m_rowTraceDraws = 0;
    Subscription m_selectionSubscription;
    QMetaObject::Connection m_controllerConnection;
};

// One row's drawing: the mid line, the trace, the selection window, its centre and the pinned
// cursor. Points are (sample index from the row start, value) pairs.
struct EcgRowPainterInputs
{
    EcgRowPoints points;
    double rowStartTs = 0;
    double rowSeconds = 90;
    double rowDurationSec = 0;
    int samplesPerRow = 45'000;
    EcgTimeSelectionPtr selection;
};

void paintEcgRow(QPainter& painter, const QRectF& rowRect, const EcgRowPainterInputs& inputs);
// The row's two layers: the mid line and the trace, which change only with the points, and the
// selection marks over them.
// Only the trace between fromX and toX (logical pixels from the row's left edge) is drawn exactly;
// a caller that shows nothing of the row beyond them may leave the rest out.
void paintEcgRowTrace(QPainter& painter,
                      const QRectF& rowRect,
                      const EcgRowPainterInputs& inputs,
                      double fromX = -std::numeric_limits<double>::infinity(),
                      double toX = std::numeric_limits<double>::infinity());
// The trace alone, without the mid line under it.
void paintEcgRowTraceLine(QPainter& painter,
                          const QRectF& rowRect,
                          const EcgRowPainterInputs& inputs,
                          double fromX = -std::numeric_limits<double>::infinity(),
                          double toX = std::numeric_limits<double>::infinity());
void paintEcgRowMarks(QPainter& painter, const QRectF& rowRect, const EcgRowPainterInputs& inputs);
// Strokes an ECG trace through `count` points: `width` logical pixels wide, round capped and
// joined, antialiased, and cheap at every screen scale.
void strokeEcgTrace(QPainter& painter, const QPointF* points, int count, const QColor& colour, double width);
// Strokes what `draw` draws with `pen` (a thin, solid and opaque pen), as that pen would and cheap at
// every screen scale: `draw` may be called several times.
void strokeThinLines(QPainter& painter, const QPen& pen, const std::function<void()>& draw);

} // namespace qv
