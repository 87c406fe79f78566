/*
 * Runs one cache build in its own thread and gives its outcome to the caller as an awaitable
 * result. The build's state lives on the UI thread; the worker gets a copy of the request and a
 * port whose messages are queued to that thread. Progress goes straight to the caller's callback,
 * while a done message, an error, an uncaught exception or a silent exit starts one of two ending
 * coroutines. Both close the run to later messages and settle the result only after the worker has
 * been stopped and joined, so the caller does not resume while the worker still holds files.
 */
#include "afe8_build_worker.h"
#include "common/utils/list_util.h"
#include "ecg_review_file_ops.h"
#include "replay_perf_log.h"
#include "toolkit/completion.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/worker_pool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>

#include <QCoroFuture>

#include <exception>
#include <memory>
#include <stop_token>
#include <system_error>
#include <thread>

namespace qv {

namespace {

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

// One build: the driver's state on the UI thread. The worker thread holds it only weakly and
// reaches it by queued calls, so a message that arrives after the build has ended finds nothing.
struct Afe8BuildRun
{
    Afe8BuildRequest request;
    std::function<void(AfeBuildProgress)> onProgress;
    QString sid;
    QElapsedTimer timer;
    Completion<AfeCacheInfo> result;
    // Tells onExit() that the worker announced its end, so the exit is no failure.
    bool doneReceived = false;
    bool settling = false; // a terminal path has started; later messages change nothing
    // Shared because the background join must keep the thread object alive after the run has given
    // it up; a jthread itself cannot be copied.
    std::shared_ptr<std::jthread> thread;

    ReplayLogExtras fileExtras() const
    {
        return {{QStringLiteral("fileIndex"), int64Variant(request.fileIndex)},
                {QStringLiteral("inputFile"), fileNameOf(request.inputPath)},
                {QStringLiteral("outputFile"), fileNameOf(request.outputPath)}};
    }
};

// Stops the worker and waits, off the UI thread, until it has closed its files and ended.
QCoro::Task<> cleanUpRun(std::shared_ptr<Afe8BuildRun> run)
{
    // Taken out of the run so that a second call finds nothing and returns at once.
    std::shared_ptr<std::jthread> thread = std::exchange(run->thread, nullptr);
    if (!thread) {
        co_return;
    }
    // Only a request: the worker sees it at its next stopRequested() check, so the join can take a
    // while and must not block the UI thread.
    thread->request_stop();
    // The future is named: the lambda made in a co_await expression was destroyed twice by this
    // compiler, releasing the thread's shared pointer once too often.
    QFuture<void> joined = runInBackground([thread] {
        if (thread->joinable()) {
            thread->join();
        }
    });
    co_await joined;
}

// A failure of the worker's own becomes a "Bad state" with its text; a failure this side already
// has its error (`original`), which the call then fails with unchanged.
QCoro::Task<> completeError(std::shared_ptr<Afe8BuildRun> run, QString text, std::exception_ptr original = nullptr)
{
    if (run->settling) {
        co_return;
    }
    // Set before the first suspension, so messages handled while the worker is being joined change
    // nothing.
    run->settling = true;
    ReplayLogExtras extras = run->fileExtras();
    // With `original` the text is logged as it is. Otherwise "disk full" is logged as "Bad state:
    // disk full" and the caller gets a StateError made from "disk full".
    extras.emplace_back(QStringLiteral("error"), original ? text : QStringLiteral("Bad state: ") + text);
    logReplayPerfFs(run->timer.elapsed(), extras, run->sid, QStringLiteral("build-afe-cache-parent-error"));
    co_await cleanUpRun(run);
    run->result.fail(original ? original : std::make_exception_ptr(StateError(text)));
}

QCoro::Task<> completeDone(std::shared_ptr<Afe8BuildRun> run, Afe8WorkerMessage message)
{
    run->settling = true;
    const AfeCacheInfo info{run->request.fileIndex,
                            run->request.inputPath,
                            run->request.outputPath,
                            message.startTs,
                            message.endTs,
                            message.processedPackets,
                            message.stats};
    // A catch block cannot contain co_await, so the failure is kept here and handled after it.
    std::optional<QString> failure;
    std::exception_ptr original;
    try {
        // The metadata is written before the result is completed, so a caller that gets the info
        // can count on it; if this write fails, the whole build fails.
        co_await EcgReviewFileOps::writeAfeCacheMeta(info);
        logReplayPerfFs(run->timer.elapsed(),
                        {{QStringLiteral("fileIndex"), int64Variant(info.fileIndex)},
                         {QStringLiteral("packets"), int64Variant(info.packets)},
                         {QStringLiteral("startTs"), QString::number(info.startTs, 'f', 6)},
                         {QStringLiteral("endTs"), QString::number(info.endTs, 'f', 6)},
                         {QStringLiteral("droppedFrames"), int64Variant(info.frameIssueStats.droppedFrames)},
                         {QStringLiteral("paddedPackets"), int64Variant(info.frameIssueStats.paddedPackets)}},
                        run->sid,
                        QStringLiteral("build-afe-cache-parent-done"));
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
        original = std::current_exception();
    }
    if (failure) {
        // Reopened only for completeError(), which would otherwise return at its guard and leave
        // the caller waiting. Nothing can slip in between, as there is no suspension before it
        // sets the flag again.
        run->settling = false;
        co_await completeError(run, *failure, original);
        co_return;
    }
    co_await cleanUpRun(run);
    run->result.complete(info);
}

void onMessage(const std::shared_ptr<Afe8BuildRun>& run, const Afe8WorkerMessage& message)
{
    if (run->settling) {
        return;
    }
    switch (message.type) {
    case Afe8WorkerMessage::Type::Progress:
        if (run->onProgress) {
            run->onProgress(
                AfeBuildProgress{message.p01, message.processedPackets, message.fileStartTs, message.stats});
        }
        return;
    case Afe8WorkerMessage::Type::Done:
        run->doneReceived = true;
        detach(completeDone(run, message));
        return;
    case Afe8WorkerMessage::Type::Error:
        detach(completeError(run, message.error.isEmpty() ? QStringLiteral("unknown error") : message.error));
        return;
    }
}

void onUncaught(const std::shared_ptr<Afe8BuildRun>& run, const QString& errorText)
{
    const Afe8BuildRequest& r = run->request;
    const QString what =
        errorText.isEmpty() ? QStringLiteral("the cache worker crashed without an error text") : errorText;
    // The arg() with several strings fills its places in one pass, so a "%3" inside a path is not
    // taken for a placeholder.
    detach(completeError(run,
                         QStringLiteral("AFE cache worker failed fileIndex=%1 input=%2 output=%3 error=%4")
                             .arg(r.fileIndex)
                             .arg(r.inputPath, r.outputPath, what)));
}

void onExit(const std::shared_ptr<Afe8BuildRun>& run)
{
    // The exit notice is posted whether the entry returned or threw and, being queued last,
    // arrives after the worker's other messages. It is a failure only if none of them started an
    // ending.
    if (run->doneReceived || run->settling) {
        return;
    }
    const Afe8BuildRequest& r = run->request;
    detach(completeError(run,
                         QStringLiteral("AFE cache worker exited before sending done or error fileIndex=%1 input=%2 "
                                        "output=%3")
                             .arg(r.fileIndex)
                             .arg(r.inputPath, r.outputPath)));
}

template <typename Fn>
void postToUi(std::weak_ptr<Afe8BuildRun> weak, Fn fn)
{
    // The run is locked only on the UI thread, so the worker never holds a strong reference and
    // cannot be the one that destroys the run, and with it its own thread object.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = std::move(weak), fn = std::move(fn)] {
            if (const auto run = weak.lock()) {
                fn(run);
            }
        },
        Qt::QueuedConnection);
}

