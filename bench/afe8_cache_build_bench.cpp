// The AFE cache build of one raw ECG file against a plain read-and-write copy of the same bytes in
// the same pattern, in the same process: one hour of recording (18 000 frames, 116 MB) on the
// frame-by-frame path and on the resynchronising scanner (three stray bytes ahead of the first
// frame). The copy reads the raw file as the build does (80 frames at a time, or 512 KiB on the
// scanner) and writes, for every frame, 3200 bytes to one file and 400 to another, as the build
// writes the AFE packet and the channel-0 fragment. Goal: the build takes at least 0.8 of the
// copy's throughput on each path, best of three runs of each. A plain sequential read is printed
// beside them.
//
//   afe8_cache_build_bench                       the synthetic hour, made here and deleted after
//   afe8_cache_build_bench --session DIR         every "ecgdata_<N>.bin" below DIR instead (a real
//                                                device's recording, for instance)
//   afe8_cache_build_bench --keep DIR            keep the caches built (AFE files, metas, channel-0
//                                                fragments) in DIR for inspection
#include "bench_await.h"
#include "pages/report/report_main/widgets/util/ecg_review_file_ops.h"
#include "session_recorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <QCoroTask>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Ops = qv::EcgReviewFileOps;

constexpr std::size_t framePathReadBytes = 80 * 6443;
constexpr std::size_t scannerReadBytes = 524288;

QString workRoot()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/afe8_cache_build_bench.data");
}

// The recording is on the disk before anything is timed, so neither side pays for writing it back.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()
        || ::fdatasync(file.handle()) != 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

double plainReadMs(const QString& path)
{
    std::vector<char> buffer(524288);
    QElapsedTimer timer;
    timer.start();
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (file == nullptr) {
        return 0;
    }
    std::size_t sum = 0;
    while (const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file)) {
        sum += static_cast<unsigned char>(buffer[got - 1]);
    }
    std::fclose(file);
    if (sum == 1) {
        std::printf(" ");
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The build's input and output pattern without its work. Reads of readBytes (rounded down to whole
// frames on the frame path), and per whole frame one 3200-byte and one 400-byte write.
double patternCopyMs(const QString& raw, std::size_t readBytes, const QString& outDir)
{
    constexpr std::size_t frameBytes = 6443;
    std::vector<char> buffer(readBytes);
    QElapsedTimer timer;
    timer.start();
    std::FILE* in = std::fopen(QFile::encodeName(raw).constData(), "rb");
    std::FILE* afe = std::fopen(QFile::encodeName(outDir + QStringLiteral("/copy_afe.bin")).constData(), "wb");
    std::FILE* fragment = std::fopen(QFile::encodeName(outDir + QStringLiteral("/copy_ch0.bin")).constData(), "wb");
    if (in == nullptr || afe == nullptr || fragment == nullptr) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(raw));
        std::exit(1);
    }
    std::size_t pending = 0;
    while (const std::size_t got = std::fread(buffer.data() + pending, 1, buffer.size() - pending, in)) {
        pending += got;
        std::size_t at = 0;
        for (; at + frameBytes <= pending; at += frameBytes) {
            std::fwrite(buffer.data() + at + 20, 1, 3200, afe);
            std::fwrite(buffer.data() + at + 20, 1, 400, fragment);
        }
        std::memmove(buffer.data(), buffer.data() + at, pending - at);
        pending -= at;
    }
    std::fclose(in);
    std::fclose(afe);
    std::fclose(fragment);
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    QFile::remove(outDir + QStringLiteral("/copy_afe.bin"));
    QFile::remove(outDir + QStringLiteral("/copy_ch0.bin"));
    return ms;
}

struct Result
{
    double ms = 0;
    qv::AfeCacheInfo info;
};

Result buildOnce(const QString& raw, std::int64_t index, const QString& outDir)
{
    const QString out = outDir + QStringLiteral("/AFE8_ECGData_%1.bin").arg(index);
    const QString fragment = outDir + QStringLiteral("/AFE8_CH0_%1.bin").arg(index);
    // Each run writes new files, as the copy does: overwriting the last run's outputs would add
    // the file system's work of dropping them to this side only.
    for (const QString& path : {out, fragment, Ops::afeCacheMetaPathOf(out)}) {
        QFile::remove(path);
    }
    QElapsedTimer timer;
    timer.start();
    Result result;
    result.info = qv::bench::finish(
        Ops::buildAfe8CacheForOneFile(std::vector<std::int64_t>{0}, index, true, raw, {}, out, QStringList{fragment}),
        "AFE cache build");
    result.ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    return result;
}

