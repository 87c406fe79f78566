// Replay file work in the same process as plain file work on the same bytes: the time-bounds scan
// of a raw ECG file against a plain sequential read (goal: at least 0.7 of the read's throughput)
// and the split of AFE cache files into eight channel files against a plain read-and-write copy of
// the same bytes in the same pattern (goal: at least 0.8 of the copy's throughput). Also printed: a
// windowed read plus LTTB of 45000 samples to 2400 points (goal: under 2 ms) and the R-peak build
// from 100 000 values against a std::sort of them (goal: at most 2x). Files live in the build folder
// and are deleted at the end.
//
// The split writes as many bytes as it reads, so it is bounded by what the file system charges for
// writes: it is measured on the build folder's disk and, where there is one, on a memory file
// system (/dev/shm), each beside the copy in its pattern (512 KiB reads, each written as eight
// 64 KiB pieces, one to each of eight files) and a plain read and copy for reference, with the
// input in the page cache and, on the disk, evicted from it first.
#include "bench_await.h"
#include "pages/report/report_main/widgets/util/ecg_review_file_ops.h"
#include "pages/report/report_main/widgets/util/replay_file_formats.h"
#include "session_recorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <QCoroTask>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using Ops = qv::EcgReviewFileOps;

QString workRoot()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/replay_files_bench.data");
}

void writeFile(const QString& path, const QByteArray& bytes, int copies = 1)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    for (int i = 0; i < copies; ++i) {
        file.write(bytes);
    }
}

