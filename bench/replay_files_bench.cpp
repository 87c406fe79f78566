// Replay file work against a plain sequential read of the same bytes, in the same process:
// the time-bounds scan of a raw ECG file (goal: at least 0.7 of the read's throughput) and the split
// of AFE cache files into eight channel files (goal: at least 0.7). Also printed: a windowed read
// plus LTTB of 45000 samples to 2400 points (goal: under 2 ms) and the R-peak build from 100 000
// values against a std::sort of them (goal: at most 2x). Files live in the build folder and are
// deleted at the end.
#include "pages/report/report_main/widgets/util/ecg_review_file_ops.h"
#include "pages/report/report_main/widgets/util/replay_file_formats.h"
#include "session_recorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <QCoroTask>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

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

double plainReadMs(const QString& path)
{
    return bestMs([&] {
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
    });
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
    const double scan = bestMs([&] { benchmark::DoNotOptimize(QCoro::waitFor(Ops::peekRawEcgTimeBounds(raw))); });
    std::printf(
        "time-bounds scan: %.1f ms, plain read %.1f ms, ratio %.2f (goal >= 0.7)\n", scan, rawRead, rawRead / scan);

    // Four AFE files of 57.6 MB (18 000 packets each).
    QStringList afe;
    const QByteArray packetBlock(3200 * 1000, '\x11');
    for (int i = 1; i <= 4; ++i) {
        afe << workRoot() + QStringLiteral("/AFE8_ECGData_%1.bin").arg(i);
        writeFile(afe.back(), packetBlock, 18);
    }
    double afeRead = 0;
    for (const QString& path : afe) {
        afeRead += plainReadMs(path);
    }
    QStringList outputs;
    for (int c = 0; c < 8; ++c) {
        outputs << workRoot() + QStringLiteral("/AFE8_CH%1.bin").arg(c);
    }
    const double split = bestMs([&] {
        QCoro::waitFor(Ops::buildChannelCachesFromAfeFiles(afe, {0, 1, 2, 3, 4, 5, 6, 7}, {}, {}, outputs));
    });
    std::printf("split into eight channels: %.1f ms, plain read %.1f ms, ratio %.2f (goal >= 0.7)\n",
                split,
                afeRead,
                afeRead / split);
    // The split writes as many bytes as it reads, so a plain copy of the same bytes is its floor: on
    // a disk whose writes cost far more than page-cache reads, the ratio above is bounded by this one.
    const double plainCopy = bestMs([&] {
        QFile out(workRoot() + QStringLiteral("/copy.bin"));
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QByteArray buffer(524288, '\0');
        for (const QString& path : afe) {
            QFile in(path);
            in.open(QIODevice::ReadOnly);
            while (const qint64 got = in.read(buffer.data(), buffer.size())) {
                if (got < 0 || out.write(buffer.constData(), got) != got) {
                    break;
                }
            }
        }
    });
    std::printf("plain copy of the same bytes: %.1f ms, ratio to the read %.2f, split against the copy %.2f\n",
                plainCopy,
                afeRead / plainCopy,
                plainCopy / split);

    const double window = bestMs([&] {
        benchmark::DoNotOptimize(QCoro::waitFor(Ops::readAfeChWindowLttbPolyline(outputs[0], 90000, 45000, 1200)));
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
