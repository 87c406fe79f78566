/*
 * Coroutines turn a session's AFE files into one file per channel, channel 0 first and 1 to 7 in a
 * second pass, and load the R-peak list onto the session's time scale. Channel data goes to
 * temporary files that replace the final ones once written, and a channel is marked ready only
 * when its length matches the one expected from the AFE files. The epoch number ties each run to a
 * session: after a suspension the coroutines check that the controller still exists and the epoch
 * is current before touching its fields. Ready flags, building flag and progress are shared by
 * both passes.
 */
#include "ecg_review_controller_parts.h"

// The channel files of a session and its R-peaks, made after the AFE caches.

namespace qv {

// The progress callback may already have driven the value up to 1 while channel 0 was made. It
// goes back to 0.125, one channel of eight, which is also where the pass for the other seven
// starts.
void EcgReviewController::markPreviewChannelReady()
{
    m_channelCacheReady[0] = true;
    m_channelProgress = 0.125;
}

// Entry 0 is set too, although the caller builds only channels 1 to 7, so channel 0 has to be in
// place before that pass ends.
void EcgReviewController::markAllChannelCachesReady()
{
    m_channelCacheReady.fill(true);
    m_channelBuilding = false;
    m_channelProgress = 1;
}

void EcgReviewController::updateBackgroundChannelCacheProgress(double fraction)
{
    const double f = clamp01(fraction);
    m_channelProgress = std::clamp((1 + 7 * f) / 8, 0.125, 1.0);
    m_channelBuilding = f < 1;
}

// The returned test is true once the epoch has moved on. It captures m_epochCopy and the number
// rather than this, so file work can call it without going through the controller.
std::function<bool()> EcgReviewController::cancelTestFor(std::int64_t epoch) const
{
    return [copy = m_epochCopy, epoch] { return copy->load() != epoch; };
}

// Channel 0 by joining the per-file AFE8_CH0 fragments. Arguments are taken by value because a
// coroutine outlives the caller's full expression once it suspends, and references could dangle.
QCoro::Task<bool> EcgReviewController::mergePreviewChannelCacheFragments(QString folder,
                                                                         std::int64_t epoch,
                                                                         std::vector<LocalSessionFileInfo> rawFiles,
                                                                         QString sid)
{
    co_return co_await buildPreviewChannel(std::move(folder), epoch, std::move(rawFiles), std::move(sid), true);
}

// The same result without fragments: channel 0 is split out of the AFE files again.
QCoro::Task<bool> EcgReviewController::buildPreviewChannelCacheFromAfeFiles(QString folder,
                                                                            std::int64_t epoch,
                                                                            std::vector<LocalSessionFileInfo> rawFiles,
                                                                            QString sid)
{
    co_return co_await buildPreviewChannel(std::move(folder), epoch, std::move(rawFiles), std::move(sid), false);
}

QCoro::Task<bool> EcgReviewController::buildPreviewChannel(
    QString folder, std::int64_t epoch, std::vector<LocalSessionFileInfo> rawFiles, QString sid, bool fromFragments)
{
    if (!isCurrent(epoch)) {
        co_return false;
    }
    // QPointer turns null when the controller is destroyed during a co_await. In the later checks
    // !self has to stand first, since isCurrent reads a member and must not run on a dead object.
    const QPointer<EcgReviewController> self(this);
    const QString stage = fromFragments ? QStringLiteral("preview-channel-cache-total")
                                        : QStringLiteral("preview-channel-cache-rebuild-total");
    QElapsedTimer timer;
    timer.start();
    // Sample order in the channel file follows the order of these lists, so files are sorted by
    // index first. Both path lists are filled in one loop and stay in step, entry for entry.
    const std::vector<LocalSessionFileInfo> files = review_detail::sortedByIndex(std::move(rawFiles));
    QStringList afePaths;
    QStringList fragmentPaths;
    for (const auto& f : files) {
        afePaths.push_back(review_detail::fileIn(folder, review_detail::afeNameOf(f.fileIndex)));
        fragmentPaths.push_back(review_detail::fileIn(folder, QStringLiteral("AFE8_CH0_%1.bin").arg(f.fileIndex)));
    }
    // Leaves before the building flag is raised, so an empty session needs no clean-up of state.
    if (files.empty()) {
        co_return false;
    }
    const QString temporary = review_detail::fileIn(folder, QStringLiteral("AFE8_CH0.bin.tmp"));
    const QString final = review_detail::fileIn(folder, review_detail::channelNameOf(0));
    m_channelBuilding = true;
    updateBackgroundChannelCacheProgress(0);
    notify();
    bool ok = false;
    bool stale = false;
    std::optional<QString> failure;
    // Holds self and epoch instead of this, as it may be called after the session changed. A total
    // of zero counts as 0 rather than dividing; 30 of 120 gives 0.25, shown as (1 + 1.75) / 8 =
    // 0.34375.
    const auto progress = [self, epoch](std::int64_t done, std::int64_t total) {
        if (!self || !self->isCurrent(epoch)) {
            return;
        }
        self->updateBackgroundChannelCacheProgress(
            total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0) : 0.0);
        self->notify();
    };
    try {
        const std::int64_t expected = co_await review_detail::expectedChannelBytesOf(afePaths);
        if (!self || !isCurrent(epoch)) {
            throw review_detail::StaleBuild{};
        }
        // A stale run leaves its temporary file behind, so it is removed before new data is
        // written under the same name.
        co_await review_detail::deleteFile(temporary);
        if (!self || !isCurrent(epoch)) {
            throw review_detail::StaleBuild{};
        }
        if (fromFragments) {
            co_await EcgReviewFileOps::mergeChannelCacheFragments(
                afePaths, fragmentPaths, cancelTestFor(epoch), progress, temporary);
        } else {
            const std::vector<int> channelZero{0};
            const QStringList outputs{temporary};
            co_await EcgReviewFileOps::buildChannelCachesFromAfeFiles(
                afePaths, channelZero, cancelTestFor(epoch), progress, outputs);
        }
        // This check stands before the swap so that a run for a replaced session does not put its
        // output in the final place.
        if (!self || !isCurrent(epoch)) {
            throw review_detail::StaleBuild{};
        }
        const std::int64_t length = co_await review_detail::replaceWithTemporary(temporary, final);
        if (!self || !isCurrent(epoch)) {
            throw review_detail::StaleBuild{};
        }
        // Only a file with every sample counts: an AFE cache that vanished during the split leaves a
        // short file that would otherwise pass as the whole channel.
        ok = expected > 0 && length == expected;
        if (ok) {
            markPreviewChannelReady();
            // Fragments go only after the length check passed, so a failed merge still has its
            // inputs. A fragment that can't be deleted does not turn the result into a failure.
            if (fromFragments) {
                for (const QString& fragment : fragmentPaths) {
                    co_await ignoreFailure(review_detail::deleteFile(fragment));
                }
                if (!self || !isCurrent(epoch)) {
                    throw review_detail::StaleBuild{};
                }
            }
        }
        logReplayPerf(epoch,
                      timer.elapsed(),
                      epoch,
                      {{QStringLiteral("result"), ok ? QStringLiteral("success") : QStringLiteral("missing")}},
                      sid,
                      stage);
        notify();
    } catch (const review_detail::StaleBuild&) {
        // C++ allows no co_await inside a catch block, so the handlers only record what happened
        // and the asynchronous clean-up follows after them.
        stale = true;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (stale || !self || !isCurrent(epoch)) {
        co_return false; // the temporary file is left to the next build, which deletes it first
    }
    if (failure) {
        ok = false;
        logReplayPerf(epoch, timer.elapsed(), epoch, {{QStringLiteral("error"), *failure}}, sid, stage);
    }
    co_await ignoreFailure(review_detail::deleteFile(temporary));
    if (!self || !isCurrent(epoch)) {
        co_return false;
    }
    // Without channel 0 this build is over and the flag must drop. After a success it is left as
    // it stands, for the pass over the remaining channels to take up.
    if (!m_channelCacheReady[0]) {
        m_channelBuilding = false;
    }
    notify();
    co_return ok;
}

QCoro::Task<> EcgReviewController::buildRemainingChannelCachesFromAfeFiles(QString folder,
                                                                           std::int64_t epoch,
                                                                           std::vector<LocalSessionFileInfo> rawFiles,
                                                                           QString sid)
{
    if (!isCurrent(epoch)) {
        co_return;
    }
    const QPointer<EcgReviewController> self(this);
    QElapsedTimer timer;
    timer.start();
    const std::vector<LocalSessionFileInfo> files = review_detail::sortedByIndex(std::move(rawFiles));
    QStringList afePaths;
    for (const auto& f : files) {
        afePaths.push_back(review_detail::fileIn(folder, review_detail::afeNameOf(f.fileIndex)));
    }
    std::vector<int> channels;
    QStringList temporaries;
    QStringList finals;
    // Channel 0 is left out because buildPreviewChannel makes it. The three lists share one
    // position: k = 0 is channel 1 and k = 6 is channel 7.
    for (int c = 1; c < 8; ++c) {
        channels.push_back(c);
        temporaries.push_back(review_detail::fileIn(folder, review_detail::channelNameOf(c) + QStringLiteral(".tmp")));
        finals.push_back(review_detail::fileIn(folder, review_detail::channelNameOf(c)));
    }
    m_channelBuilding = true;
    updateBackgroundChannelCacheProgress(0);
    notify();
    const auto progress = [self, epoch](std::int64_t done, std::int64_t total) {
        if (!self || !self->isCurrent(epoch)) {
            return;
        }
        self->updateBackgroundChannelCacheProgress(
            total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0) : 0.0);
        self->notify();
    };
    std::optional<QString> failure;
    try {
        // One length serves all seven channels, since each file gets the same number of samples
        // from the AFE files.
        const std::int64_t expected = co_await review_detail::expectedChannelBytesOf(afePaths);
        if (!self || !isCurrent(epoch)) {
            throw review_detail::StaleBuild{};
        }
        co_await review_detail::deleteFiles(temporaries, true);
        if (!self || !isCurrent(epoch)) {
            throw review_detail::StaleBuild{};
        }
        co_await EcgReviewFileOps::buildChannelCachesFromAfeFiles(
            afePaths, channels, cancelTestFor(epoch), progress, temporaries);
        if (!self || !isCurrent(epoch)) {
            throw review_detail::StaleBuild{};
        }
        // Files are swapped in and checked one at a time. If channel 3 turns out short, 1 and 2
        // stay ready, 3 is deleted, and 4 to 7 are not swapped in.
        for (std::size_t k = 0; k < channels.size(); ++k) {
            const std::int64_t length = co_await review_detail::replaceWithTemporary(
                temporaries[static_cast<qsizetype>(k)], finals[static_cast<qsizetype>(k)]);
            if (!self || !isCurrent(epoch)) {
                throw review_detail::StaleBuild{};
            }
            if (expected <= 0 || length != expected) {
                // A short channel file would read as complete later: it goes, and the channel stays
                // unavailable until the session is opened again.
                co_await ignoreFailure(review_detail::deleteFile(finals[static_cast<qsizetype>(k)]));
                throw StateError(QStringLiteral("channel cache incomplete: %1=%2 expected=%3")
                                     .arg(review_detail::channelNameOf(channels[k]))
                                     .arg(length)
                                     .arg(expected));
            }
            // The flag is indexed by channel number, not by k: k = 2 sets entry 3.
            m_channelCacheReady[static_cast<std::size_t>(channels[k])] = true;
        }
        markAllChannelCachesReady();
        notify();
        logReplayPerf(epoch,
                      timer.elapsed(),
                      epoch,
                      {{QStringLiteral("channelCount"), 7}, {QStringLiteral("result"), QStringLiteral("success")}},
                      sid,
                      QStringLiteral("channel-cache-total"));
    } catch (const review_detail::StaleBuild&) {
        // a newer session owns the controller now
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // A stale run skips this, because the building flag and progress then belong to the newer
    // session.
    if (failure && self && isCurrent(epoch)) {
        m_channelBuilding = false;
        notify();
        logReplayPerf(epoch,
                      timer.elapsed(),
                      epoch,
                      {{QStringLiteral("channelCount"), 7}, {QStringLiteral("error"), *failure}},
                      sid,
                      QStringLiteral("channel-cache-total"));
    }
    // After a failure part-way, the temporaries of channels not yet swapped are still on disk.
    // Failing to delete them is ignored.
    co_await ignoreFailure(review_detail::deleteFiles(temporaries, false));
    if (self && isCurrent(epoch)) {
        notify();
    }
}

QCoro::Task<> EcgReviewController::loadRPeaks(std::int64_t epoch)
{
    if (!isCurrent(epoch) || !m_sessionDir) {
        co_return;
    }
    const QPointer<EcgReviewController> self(this);
    // Folder and sid are copied before the first suspension, as the fields may describe another
    // session afterwards.
    const QString folder = *m_sessionDir;
    const QString sid = trimmedSid();
    QElapsedTimer timer;
    timer.start();
    std::optional<QString> failure;
    try {
        // These lengths serve only the log. They are read before the cache is loaded or built, so
        // cacheExists tells whether it was there beforehand; a negative length counts as missing.
        auto probe = [folder] {
            return std::array<std::int64_t, 2>{
                review_detail::fileLength(review_detail::fileIn(folder, QStringLiteral("poslist.bin"))),
                review_detail::fileLength(RPeakCache::cachePathOfSessionDir(folder))};
        };
        const std::array<std::int64_t, 2> lengths = co_await review_detail::runFileWork(std::move(probe));
        // A task of an old session ends with its closing line and leaves the fields alone.
        const auto endStale = [&] {
            logReplayPerf(epoch,
                          timer.elapsed(),
                          epoch,
                          {{QStringLiteral("posExists"), lengths[0] >= 0},
                           {QStringLiteral("posLen"), int64Variant(lengths[0])},
                           {QStringLiteral("cacheExists"), lengths[1] >= 0},
                           {QStringLiteral("cacheLen"), int64Variant(lengths[1])},
                           {QStringLiteral("stale"), true}},
                          sid,
                          QStringLiteral("load-rpeaks"));
        };
        // A destroyed controller ends the task silently, since even the closing log line is a call
        // on it.
        if (!self) {
            co_return;
        }
        if (!isCurrent(epoch)) {
            endStale();
            co_return;
        }
        const std::vector<double> peaks = co_await EcgReviewFileOps::loadOrBuildRPeakCache(folder);
        if (!self) {
            co_return;
        }
        if (!isCurrent(epoch)) {
            endStale();
            co_return;
        }
        const std::optional<double> effective = effectiveTimelineStart();
        const double startTime = m_session && m_session->startTime ? static_cast<double>(*m_session->startTime) : 0.0;
        const double base = effective ? *effective : (startTime > 0 ? startTime : 0.0);
        const double last = peaks.empty() ? 0.0 : peaks.back();
        // Peaks and timeline may use different scales, absolute or counted from the start, with
        // 1e8 as the dividing line. With start 1700000000, base 0 and last peak 1700000060, the
        // shift is 1700000000 and the peak becomes 60. With the scales the other way round the
        // start is added. On equal scales nothing moves. The last peak decides for the whole list.
        double shift = 0;
        if (startTime > 0) {
            if (std::abs(base) < 1e8 && std::abs(last) > 1e8) {
                shift = startTime;
            } else if (std::abs(base) > 1e8 && std::abs(last) < 1e8) {
                shift = -startTime;
            }
        }
        std::vector<double> cleaned;
        cleaned.reserve(peaks.size());
        for (const double v : peaks) {
            // NaN must not reach std::sort, whose ordering it would break.
            if (!std::isfinite(v)) {
                continue;
            }
            const double moved = v - shift;
            // Peaks closer than 1 to zero after the shift are dropped: 0.4 goes, 1 stays, and -5
            // stays too.
            if (!std::isfinite(moved) || std::abs(moved) < 1) {
                continue;
            }
            cleaned.push_back(moved);
        }
        std::sort(cleaned.begin(), cleaned.end());
        // Counted before the move, after which the vector's content can't be relied on.
        const auto cleanedCount = static_cast<std::int64_t>(cleaned.size());
        m_rPeaks = std::move(cleaned);
        logReplayPerf(epoch,
                      timer.elapsed(),
                      epoch,
                      {{QStringLiteral("posExists"), lengths[0] >= 0},
                       {QStringLiteral("posLen"), int64Variant(lengths[0])},
                       {QStringLiteral("cacheExists"), lengths[1] >= 0},
                       {QStringLiteral("cacheLen"), int64Variant(lengths[1])},
                       {QStringLiteral("rawPeaks"), int64Variant(static_cast<std::int64_t>(peaks.size()))},
                       {QStringLiteral("cleanedPeaks"), int64Variant(cleanedCount)}},
                      sid,
                      QStringLiteral("load-rpeaks"));
        notify();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // After an exception from loading, m_rPeaks keeps its earlier content. Only self is checked,
    // so a failure is logged for an old session as well.
    if (failure && self) {
        logReplayPerf(
            epoch, timer.elapsed(), epoch, {{QStringLiteral("error"), *failure}}, sid, QStringLiteral("load-rpeaks"));
    }
}

} // namespace qv
