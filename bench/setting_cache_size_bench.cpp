// The settings page's cache size over a download folder of 10,000 files in 100 folders: the
// controller's measurement (on its worker, awaited from the UI thread) against a bare
// std::filesystem walk of the same tree in the same process. Prints the throughput of the
// measurement as a share of the walk (goal: at least 0.8) and the longest stall of the UI thread
// while it ran, seen by a 1 ms timer (goal: under 16 ms). The tree lives in the build folder and is
// deleted at the end.
#include "common/services/storage_service.h"
#include "common/utils/storage_paths.h"
#include "in_memory_secure_storage_backend.h"
#include "pages/setting/user_setting_controller.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <QCoroTask>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace {

constexpr int folderCount = 100;
constexpr int filesPerFolder = 100;
constexpr int rounds = 5;

QString dataRoot()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/setting_cache_size_bench.data");
}

void makeTree()
{
    const QString downloads = dataRoot() + QStringLiteral("/downloads");
    for (int folder = 0; folder < folderCount; ++folder) {
        const QString dir = downloads + QStringLiteral("/S%1").arg(folder);
        QDir().mkpath(dir);
        for (int file = 0; file < filesPerFolder; ++file) {
            QFile out(dir + QStringLiteral("/f%1.qvc").arg(file));
            out.open(QIODevice::WriteOnly);
            out.write(QByteArray(64 + file, 'x'));
        }
    }
}

std::int64_t bareWalk(const std::filesystem::path& root)
{
    std::int64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            total += static_cast<std::int64_t>(entry.file_size());
        }
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDir(dataRoot()).removeRecursively();
    makeTree();
    qv::StoragePaths::setDataRootForTesting(dataRoot());
    auto storage = std::make_shared<qv::StorageService>(dataRoot() + QStringLiteral("/prefs"),
                                                        std::make_unique<qv::test::InMemorySecureStorageBackend>());
    {
        QEventLoop loop;
        bool ready = false;
        [](qv::StorageService* s, QEventLoop* l, bool* done) -> QCoro::Task<> {
            co_await s->init();
            *done = true;
            l->quit();
        }(storage.get(), &loop, &ready);
        if (!ready) {
            loop.exec();
        }
    }
    qv::registry().put(storage, {}, true);
    auto& controller = qv::registry().put(std::make_shared<qv::UserSettingController>());

    const std::filesystem::path root((dataRoot() + QStringLiteral("/downloads")).toStdString());
    double walkSeconds = 1e9;
    double measureSeconds = 1e9;
    qint64 longestStallMs = 0;
    std::int64_t walked = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        walked = bareWalk(root);
        walkSeconds = std::min(walkSeconds, timer.nsecsElapsed() / 1e9);

        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(
            &ticker, &QTimer::timeout, [&] { longestStallMs = std::max(longestStallMs, sinceTick.restart()); });
        QEventLoop loop;
        timer.restart();
        sinceTick.start();
        ticker.start();
        [](qv::UserSettingController* c, QEventLoop* l) -> QCoro::Task<> {
            co_await c->refreshCacheUsage();
            l->quit();
        }(&controller, &loop);
        if (controller.state.cacheLoading.get()) {
            loop.exec();
        }
        measureSeconds = std::min(measureSeconds, timer.nsecsElapsed() / 1e9);
        ticker.stop();
    }
    const bool same = controller.state.cacheSizeBytes.get() == walked;
    std::printf("files: %d, bytes: %lld (%s)\n",
                folderCount * filesPerFolder,
                static_cast<long long>(walked),
                same ? "same as the walk" : "DIFFERENT from the walk");
    std::printf("bare walk: %.2f ms, measurement: %.2f ms, share of the walk: %.2f (goal >= 0.8)\n",
                walkSeconds * 1000,
                measureSeconds * 1000,
                walkSeconds / measureSeconds);
    std::printf("longest UI-thread stall: %lld ms (goal < 16)\n", static_cast<long long>(longestStallMs));
    qv::registry().reset();
    QDir(dataRoot()).removeRecursively();
    return same ? 0 : 1;
}
