#include "ecg_selection_detail_view.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "toolkit/detach.h"

#include <QTimer>

#include <algorithm>
#include <exception>

// The detail view's loads: which window a selection needs, when it is read, and which result is
// taken. At most one load is in flight; a newer immediate load supersedes it by generation.

namespace qv {

namespace {

QCoro::Task<EcgScoreFrames> readSharedScoreFrames(EcgSelectionDetailView::ScoreFramesReader reader, QString folder)
{
    QCoro::Task<std::vector<ReplayScoreFrame>> read = reader(std::move(folder));
    std::vector<ReplayScoreFrame> frames = co_await std::move(read);
    co_return std::make_shared<const std::vector<ReplayScoreFrame>>(std::move(frames));
}

// The eight channels of a window, read together, then the session's score frames.
QCoro::Task<std::shared_ptr<const EcgDetailData>>
load8ch(QPointer<ReplayCacheController> controller, EcgDetailWindow window, Completion<EcgScoreFrames> scoreFrames)
{
    auto data = std::make_shared<EcgDetailData>();
    data->dataStartTs = window.start;
    data->dataEndTs = window.end;
    data->sampleRate = 500;
    const double duration = std::clamp(window.end - window.start, 0.0, 3600.0);
    if (!(duration > 0) || !controller) {
        data->dataEndTs = window.start;
        data->samples8ch = std::make_shared<const std::vector<std::vector<float>>>(8);
        data->scoreFrames = std::make_shared<const std::vector<ReplayScoreFrame>>();
        co_return data;
    }
    std::vector<QCoro::Task<std::vector<float>>> reads;
    reads.reserve(8);
    for (int channel = 0; channel < 8; ++channel) {
        reads.push_back(controller->readChannelSamplesAt(channel, window.start, duration));
    }
    // Every read is awaited, also after one failed, so none outlives the load that started it.
    std::vector<std::vector<float>> samples(8);
    std::exception_ptr failure;
    for (std::size_t channel = 0; channel < reads.size(); ++channel) {
        try {
            samples[channel] = co_await std::move(reads[channel]);
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    data->samples8ch = std::make_shared<const std::vector<std::vector<float>>>(std::move(samples));
    data->scoreFrames = co_await scoreFrames.wait();
    co_return data;
}

// A load that read what is shown already: the same window, the same samples of every channel and
// the same score frames (one read per session folder, so the same list).
bool detailDataUnchanged(const EcgDetailData& shown, const EcgDetailData& read)
{
    if (shown.dataStartTs != read.dataStartTs || shown.dataEndTs != read.dataEndTs
        || shown.sampleRate != read.sampleRate || shown.scoreFrames != read.scoreFrames) {
        return false;
    }
    if (shown.samples8ch == read.samples8ch) {
        return true;
    }
    // Compared value by value: a NaN never equals itself, so a channel holding one counts as changed.
    return shown.samples8ch != nullptr && read.samples8ch != nullptr && *shown.samples8ch == *read.samples8ch;
}

} // namespace

bool EcgSelectionDetailView::isLoadTimerActive() const
{
    return m_detailLoadTimer->isActive();
}

void EcgSelectionDetailView::setLoadThrottle(std::chrono::milliseconds throttle)
{
    m_detailLoadTimer->setInterval(throttle);
}

void EcgSelectionDetailView::setScoreFramesReader(ScoreFramesReader reader)
{
    m_scoreFramesReader = std::move(reader);
    m_scoreFramesPath.reset();
    m_scoreFramesFuture.reset();
}

void EcgSelectionDetailView::scheduleDetailLoad(const EcgTimeSelectionPtr& selection, bool immediate, bool force)
{
    if (!selection) {
        clearDetailDataCache();
        return;
    }
    const std::optional<double> t0 = timelineStart();
    const std::optional<double> t1 = timelineEnd();
    if (!force && m_detailData && ecg_detail::detailDataCoversSelection(*m_detailData, *selection)
        && !ecg_detail::selectionNearDetailDataEdge(*m_detailData, *selection, t0, t1)) {
        cancelPendingDetailLoad();
        return;
    }
    const std::optional<EcgDetailWindow> window = ecg_detail::detailWindowFor(*selection, t0, t1);
    if (!window) {
        return; // whatever is shown stays
    }
    const QString key = ecg_detail::detailKeyOf(m_controller ? m_controller->sessionDirPath() : std::nullopt,
                                                m_controller ? m_controller->sampleRate() : 500,
                                                *window);
    if (key == m_loadedDetailKey || key == m_loadingDetailKey) {
        return;
    }
    if (immediate) {
        m_detailLoadTimer->stop();
        startDetailLoad(*window, key);
        return;
    }
    if (!m_loadingDetailKey.isEmpty()) {
        return; // the load in flight schedules again when it lands
    }
    // A running timer is left alone: restarting it on every drag step would never let it fire.
    if (!m_detailLoadTimer->isActive()) {
        m_detailLoadTimer->start();
    }
}

void EcgSelectionDetailView::onLoadTimer()
{
    if (m_selection.value()) {
        scheduleDetailLoad(m_selection.value(), true);
    }
}

void EcgSelectionDetailView::startDetailLoad(EcgDetailWindow window, QString key)
{
    if (key == m_loadedDetailKey || key == m_loadingDetailKey) {
        return;
    }
    const std::uint64_t generation = ++m_detailLoadGeneration;
    m_loadingDetailKey = key;
    detach(runDetailLoad(window, std::move(key), generation));
}

QCoro::Task<> EcgSelectionDetailView::runDetailLoad(EcgDetailWindow window, QString key, std::uint64_t generation)
{
    const QPointer<EcgSelectionDetailView> self(this);
    std::shared_ptr<const EcgDetailData> result;
    bool failed = false;
    try {
        Completion<EcgScoreFrames> scoreFrames;
        if (window.end - window.start > 0) {
            scoreFrames = loadScoreFrames();
        } else {
            scoreFrames.complete(std::make_shared<const std::vector<ReplayScoreFrame>>());
        }
        QCoro::Task<std::shared_ptr<const EcgDetailData>> load = load8ch(m_controller, window, scoreFrames);
        result = co_await std::move(load);
    } catch (...) {
        failed = true; // silent: the data shown stays, and the next scheduling may try again
    }
    if (!self || generation != m_detailLoadGeneration || key != m_loadingDetailKey) {
        co_return; // gone, or a newer load, a cancel or a clear owns the view now
    }
    m_loadingDetailKey.clear();
    if (failed) {
        rebuild();
        co_return;
    }
    // The channel files finishing their build reload the window; where that read nothing new, the
    // data shown stays, and with it the frame on screen: nothing is worked out or painted again.
    if (!m_detailData || !result || !detailDataUnchanged(*m_detailData, *result)) {
        m_detailData = std::move(result);
    }
    m_loadedDetailKey = key;
    rebuild();
    // A selection that moved while this load ran is served next.
    if (m_selection.value()) {
        scheduleDetailLoad(m_selection.value(), false);
    }
}

Completion<EcgScoreFrames> EcgSelectionDetailView::loadScoreFrames()
{
    const QString path = m_controller && m_controller->sessionDirPath() ? *m_controller->sessionDirPath() : QString();
    if (path.isEmpty()) {
        Completion<EcgScoreFrames> none;
        none.complete(std::make_shared<const std::vector<ReplayScoreFrame>>());
        return none;
    }
    // One read per session folder, shared by every load: a task can be awaited once, a completion
    // by any number of loads.
    if (m_scoreFramesFuture && m_scoreFramesPath == path) {
        return *m_scoreFramesFuture;
    }
    Completion<EcgScoreFrames> read;
    m_scoreFramesPath = path;
    m_scoreFramesFuture = read;
    detach(settleWith(read, readSharedScoreFrames(m_scoreFramesReader, path)));
    return read;
}

void EcgSelectionDetailView::cancelPendingDetailLoad()
{
    m_detailLoadTimer->stop();
    if (!m_loadingDetailKey.isEmpty()) {
        m_loadingDetailKey.clear();
        ++m_detailLoadGeneration;
    }
}

void EcgSelectionDetailView::clearDetailDataCache()
{
    m_detailLoadTimer->stop();
    m_detailData.reset();
    m_loadedDetailKey.clear();
    m_loadingDetailKey.clear();
    ++m_detailLoadGeneration;
    m_reloadAfterDrag = false;
}

void EcgSelectionDetailView::reloadCurrentSelectionDetail(const EcgTimeSelectionPtr& selection)
{
    m_detailLoadTimer->stop();
    m_loadedDetailKey.clear();
    m_loadingDetailKey.clear();
    ++m_detailLoadGeneration;
    scheduleDetailLoad(selection, true, true);
}

} // namespace qv