class ThreadPort final : public Afe8WorkerPort
{
public:
    ThreadPort(std::weak_ptr<Afe8BuildRun> run, std::stop_token token)
        : m_run(std::move(run))
        , m_token(std::move(token))
    {
    }

    void send(Afe8WorkerMessage message) override
    {
        postToUi(m_run,
                 [message = std::move(message)](const std::shared_ptr<Afe8BuildRun>& run) { onMessage(run, message); });
    }

    [[nodiscard]] bool stopRequested() const override
    {
        // Turns true after the request_stop() in cleanUpRun(), or when the jthread is destroyed.
        return m_token.stop_requested();
    }

private:
    std::weak_ptr<Afe8BuildRun> m_run;
    std::stop_token m_token;
};

} // namespace

QCoro::Task<AfeCacheInfo>
EcgReviewFileOps::buildAfe8CacheForOneFile(std::optional<std::vector<std::int64_t>> channelIndicesToWrite,
                                           std::int64_t fileIndex,
                                           bool generatePerChannelCache,
                                           QString inputPath,
                                           std::function<void(AfeBuildProgress)> onProgress,
                                           QString outputPath,
                                           std::optional<QStringList> perChannelOutputPaths)
{
    auto run = std::make_shared<Afe8BuildRun>();
    run->timer.start();
    run->request = Afe8BuildRequest{fileIndex,
                                    inputPath,
                                    outputPath,
                                    500,
                                    generatePerChannelCache,
                                    std::move(perChannelOutputPaths),
                                    std::move(channelIndicesToWrite)};
    run->onProgress = std::move(onProgress);
    run->sid = replayPerfSidFromPath(QFileInfo(inputPath).absolutePath());
    ReplayLogExtras startExtras = run->fileExtras();
    startExtras.emplace_back(QStringLiteral("generatePerChannelCache"), generatePerChannelCache);
    logReplayPerfFs(0, startExtras, run->sid, QStringLiteral("build-afe-cache-parent-start"));

    const std::weak_ptr<Afe8BuildRun> weak = run;
    // Entry and request are copied before the thread starts: the worker never reads the run, and a
    // later change of the test entry does not touch this build.
    const Afe8WorkerEntry entry = afe8WorkerEntry();
    const Afe8BuildRequest request = run->request;
    std::optional<QString> startFailure;
    try {
        // Messages are queued to the UI thread, so none is handled before the thread has been
        // stored in the run.
        run->thread = std::make_shared<std::jthread>([weak, entry, request](std::stop_token token) {
            ThreadPort port(weak, std::move(token));
            try {
                entry(request, port);
            } catch (const std::exception& e) {
                const QString text = QString::fromUtf8(e.what());
                postToUi(weak, [text](const std::shared_ptr<Afe8BuildRun>& r) { onUncaught(r, text); });
            } catch (...) {
                postToUi(weak, [](const std::shared_ptr<Afe8BuildRun>& r) { onUncaught(r, QString()); });
            }
            postToUi(weak, [](const std::shared_ptr<Afe8BuildRun>& r) { onExit(r); });
        });
    } catch (const std::system_error& e) {
        // No thread exists in this case, so cleanUpRun() has nothing to join, and the failure
        // reaches the caller through the wait below like the others.
        startFailure = QStringLiteral("Cannot start the AFE cache worker: ") + QString::fromUtf8(e.what());
    }
    if (startFailure) {
        co_await completeError(run, *startFailure);
    }
    // This coroutine's `run` is the strong reference that keeps the state alive between messages;
    // the ending coroutines hold theirs only while they run.
    AfeCacheInfo info = co_await run->result.wait();
    co_return info;
}

} // namespace qv
