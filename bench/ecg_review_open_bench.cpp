// The replay cache controller on a one-hour session in 24 raw files (750 frames each): the fresh
// build (printed for reference), opening the session again once its caches are complete (goal:
// under 100 ms, and no step that reads cache samples), and how fast a session switch stops the
// background split of channels 1 to 7 (goal: under 20 ms until the old task has let go of its
// folder). It also prints how long a second build of the same session waits for the first one's
// worker. Files live in the build folder and are deleted at the end.
//
//   --session DIR  use the session folder made elsewhere (its raw "ecgdata_<N>.bin" files, plain or
//                  already encrypted as "*.qvc") instead of a recorded one
//   --keep DIR     copy everything the controller made (AFE caches and their metas, channel files,
//                  R-peak cache, the decrypted working copy) to DIR once the caches are complete
#include "bench_await.h"
#include "common/services/encrypted_file_cache_service.h"
#include "common/services/storage_service.h"
#include "common/utils/storage_paths.h"
#include "in_memory_secure_storage_backend.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_review_controller.h"
#include "session_recorder.h"
#include "toolkit/service_registry.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <QCoroTask>

#include <cstdio>
#include <memory>
#include <optional>
#include <set>

namespace {

QString workRoot()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ecg_review_open_bench.data");
}

template <typename Predicate>
bool spinUntil(Predicate predicate, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// A state the rest of the run depends on: not reached in time ends the run with its name.
template <typename Predicate>
void awaitState(Predicate predicate, int limitMs, const char* state)
{
    if (!spinUntil(predicate, limitMs)) {
        std::fprintf(stderr, "%s: not reached within %d s\n", state, limitMs / 1000);
        std::exit(2);
    }
}

double msSince(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QDir(workRoot()).removeRecursively();
    QDir().mkpath(workRoot());
    qv::StoragePaths::setDataRootForTesting(workRoot());
    qv::registry().reset();
    auto storage = std::make_shared<qv::StorageService>(workRoot() + QStringLiteral("/support"),
                                                        std::make_unique<qv::test::InMemorySecureStorageBackend>());
    qv::bench::finish(storage->init(), "storage init");
    qv::registry().put(storage, {}, true);

    QCommandLineParser options;
    const QCommandLineOption sessionOption(
        QStringLiteral("session"), QStringLiteral("Session folder."), QStringLiteral("DIR"));
    const QCommandLineOption keepOption(
        QStringLiteral("keep"), QStringLiteral("Keep the caches in DIR."), QStringLiteral("DIR"));
    options.addOptions({sessionOption, keepOption});
    options.addHelpOption();
    options.process(app);

    const QString downloads = workRoot() + QStringLiteral("/downloads/Bench");
    qv::StorageSessionModel session;
    session.sessionId = QStringLiteral("bench");
    session.prefixKey = QStringLiteral("rec/ward/Bench/manifest.json");
    if (options.isSet(sessionOption)) {
        const QDir source(options.value(sessionOption));
        QDir().mkpath(downloads);
        QDirIterator files(source.path(), QDir::Files);
        while (files.hasNext()) {
            const QString path = files.next();
            const QString name = QFileInfo(path).fileName();
            if (name.endsWith(QStringLiteral(".qvc"))) {
                QFile::copy(path, downloads + QLatin1Char('/') + name);
            } else {
                qv::bench::finish(qv::EncryptedFileCacheService::encryptFile(
                                      downloads + QLatin1Char('/') + name + QStringLiteral(".qvc"), path),
                                  "encrypting the session");
            }
        }
        std::printf("session: %s\n", qPrintable(source.absolutePath()));
    } else {
        qv::test::SessionRecorder recorder({.fileCount = 24, .framesPerFile = 750});
        qv::bench::finish(recorder.writeEncrypted(downloads), "recording the session");
        session.startTime = static_cast<std::int64_t>(recorder.startTs());
    }

    // Steps whose lines say that cache samples were read or written.
    const std::set<QString> sampleStages{QStringLiteral("preview-channel-cache-total"),
                                         QStringLiteral("preview-channel-cache-rebuild-total"),
                                         QStringLiteral("channel-cache-total"),
                                         QStringLiteral("build-cache-total")};
    int sampleSteps = 0;
    std::optional<QString> olderWorkWait;
    qv::EcgReviewController controller;
    controller.setPerfLineObserver([&](const QString& stage, const QString& line) {
        sampleSteps += sampleStages.count(stage) > 0 ? 1 : 0;
        if (stage == QStringLiteral("wait-older-session-work")) {
            olderWorkWait = line.section(QStringLiteral("costMs="), 1).section(QLatin1Char(' '), 0, 0);
        }
    });

    QElapsedTimer timer;
    timer.start();
    qv::bench::finish(controller.waitBuildDone(controller.setSession(session)), "fresh build");
    const double buildMs = msSince(timer);
    awaitState([&] { return controller.allChannelCachesReady(); }, 600000, "all channels after the fresh build");
    std::printf("fresh build: preview ready after %.1f ms, all channels after %.1f ms\n", buildMs, msSince(timer));

    sampleSteps = 0;
    timer.restart();
    qv::bench::finish(controller.waitBuildDone(controller.setSession(session)), "open of the complete session");
    std::printf("open complete session: %.1f ms (goal < 100), all channels ready %s, sample steps %d (goal 0)\n",
                msSince(timer),
                controller.allChannelCachesReady() ? "yes" : "no",
                sampleSteps);
    if (options.isSet(keepOption)) {
        const QDir work(*controller.sessionDirPath());
        const QDir keep(options.value(keepOption));
        keep.mkpath(QStringLiteral("."));
        QDirIterator files(work.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int kept = 0;
        while (files.hasNext()) {
            const QString path = files.next();
            const QString target = keep.filePath(work.relativeFilePath(path));
            QDir().mkpath(QFileInfo(target).path());
            QFile::remove(target);
            kept += QFile::copy(path, target) ? 1 : 0;
        }
        std::printf("kept %d files of the controller in %s\n", kept, qPrintable(keep.absolutePath()));
    }

    // Two builds of one session: the second waits until the first one's worker has let go.
    const QString workFolder = *controller.sessionDirPath();
    for (const QString& name : QDir(workFolder).entryList({QStringLiteral("AFE8_*")}, QDir::Files)) {
        QFile::remove(workFolder + QLatin1Char('/') + name);
    }
    olderWorkWait.reset();
    const std::int64_t firstBuild = controller.setSession(session);
    spinUntil([&] { return !controller.liveFileIndexes().empty(); }, 60000);
    timer.restart();
    const std::int64_t secondBuild = controller.setSession(session);
    qv::bench::finish(controller.waitBuildDone(firstBuild), "first of two builds");
    qv::bench::finish(controller.waitBuildDone(secondBuild), "second of two builds");
    std::printf(
        "second build of the same session: waited %s ms for the first one's worker; preview ready after %.1f ms\n",
        olderWorkWait ? qPrintable(*olderWorkWait) : "0",
        msSince(timer));
    awaitState([&] { return controller.allChannelCachesReady(); }, 600000, "all channels after two builds");

    // Rebuild, then switch away while channels 1 to 7 are being split.
    const QString channel5 = *controller.sessionDirPath() + QStringLiteral("/AFE8_CH5.bin");
    QFile::remove(channel5);
    qv::bench::finish(controller.waitBuildDone(controller.setSession(session)), "rebuild of channel 5");
    const QString dir = *controller.sessionDirPath();
    spinUntil([&] { return controller.channelCacheProgress() > 0.2; }, 60000);
    timer.restart();
    controller.clearSession();
    const bool released = spinUntil([&] { return !QDir(dir).exists(); }, 10000);
    std::printf("cancel of channels 1 to 7: folder released after %.1f ms (goal < 20)%s\n",
                msSince(timer),
                released ? "" : " - not released");

    controller.dispose();
    spinUntil([] { return false; }, 200);
    qv::registry().reset();
    QDir(workRoot()).removeRecursively();
    return 0;
}