// Best of three, for the build as for the copy: on a shared machine one run can land on another
// program's burst of disk writes.
Result buildOne(const QString& raw, std::int64_t index, const QString& outDir)
{
    Result best = buildOnce(raw, index, outDir);
    for (int i = 1; i < 3; ++i) {
        Result next = buildOnce(raw, index, outDir);
        if (next.ms < best.ms) {
            best = next;
        }
    }
    return best;
}

double bestCopyMs(const QString& raw, std::size_t readBytes, const QString& outDir)
{
    double best = patternCopyMs(raw, readBytes, outDir);
    for (int i = 1; i < 3; ++i) {
        best = std::min(best, patternCopyMs(raw, readBytes, outDir));
    }
    return best;
}

void report(const char* label, const QString& raw, const Result& r, double readMs, double copyMs)
{
    const auto& s = r.info.frameIssueStats;
    std::printf("%s %s: build %.1f ms, plain copy in the build's pattern %.1f ms, ratio %.2f (goal >= 0.8); "
                "plain read %.1f ms; packets %lld, dropped %lld, padded %lld, skipped %lld, resyncs %lld, scanner %s\n",
                label,
                qPrintable(QFileInfo(raw).fileName()),
                r.ms,
                copyMs,
                copyMs / r.ms,
                readMs,
                static_cast<long long>(r.info.packets),
                static_cast<long long>(s.droppedFrames),
                static_cast<long long>(s.paddedPackets),
                static_cast<long long>(s.skippedBytes),
                static_cast<long long>(s.resyncCount),
                s.usedResyncScanner ? "yes" : "no");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString sessionDir;
    QString keepDir;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--session") == 0) {
            sessionDir = QString::fromLocal8Bit(argv[++i]);
        } else if (qstrcmp(argv[i], "--keep") == 0) {
            keepDir = QString::fromLocal8Bit(argv[++i]);
        }
    }
    QDir(workRoot()).removeRecursively();
    QDir().mkpath(workRoot());
    const QString outDir = keepDir.isEmpty() ? workRoot() : keepDir;
    QDir().mkpath(outDir);

    if (!sessionDir.isEmpty()) {
        const auto files = qv::bench::finish(Ops::scanEcgFiles(sessionDir), "scan");
        if (files.empty()) {
            std::fprintf(stderr, "no ecgdata_<N>.bin below %s\n", qPrintable(sessionDir));
            return 1;
        }
        for (const auto& f : files) {
            const double read = plainReadMs(f.path);
            const double copy = bestCopyMs(f.path, framePathReadBytes, workRoot());
            try {
                report("session", f.path, buildOne(f.path, f.fileIndex, outDir), read, copy);
            } catch (const std::exception& e) {
                std::printf("session %s: %s\n", qPrintable(f.name), e.what());
            }
        }
    } else {
        qv::test::SessionRecorder recorder({.fileCount = 1, .framesPerFile = 18000});
        const QString fast = workRoot() + QStringLiteral("/ecgdata_1.bin");
        writeFile(fast, recorder.rawFile(1));
        const double fastRead = plainReadMs(fast);
        const double fastCopy = bestCopyMs(fast, framePathReadBytes, workRoot());
        report("fast path", fast, buildOne(fast, 1, outDir), fastRead, fastCopy);

        qv::test::SessionRecorder shifted({.fileCount = 1, .framesPerFile = 18000});
        shifted.addFault(1, 0, qv::test::RawFrameFault::LeadingGarbage);
        const QString scanned = workRoot() + QStringLiteral("/ecgdata_2.bin");
        writeFile(scanned, shifted.rawFile(1));
        const double scannedRead = plainReadMs(scanned);
        const double scannedCopy = bestCopyMs(scanned, scannerReadBytes, workRoot());
        report("scanner", scanned, buildOne(scanned, 2, outDir), scannedRead, scannedCopy);
    }
    if (keepDir.isEmpty()) {
        QDir(workRoot()).removeRecursively();
    } else {
        std::printf("caches kept in %s\n", qPrintable(keepDir));
    }
    return 0;
}
