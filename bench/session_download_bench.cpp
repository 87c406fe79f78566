// A 1 GiB session (16 raw files of 64 MiB) fetched by the report page's full download from the fake
// back-end over loopback HTTPS, with its size and digest checks and its encrypted copies. Prints:
// - the download's time against `curl -k` fetching the same files from the same server over one
//   connection into files, in the same run and on the same cores (goal: a speed of at least 0.8 of
//   curl's); a plain 1 MiB-buffer copy of the files for scale; the growth of peak resident memory
//   during the download (goal < 64 MB) and the longest stall of a 1 ms timer on the UI thread
//   (goal < 50 ms);
// - the check of the finished folder as a share of OpenSSL SHA-256 over the same bytes in memory
//   (goal ≥ 0.7);
// - how long a cancel takes to end a running download (goal < 100 ms).
// The fake back-end serves from inside this process, but its TLS and file reads are the server's
// cost, not the station's: its threads run on the first core the bench is given (e.g. 10 of
// `taskset -c 10-13`), and everything on the client side (the station's threads, curl, the plain
// copy) on the others (11-13), the same for the download and for curl. Each figure is thus a
// client's time against one server core; the cores line says which cores were which. With a single
// core given, server and client share it. The server streams the files from disk, so its memory is
// not the download's. Files live in the build folder and are deleted at the end. The server's files
// are flushed to the disk before either is timed, so the copy and the download start from the same
// page cache.
// Each timed fetch, curl's and the download, starts right after the same plain copy of the files
// has been written and deleted. On a virtual machine the free pages are not all alike: pages freed
// a moment ago are handed out again at once, pages freed seconds before have gone back to the host
// and come from it several times slower (64 MiB of a file then takes 200-300 ms instead of 20).
// A fetch into files takes 1 GiB of new page cache, so whatever ran just before it decides much of
// its time; both fetches follow the same copy, so both meet the same pages. What also counts is the
// size of each write into a file: the page cache takes a write's pages in groups as large as the
// write, and large groups come from the large free blocks the host takes back first. curl writes
// at most 16 KiB at a time; a fetch writing 1 MiB at a time paid several times curl's page work
// for the same GiB.
#include "bench_memory.h"
#include "common/apis/http_util.h"
#include "common/services/storage_service.h"
#include "common/utils/storage_paths.h"
#include "fixtures/fake_backend.h"
#include "fixtures/fake_ward_data.h"
#include "fixtures/in_memory_secure_storage_backend.h"
#include "global/global.h"
#include "report_main_download_test_peer.h"
#include "scripted_replay_cache_controller.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <QCoroTask>
#include <openssl/evp.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>

namespace {

using qv::bench::startPeakWindow;
using qv::bench::statusKiB;

using namespace qv;
using Peer = ReportMainDownloadTestPeer;

constexpr int fileCount = 16;
const qint64 fileSize = qEnvironmentVariableIntValue("QV_BENCH_PART_MIB") > 0
                            ? qint64(qEnvironmentVariableIntValue("QV_BENCH_PART_MIB")) << 20
                            : 64LL << 20;
constexpr qint64 bufferSize = 1 << 20;
const QString sessionId = QStringLiteral("S-GIB");
const QString deviceSn = QStringLiteral("QVBENCH0001");

QString workRoot()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/session_download_bench.data");
}

QString serverDir()
{
    return workRoot() + QStringLiteral("/server");
}

QString fileName(int part)
{
    return QStringLiteral("ecgdata_%1.bin").arg(part);
}

QString sha256Hex(const QByteArray& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.constData(), static_cast<std::size_t>(bytes.size()), digest, &length, EVP_sha256(), nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

// The session's files on the server's disk, with their digests; the in-memory digest time is kept
// as the check's yardstick.
struct ServerFiles
{
    QStringList digests;
    double memoryShaSeconds = 0;
};

ServerFiles writeServerFiles()
{
    QDir().mkpath(serverDir());
    ServerFiles made;
    std::mt19937_64 random(7);
    QByteArray bytes(fileSize, Qt::Uninitialized);
    for (int part = 1; part <= fileCount; ++part) {
        auto* words = reinterpret_cast<std::uint64_t*>(bytes.data());
        for (qint64 i = 0; i < fileSize / 8; ++i) {
            words[i] = random();
        }
        QElapsedTimer sha;
        sha.start();
        made.digests << sha256Hex(bytes);
        made.memoryShaSeconds += static_cast<double>(sha.nsecsElapsed()) / 1e9;
        QFile out(QDir(serverDir()).filePath(fileName(part)));
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(out.fileName()));
            std::exit(1);
        }
        // On the disk and still cached: the copy and the download both read them from memory, and
        // neither waits behind their write-back.
        ::fsync(out.handle());
    }
    return made;
}

