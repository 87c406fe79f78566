// The tiled rows' reads: each row's points read on demand and kept, reads that fail retried after
// a wait, and the rows read again when their channel's file finishes.

#include "common/utils/user_error_text.h"
#include "ecg_channel_view.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "pages/report/report_main/widgets/util/replay_perf_log.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace qv {

namespace {

// Whether a row's points draw a trace at all (a line needs two of them).
bool readRowHasTrace(const EcgRowPoints& points)
{
    return points && points->size() >= 4;
}

} // namespace

bool EcgTiledChannelView::isPending(const QString& key) const
{
    return m_pendingRows.contains(key);
}

std::vector<QString> EcgTiledChannelView::cachedRowKeys() const
{
    return {m_rowOrder.begin(), m_rowOrder.end()};
}

void EcgTiledChannelView::invalidateChannelRows(int channel)
{
    ++m_channelGenerations[channel];
    const QString marker = QStringLiteral("|ch=%1|").arg(channel);
    for (auto it = m_rowOrder.begin(); it != m_rowOrder.end();) {
        if (it->contains(marker)) {
            m_rowCache.remove(*it);
            it = m_rowOrder.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_pendingRows.begin(); it != m_pendingRows.end();) {
        it = it.key().contains(marker) ? m_pendingRows.erase(it) : std::next(it);
    }
    clearFailedReads();
}

bool EcgTiledChannelView::rowReadFailed(std::int64_t row) const
{
    return !m_failedReads.empty() && m_failedReads.find(rowKey(row)) != m_failedReads.end();
}

void EcgTiledChannelView::noteFailedRead(const QString& key)
{
    auto [entry, added] = m_failedReads.try_emplace(key);
    if (added) {
        m_failedOrder.push_back(key);
    }
    FailedRead& failed = entry->second;
    failed.failures = std::min(failed.failures + 1, 16);
    const std::chrono::milliseconds wait =
        std::min<std::chrono::milliseconds>(kFirstRetryWait * (1 << (failed.failures - 1)), kLongestRetryWait);
    failed.retryAt = clock().monotonic() + wait;
    while (m_failedOrder.size() > static_cast<std::size_t>(kMaxCachedRows)) {
        m_failedReads.erase(m_failedOrder.front());
        m_failedOrder.pop_front();
    }
    // Nothing else may repaint the row meanwhile: its retry asks for a paint of its own.
    QTimer::singleShot(wait, this, [self = QPointer<EcgTiledChannelView>(this)] {
        if (self) {
            self->rowList()->viewport()->update();
        }
    });
}

void EcgTiledChannelView::clearFailedReads()
{
    m_failedReads.clear();
    m_failedOrder.clear();
}

void EcgTiledChannelView::trimLastRowPoints()
{
    while (m_lastRowPoints.size() > static_cast<std::size_t>(kMaxCachedRows)) {
        const std::int64_t first = m_lastRowPoints.begin()->first;
        const std::int64_t last = m_lastRowPoints.rbegin()->first;
        if (m_centreRow - first >= last - m_centreRow) {
            m_lastRowPoints.erase(m_lastRowPoints.begin());
        } else {
            m_lastRowPoints.erase(std::prev(m_lastRowPoints.end()));
        }
    }
}

void EcgTiledChannelView::readRowsAgain()
{
    QWidget* viewport = rowList()->viewport();
    const std::optional<TimelineBounds> bounds = timeline();
    if (!bounds || !viewport->isVisible()) {
        m_repaintWhenReadAgain = false;
        paintRowsWithinAFrame(viewport->rect()); // its next paint reads them
        return;
    }
    // The rows show what they showed until their new reads land, and most come back as they were
    // or all change at once (the channel's file written meanwhile): the rows are painted when the
    // reads are in, together with those that changed, instead of once more before.
    m_rowsRepaintedSinceReadAgain = false;
    const std::int64_t scrollY = rowList()->verticalScrollBar()->value();
    const std::int64_t height = viewport->height();
    const std::int64_t rows = rowCount();
    // The rows a paint would read, in its order.
    const std::int64_t firstBuilt = std::max<std::int64_t>(0, (scrollY - kPrefetchPx) / kRowHeight);
    const std::int64_t lastBuilt = std::min<std::int64_t>(rows - 1, (scrollY + height + kPrefetchPx) / kRowHeight);
    // Reads that land at once, while the others are still being started, are not the last.
    for (std::int64_t row = firstBuilt; row <= lastBuilt; ++row) {
        (void)rowPoints(row, bounds->start + kRowSeconds * static_cast<double>(row));
    }
    m_repaintWhenReadAgain = true;
    trimLastRowPoints();
    settleRowsReadAgain();
}

void EcgTiledChannelView::settleRowsReadAgain()
{
    if (!m_repaintWhenReadAgain) {
        return;
    }
    const QString marker = QStringLiteral("|ch=%1|").arg(m_channel);
    for (auto it = m_pendingRows.cbegin(); it != m_pendingRows.cend(); ++it) {
        if (it.key().contains(marker)) {
            return; // not all in yet
        }
    }
    m_repaintWhenReadAgain = false;
    // Rows that came back changed were painted; when none did, the rows are painted once, as
    // they are now.
    if (!m_rowsRepaintedSinceReadAgain) {
        paintRowsWithinAFrame(rowList()->viewport()->rect());
    }
}

void EcgTiledChannelView::touchLru(const QString& key, EcgRowPoints points)
{
    // A hit never reorders: the oldest stored row goes first, however often it was shown.
    const auto existing = std::find(m_rowOrder.begin(), m_rowOrder.end(), key);
    if (existing != m_rowOrder.end()) {
        m_rowOrder.erase(existing);
    }
    m_rowOrder.push_back(key);
    m_rowCache.insert(key, std::move(points));
    while (m_rowOrder.size() > static_cast<std::size_t>(kMaxCachedRows)) {
        m_rowCache.remove(m_rowOrder.front());
        m_rowOrder.pop_front();
    }
}

EcgRowPoints EcgTiledChannelView::rowPoints(std::int64_t row, double rowStartTs)
{
    syncSessionCacheScope();
    const QString key = rowKey(row);
    if (const auto cached = m_rowCache.constFind(key); cached != m_rowCache.constEnd()) {
        m_lastRowPoints[row] = *cached;
        return *cached;
    }
    const auto failed = m_failedReads.find(key);
    // A read that keeps failing is not started again by the repaint its own failure caused.
    const bool waiting = failed != m_failedReads.end() && clock().monotonic() < failed->second.retryAt;
    if (!waiting && !m_pendingRows.contains(key)) {
        m_pendingRows.insert(key, true);
        const auto generation = m_channelGenerations.find(m_channel);
        detach(readRow(key,
                       m_channel,
                       generation == m_channelGenerations.end() ? 0 : generation->second,
                       readWidth(),
                       row,
                       rowStartTs));
    }
    const auto last = m_lastRowPoints.find(row);
    return last == m_lastRowPoints.end() ? nullptr : last->second;
}

QCoro::Task<>
EcgTiledChannelView::readRow(QString key, int channel, int generation, int width, std::int64_t row, double rowStartTs)
{
    const QPointer<EcgTiledChannelView> self(this);
    QElapsedTimer stopwatch;
    stopwatch.start();
    std::optional<std::vector<float>> points;
    QString failure;
    try {
        QCoro::Task<std::vector<float>> read = m_controller->readChannelPolylineByUnixTs(channel, width, rowStartTs);
        points = co_await std::move(read);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    if (!self) {
        co_return;
    }
    m_pendingRows.remove(key);
    bool failureCleared = false;
    if (!points) {
        // Stored nowhere: the row says it could not be read and is read again after a wait.
        writeUserErrorLog(QStringLiteral("ecg channel row read"), key + QStringLiteral(": ") + failure);
        noteFailedRead(key);
    } else if (const auto failed = m_failedReads.find(key); failed != m_failedReads.end()) {
        m_failedReads.erase(failed);
        std::erase(m_failedOrder, key);
        failureCleared = true;
    }
    auto shared = std::make_shared<const std::vector<float>>(points ? std::move(*points) : std::vector<float>{});
    const bool shownRow =
        channel == m_channel && key.startsWith(QStringLiteral("sid=") + m_cacheSessionId + QLatin1Char('|'));
    bool sameAsShown = false;
    if (shownRow) {
        // A row read again (its channel's file finished, its rows invalidated) mostly comes back
        // as it was: keeping the object it showed keeps its picture, so the row is not stroked again.
        const auto shown = m_lastRowPoints.find(row);
        const bool shownNothing = shown == m_lastRowPoints.end() || !readRowHasTrace(shown->second);
        if (points && shown != m_lastRowPoints.end() && shown->second && *shown->second == *shared) {
            shared = shown->second;
            sameAsShown = true;
        } else if (points && shownNothing && !readRowHasTrace(shared)) {
            // A row not written yet reads back without a trace, and looks as it did while it was
            // being read: its mid line on its ground.
            sameAsShown = true;
        }
        m_lastRowPoints[row] = shared;
        trimLastRowPoints();
    }
    const auto current = m_channelGenerations.find(channel);
    const int currentGeneration = current == m_channelGenerations.end() ? 0 : current->second;
    if (points && currentGeneration == generation) {
        touchLru(key, shared);
        if (!m_cacheSessionId.isEmpty() && m_cacheSessionId != m_perfLoggedSessionId) {
            m_perfLoggedSessionId = m_cacheSessionId;
            const ReplayLogExtras extras{
                {QStringLiteral("channel"), QVariant(channel)},
                {QStringLiteral("rowIndex"), QVariant(static_cast<qint64>(row))},
                {QStringLiteral("widthPx"), QVariant(width)},
                {QStringLiteral("pointCount"), QVariant(static_cast<qint64>(shared->size() / 2))},
            };
            writeReplayPerfLog(formatReplayPerfFsLine(clock().now().toLocal(),
                                                      stopwatch.elapsed(),
                                                      extras,
                                                      m_cacheSessionId.trimmed(),
                                                      QStringLiteral("ui-first-row-ready")));
        }
    }
    if (!sameAsShown || failureCleared) {
        m_rowsRepaintedSinceReadAgain = updateRow(row) || m_rowsRepaintedSinceReadAgain;
    }
    settleRowsReadAgain();
}

} // namespace qv