// Milliseconds of the best of three runs.
template <typename Fn>
double bestMs(Fn fn)
{
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        fn();
        best = std::min(best, static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

void readFile(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QByteArray buffer(524288, '\0');
    qint64 sum = 0;
    while (const qint64 got = file.read(buffer.data(), buffer.size())) {
        if (got < 0) {
            break;
        }
        sum += buffer[0];
    }
    benchmark::DoNotOptimize(sum);
}

double plainReadMs(const QString& path)
{
    return bestMs([&] { readFile(path); });
}

void copyFiles(const QStringList& inputs, const QString& outputPath)
{
    QFile out(outputPath);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray buffer(524288, '\0');
    for (const QString& path : inputs) {
        QFile in(path);
        in.open(QIODevice::ReadOnly);
        while (const qint64 got = in.read(buffer.data(), buffer.size())) {
            if (got < 0 || out.write(buffer.constData(), got) != got) {
                break;
            }
        }
    }
}

// The split's input and output pattern without its work: 512 KiB reads, each written as eight
// 64 KiB pieces, one to each of eight files.
void copyInSplitPattern(const QStringList& inputs, const QStringList& outputPaths)
{
    std::vector<std::unique_ptr<QFile>> outs;
    for (const QString& path : outputPaths) {
        outs.push_back(std::make_unique<QFile>(path));
        outs.back()->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    }
    QByteArray buffer(524288, '\0');
    for (const QString& path : inputs) {
        QFile in(path);
        in.open(QIODevice::ReadOnly);
        while (const qint64 got = in.read(buffer.data(), buffer.size())) {
            if (got < 0) {
                break;
            }
            const qint64 piece = got / static_cast<qint64>(outs.size());
            for (std::size_t i = 0; i < outs.size(); ++i) {
                outs[i]->write(buffer.constData() + static_cast<qint64>(i) * piece, piece);
            }
        }
    }
}

// Drops the file's clean pages from the page cache, so the next read comes from the disk.
void evictFromPageCache(const QString& path)
{
#ifdef __linux__
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
#else
    (void)path;
#endif
}

struct SplitPlace
{
    const char* name;
    QString folder;
    bool canEvict = false; // a memory file system has no page cache to leave
    bool isLast = false;
};

std::vector<SplitPlace> splitPlaces()
{
    std::vector<SplitPlace> places;
#ifdef __linux__
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
        places.push_back({"memory file system /dev/shm",
                          QStringLiteral("/dev/shm/replay_files_bench.%1").arg(QCoreApplication::applicationPid()),
                          false});
    }
    places.push_back({"build folder's disk", workRoot() + QStringLiteral("/split"), true});
#else
    places.push_back({"build folder's disk", workRoot() + QStringLiteral("/split"), false});
#endif
    places.back().isLast = true;
    return places;
}

// User and system CPU milliseconds of the whole process (the split works on pool threads).
std::pair<double, double> cpuMs()
{
#ifdef __linux__
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return {ms(usage.ru_utime), ms(usage.ru_stime)};
#else
    return {0, 0};
#endif
}

// Where one run's time goes: user time is the program's own work, system time the kernel's
// (reads, page-cache writes, truncation).
template <typename Fn>
void printCpu(const char* what, Fn fn)
{
    const auto before = cpuMs();
    QElapsedTimer timer;
    timer.start();
    fn();
    const double wall = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const auto after = cpuMs();
    std::printf("  %s: %.1f ms wall, %.1f ms user, %.1f ms system\n",
                what,
                wall,
                after.first - before.first,
                after.second - before.second);
}

struct SplitFigures
{
    double readMs;
    double copyMs;
    double patternMs;
    double splitMs;
};

void printSplit(const char* place, const char* cache, const SplitFigures& f)
{
    std::printf("split into eight channels on the %s, %s: %.1f ms, plain copy in the split's pattern %.1f ms, "
                "ratio %.2f (goal >= 0.8); plain read %.1f ms, plain copy to one file %.1f ms\n",
                place,
                cache,
                f.splitMs,
                f.patternMs,
                f.patternMs / f.splitMs,
                f.readMs,
                f.copyMs);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QDir(workRoot()).removeRecursively();
    QDir().mkpath(workRoot());

    // 18 000 frames: one hour of recording, 116 MB.
    qv::test::SessionRecorder recorder({.fileCount = 1, .framesPerFile = 18000});
    const QString raw = workRoot() + QStringLiteral("/ecgdata_1.bin");
    writeFile(raw, recorder.rawFile(1));
    const double rawRead = plainReadMs(raw);
    const double scan = bestMs(
        [&] { benchmark::DoNotOptimize(qv::bench::finish(Ops::peekRawEcgTimeBounds(raw), "time-bounds scan")); });
    std::printf(
        "time-bounds scan: %.1f ms, plain read %.1f ms, ratio %.2f (goal >= 0.7)\n", scan, rawRead, rawRead / scan);

    // Four AFE files of 57.6 MB (18 000 packets each), split on each file system.
    const QByteArray packetBlock(3200 * 1000, '\x11');
    QStringList outputs;
    for (const auto& place : splitPlaces()) {
        QDir().mkpath(place.folder);
        QStringList afe;
        for (int i = 1; i <= 4; ++i) {
            afe << place.folder + QStringLiteral("/AFE8_ECGData_%1.bin").arg(i);
            writeFile(afe.back(), packetBlock, 18);
        }
        outputs.clear();
        for (int c = 0; c < 8; ++c) {
            outputs << place.folder + QStringLiteral("/AFE8_CH%1.bin").arg(c);
        }
        const auto split = [&] {
            qv::bench::finish(Ops::buildChannelCachesFromAfeFiles(afe, {0, 1, 2, 3, 4, 5, 6, 7}, {}, {}, outputs),
                              "split");
        };
        const auto copy = [&] { copyFiles(afe, place.folder + QStringLiteral("/copy.bin")); };
        const auto read = [&] {
            for (const QString& path : afe) {
                readFile(path);
            }
        };
        QStringList patternOutputs;
        for (int c = 0; c < 8; ++c) {
            patternOutputs << place.folder + QStringLiteral("/pattern%1.bin").arg(c);
        }
        const auto pattern = [&] { copyInSplitPattern(afe, patternOutputs); };
        const SplitFigures cached{bestMs(read), bestMs(copy), bestMs(pattern), bestMs(split)};
        printSplit(place.name, "input in the page cache", cached);
        printCpu("split", split);
        printCpu("plain copy in the split's pattern", pattern);
        if (place.canEvict) {
            const auto cold = [&](auto fn) {
                return [&afe, fn] {
                    for (const QString& path : afe) {
                        evictFromPageCache(path);
                    }
                    fn();
                };
            };
            printSplit(place.name,
                       "input evicted from the page cache",
                       {bestMs(cold(read)), bestMs(cold(copy)), bestMs(cold(pattern)), bestMs(cold(split))});
        }
        if (place.isLast) {
            break; // the channel files of the last place feed the windowed read below
        }
        QDir(place.folder).removeRecursively();
    }

    const double window = bestMs([&] {
        benchmark::DoNotOptimize(
            qv::bench::finish(Ops::readAfeChWindowLttbPolyline(outputs[0], 90000, 45000, 1200), "windowed read"));
    });
    std::vector<float> samples(45000);
    std::mt19937 random(1);
    std::normal_distribution<float> noise;
    for (float& v : samples) {
        v = noise(random);
    }
    const double lttb = bestMs([&] { benchmark::DoNotOptimize(qv::lttbDownsampleXY(samples, 2400)); });
    std::printf(
        "read + LTTB of 45000 samples to 2400 points: %.3f ms (LTTB alone %.3f ms; goal < 2 ms)\n", window, lttb);

    std::uniform_real_distribution<double> times(1.7e9, 1.7e9 + 86400);
    std::vector<double> peaks(100000);
    for (double& t : peaks) {
        t = times(random);
    }
    const QByteArray pos(reinterpret_cast<const char*>(peaks.data()), static_cast<qsizetype>(peaks.size() * 8));
    const double build = bestMs([&] {
        benchmark::DoNotOptimize(qv::buildRPeaksFromPosBytes(
            std::span(reinterpret_cast<const std::uint8_t*>(pos.constData()), static_cast<std::size_t>(pos.size()))));
    });
    const double sort = bestMs([&] {
        std::vector<double> copy = peaks;
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy);
    });
    std::printf("R-peak build of 100000 values: %.2f ms, std::sort %.2f ms, ratio %.2f (goal <= 2)\n",
                build,
                sort,
                build / sort);

    QDir(workRoot()).removeRecursively();
    return 0;
}