double plainCopySeconds()
{
    const QString target = workRoot() + QStringLiteral("/copy");
    QDir().mkpath(target);
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
    QElapsedTimer timer;
    timer.start();
    for (int part = 1; part <= fileCount; ++part) {
        std::FILE* in = std::fopen(qPrintable(QDir(serverDir()).filePath(fileName(part))), "rb");
        std::FILE* out = std::fopen(qPrintable(QDir(target).filePath(fileName(part))), "wb");
        std::size_t got = 0;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
            std::fwrite(buffer.data(), 1, got, out);
        }
        std::fflush(out);
        std::fclose(out);
        std::fclose(in);
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    QDir(target).removeRecursively();
    return seconds;
}

// curl fetching the same files from the same server, one after another over one connection, into
// files; none when curl is missing or fails.
std::optional<double> curlSeconds(const QStringList& urls)
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        return std::nullopt;
    }
    const QString target = workRoot() + QStringLiteral("/curl");
    QDir().mkpath(target);
    QStringList arguments{
        QStringLiteral("-k"), QStringLiteral("-s"), QStringLiteral("--fail"), QStringLiteral("--http1.1")};
    for (int i = 0; i < urls.size(); ++i) {
        arguments << QStringLiteral("-o") << QDir(target).filePath(fileName(i + 1)) << urls[i];
    }
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(curl, arguments);
    const bool finished = process.waitForFinished(600'000);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    bool whole = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    for (int i = 0; whole && i < urls.size(); ++i) {
        whole = QFileInfo(QDir(target).filePath(fileName(i + 1))).size() == fileSize;
    }
    QDir(target).removeRecursively();
    if (!whole) {
        std::printf("curl failed: %s\n", process.readAllStandardError().constData());
        return std::nullopt;
    }
    return seconds;
}

// The system's monotonic clock, which profilers stamp their samples with.
double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The longest gap between two ticks of a 1 ms timer while it runs, with the UI thread's own CPU
// time during that gap: a gap mostly off the CPU is the thread waiting (a blocking call, or a
// machine too loaded to run it), one mostly on it is work done on the UI thread.
class StallProbe
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            if (now - m_last > m_longest) {
                m_longest = now - m_last;
                m_longestCpu = cpu - m_lastCpu;
            }
            m_last = now;
            m_lastCpu = cpu;
        });
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuNs();
        m_timer.start();
    }

    [[nodiscard]] double longestMs() const
    {
        return static_cast<double>(m_longest) / 1e6;
    }

    [[nodiscard]] double longestCpuMs() const
    {
        return static_cast<double>(m_longestCpu) / 1e6;
    }

private:
    static qint64 threadCpuNs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longest = 0;
    qint64 m_longestCpu = 0;
};

// The cores this process may run on, split into the server's (the first) and the client's (the
// rest, or the same one when there is only one).
struct CoreSplit
{
    cpu_set_t server{};
    cpu_set_t client{};
    QString text;
};

CoreSplit splitCores()
{
    cpu_set_t allowed{};
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof(allowed), &allowed);
    CoreSplit split;
    CPU_ZERO(&split.server);
    CPU_ZERO(&split.client);
    QStringList clientCores;
    int serverCore = -1;
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (!CPU_ISSET(core, &allowed)) {
            continue;
        }
        if (serverCore < 0) {
            serverCore = core;
            CPU_SET(core, &split.server);
        } else {
            CPU_SET(core, &split.client);
            clientCores << QString::number(core);
        }
    }
    if (clientCores.isEmpty()) {
        split.client = split.server;
        clientCores << QString::number(serverCore);
    }
    split.text = QStringLiteral("server on core %1, station and curl on %2")
                     .arg(QString::number(serverCore), clientCores.join(QLatin1Char(',')));
    return split;
}

// Threads inherit the mask of the thread that starts them.
void pinThisThread(const cpu_set_t& cores)
{
    pthread_setaffinity_np(pthread_self(), sizeof(cores), &cores);
}

