// The AFE cache build of one raw ECG file against a plain sequential read of the same file, in the
// same process: one hour of recording (18 000 frames, 116 MB) on the frame-by-frame path and on the
// resynchronising scanner (three stray bytes ahead of the first frame). Goal: at least 0.7 of the
// read's throughput on each path.
//
//   afe8_cache_build_bench                       the synthetic hour, made here and deleted after
//   afe8_cache_build_bench --session DIR         every "ecgdata_<N>.bin" below DIR instead (a real
//                                                device's recording, for instance)
//   afe8_cache_build_bench --keep DIR            keep the caches built (AFE files, metas, channel-0
//                                                fragments) in DIR for inspection
#include "pages/report/report_main/widgets/util/ecg_review_file_ops.h"
#include "session_recorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <QCoroTask>

#include <cstdio>
#include <vector>

namespace {

using Ops = qv::EcgReviewFileOps;

QString workRoot()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/afe8_cache_build_bench.data");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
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

struct Result
{
    double ms = 0;
    qv::AfeCacheInfo info;
};

Result buildOne(const QString& raw, std::int64_t index, const QString& outDir)
{
    const QString out = outDir + QStringLiteral("/AFE8_ECGData_%1.bin").arg(index);
    const QString fragment = outDir + QStringLiteral("/AFE8_CH0_%1.bin").arg(index);
    QElapsedTimer timer;
    timer.start();
    Result result;
    result.info = QCoro::waitFor(
        Ops::buildAfe8CacheForOneFile(std::vector<std::int64_t>{0}, index, true, raw, {}, out, QStringList{fragment}));
    result.ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    return result;
}

void report(const char* label, const QString& raw, const Result& r, double readMs)
{
    const auto& s = r.info.frameIssueStats;
    std::printf("%s %s: build %.1f ms, plain read %.1f ms, ratio %.2f (goal >= 0.7); packets %lld, dropped %lld, "
                "padded %lld, skipped %lld, resyncs %lld, scanner %s\n",
                label,
                qPrintable(QFileInfo(raw).fileName()),
                r.ms,
                readMs,
                readMs / r.ms,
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
        const auto files = QCoro::waitFor(Ops::scanEcgFiles(sessionDir));
        if (files.empty()) {
            std::fprintf(stderr, "no ecgdata_<N>.bin below %s\n", qPrintable(sessionDir));
            return 1;
        }
        for (const auto& f : files) {
            const double read = plainReadMs(f.path);
            try {
                report("session", f.path, buildOne(f.path, f.fileIndex, outDir), read);
            } catch (const std::exception& e) {
                std::printf("session %s: %s\n", qPrintable(f.name), e.what());
            }
        }
    } else {
        qv::test::SessionRecorder recorder({.fileCount = 1, .framesPerFile = 18000});
        const QString fast = workRoot() + QStringLiteral("/ecgdata_1.bin");
        writeFile(fast, recorder.rawFile(1));
        const double fastRead = plainReadMs(fast);
        report("fast path", fast, buildOne(fast, 1, outDir), fastRead);

        qv::test::SessionRecorder shifted({.fileCount = 1, .framesPerFile = 18000});
        shifted.addFault(1, 0, qv::test::RawFrameFault::LeadingGarbage);
        const QString scanned = workRoot() + QStringLiteral("/ecgdata_2.bin");
        writeFile(scanned, shifted.rawFile(1));
        const double scannedRead = plainReadMs(scanned);
        report("scanner", scanned, buildOne(scanned, 2, outDir), scannedRead);
    }
    if (keepDir.isEmpty()) {
        QDir(workRoot()).removeRecursively();
    } else {
        std::printf("caches kept in %s\n", qPrintable(keepDir));
    }
    return 0;
}