// The task's failure text, empty when it succeeded. Waiting on a task that throws would never return.
QCoro::Task<QString> failureOf(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
        co_return QString();
    } catch (const std::exception& e) {
        co_return QString::fromUtf8(e.what());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QDir(workRoot()).removeRecursively();
    std::printf("writing %d files of %lld MiB...\n", fileCount, fileSize >> 20);
    const ServerFiles server = writeServerFiles();

    // The station's HTTP client against the fake back-end, signed in. The server's threads are
    // started while this thread is on the server's core, and keep it.
    const CoreSplit cores = splitCores();
    std::printf("cores             %s\n", qPrintable(cores.text));
    const QByteArray masterKey = QByteArray(16, '\x11');
    pinThisThread(cores.server);
    test::FakeBackend backend(masterKey,
                              {test::FakeUser{.userName = QStringLiteral("nurse"),
                                              .password = QStringLiteral("Pass@1234"),
                                              .wardId = 3,
                                              .roles = {QStringLiteral("Admin")}}});
    pinThisThread(cores.client);
    auto ward = test::installFakeWardData(backend);
    json::Json links = json::Json::array();
    QStringList urls;
    for (int part = 1; part <= fileCount; ++part) {
        const QString key = QStringLiteral("sessions/%1/%2/%3").arg(deviceSn, sessionId, fileName(part));
        urls << backend.baseUrl() + QStringLiteral("/files/") + key;
        links.push_back({{"kind", "ecg"},
                         {"fileName", fileName(part).toStdString()},
                         {"objectKey", key.toStdString()},
                         {"url", (backend.baseUrl() + QStringLiteral("/files/") + key).toStdString()},
                         {"partNo", part},
                         {"size", fileSize},
                         {"sha256", server.digests[part - 1].toStdString()}});
    }
    backend.onJson(QStringLiteral("POST"), QStringLiteral("/uploads/files/download-urls"), [links](const auto&) {
        return test::FakeReply::json(200, {{"code", 0}, {"data", links}, {"message", "success"}});
    });
    backend.onRaw(
        QStringLiteral("GET"), QStringLiteral("/files/sessions/{sn}/{session}/{name}"), [](const test::FakeRequest& r) {
            return test::FakeReply::file(QDir(serverDir()).filePath(r.pathParams.value(QStringLiteral("name"))));
        });
    auto http = std::make_unique<HttpUtil>(
        QUrl(backend.baseUrl()), masterKey, []() -> QCoro::Task<QString> { co_return QString(64, QLatin1Char('c')); });
    http->addCaCertificates(backend.caCertificatePem());
    HttpUtil::setInstanceForTesting(std::move(http));
    const QString token = backend.issueToken(QStringLiteral("nurse"));
    HttpUtil::setHooks(HttpHooks{.authHeaders = [token] {
        AppSm4Headers headers;
        headers.append({"Authorization", "Bearer " + token.toUtf8()});
        return headers;
    }});

    Global::overrideEditionForTesting(AppEdition::full);
    const QString dataRoot = workRoot() + QStringLiteral("/station");
    StoragePaths::setDataRootForTesting(dataRoot);
    auto storage = std::make_shared<StorageService>(workRoot() + QStringLiteral("/settings"),
                                                    std::make_unique<test::InMemorySecureStorageBackend>());
    QCoro::waitFor(storage->init());
    registry().put(storage, {}, true);

    auto controller = std::make_unique<ReportMainController>(std::make_unique<test::ScriptedReplayCacheController>());
    controller->onInit();
    StorageSessionModel session;
    session.sessionId = sessionId;
    session.prefixKey = QStringLiteral("sessions/%1/%2/ecgdata_").arg(deviceSn, sessionId);
    const auto clearDownloads = [&] { QDir(dataRoot + QStringLiteral("/downloads")).removeRecursively(); };

    const double copySeconds = plainCopySeconds();
    const std::optional<double> curlTime = curlSeconds(urls);
    const double gib = static_cast<double>(fileCount * fileSize) / (1 << 30);

    // The whole download, from the same start as curl's.
    clearDownloads();
    plainCopySeconds();
    const qint64 rssBefore = startPeakWindow();
    double downloadSeconds = 0;
    double stallMs = 0;
    double stallCpuMs = 0;
    // Where the time went, read from the published progress: bytes arriving, the work between a
    // file's last byte and its place in the folder, and what follows the last file.
    double receivingSeconds = 0;
    double afterLastByteSeconds = 0;
    double afterLastFileSeconds = 0;
    {
        StallProbe probe;
        QElapsedTimer timer;
        timer.start();
        qint64 fileStart = -1;
        qint64 lastByte = -1;
        qint64 lastFileDone = 0;
        Subscription phases =
            controller->state().downloadProgress.listen([&](const std::optional<SessionDownloadProgress>& p) {
                if (!p || !p->currentFile || p->currentFile->isEmpty()) {
                    return;
                }
                const qint64 now = timer.nsecsElapsed();
                if (p->savedPath) {
                    if (lastByte >= 0) {
                        afterLastByteSeconds += static_cast<double>(now - lastByte) / 1e9;
                    }
                    fileStart = lastByte = -1;
                    lastFileDone = now;
                } else if (p->currentReceived == 0 && fileStart < 0) {
                    fileStart = now;
                } else if (p->currentTotal > 0 && p->currentReceived >= p->currentTotal && lastByte < 0
                           && fileStart >= 0) {
                    lastByte = now;
                    receivingSeconds += static_cast<double>(now - fileStart) / 1e9;
                }
            });
        if (qEnvironmentVariableIsSet("QV_BENCH_CLOCK")) {
            std::printf("download starts at %.6f\n", monotonicSeconds());
        }
        const QString failure = QCoro::waitFor(failureOf(controller->getSessionFiles(session)));
        if (qEnvironmentVariableIsSet("QV_BENCH_CLOCK")) {
            std::printf("download ends at %.6f\n", monotonicSeconds());
        }
        if (!failure.isEmpty()) {
            std::printf("download failed: %s\n", qPrintable(failure));
        }
        downloadSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        afterLastFileSeconds = downloadSeconds - static_cast<double>(lastFileDone) / 1e9;
        stallMs = probe.longestMs();
        stallCpuMs = probe.longestCpuMs();
    }
    const qint64 peakGrowthKiB = statusKiB("VmHWM:") - rssBefore;
    const QString plainFolder = dataRoot + QStringLiteral("/downloads/.plain/") + sessionId;
    bool intact = controller->state().downloadError.get() == std::nullopt;
    for (int part = 1; part <= fileCount; ++part) {
        intact = intact && QFileInfo(QDir(plainFolder).filePath(fileName(part))).size() == fileSize;
    }
    std::printf("plain copy        %.2f s (%.0f MiB/s)\n", copySeconds, gib * 1024 / copySeconds);
    std::printf("download          %.2f s (%.0f MiB/s), %s\n",
                downloadSeconds,
                gib * 1024 / downloadSeconds,
                intact ? "all files intact" : "FILES MISSING OR FAILED");
    std::printf("  receiving %.2f s, last byte to file in place %.2f s, after the last file %.2f s\n",
                receivingSeconds,
                afterLastByteSeconds,
                afterLastFileSeconds);
    if (curlTime) {
        std::printf("curl -k           %.2f s (%.0f MiB/s)\n", *curlTime, gib * 1024 / *curlTime);
        std::printf("  share of curl   %.2f (goal >= 0.8)\n", *curlTime / downloadSeconds);
    } else {
        std::printf("curl -k           not measured: curl is not installed or failed\n");
    }
    std::printf("  share of copy   %.2f\n", copySeconds / downloadSeconds);
    std::printf("  peak RSS growth %.1f MB (goal < 64)\n", static_cast<double>(peakGrowthKiB) / 1024);
    std::printf("  UI stall        %.1f ms (goal < 50), %.1f ms of it on the UI thread's CPU\n", stallMs, stallCpuMs);

    // The check of the finished folder.
    std::vector<SessionDownloadUrlDto> entries =
        SessionDownloadUrlDto::listFromJson(nlohmann::ordered_json::parse(links.dump()));
    QElapsedTimer check;
    check.start();
    const SessionValidationResult result =
        QCoro::waitFor(Peer::validateSessionFiles(*controller, plainFolder, entries));
    const double checkSeconds = static_cast<double>(check.nsecsElapsed()) / 1e9;
    std::printf("check             %.2f s, %s; SHA-256 in memory %.2f s\n",
                checkSeconds,
                result.complete ? "complete" : "INCOMPLETE",
                server.memoryShaSeconds);
    std::printf("  share of SHA    %.2f (goal >= 0.7)\n", server.memoryShaSeconds / checkSeconds);

    // A cancel in the middle of a download.
    clearDownloads();
    bool started = false;
    Subscription watch = controller->state().downloadProgress.listen(
        [&](const std::optional<SessionDownloadProgress>& p) { started = started || (p && p->overallPercent > 0.2); });
    QCoro::Task<QString> running = failureOf(controller->getSessionFiles(session));
    QElapsedTimer waited;
    waited.start();
    while (!started && waited.elapsed() < 120'000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    if (!started || !controller->state().downloading.get()) {
        std::printf("cancel            not measured: the download did not get a fifth in\n");
        return 1;
    }
    QElapsedTimer cancel;
    cancel.start();
    controller->cancelCurrentDownload();
    // Answered when the download has ended, not when the card says so.
    const QString cancelled = QCoro::waitFor(std::move(running));
    const double cancelMs = static_cast<double>(cancel.nsecsElapsed()) / 1e6;
    watch.cancel();
    std::printf("cancel            %.1f ms (goal < 100), ended with \"%s\"\n", cancelMs, qPrintable(cancelled));

    controller->onClose();
    controller.reset();
    registry().reset();
    HttpUtil::setHooks({});
    HttpUtil::setInstanceForTesting(nullptr);
    StoragePaths::setDataRootForTesting(std::nullopt);
    QDir(workRoot()).removeRecursively();
    return 0;
}
