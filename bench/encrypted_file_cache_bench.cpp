// The encrypted download cache on one 500 MB session file: encryptFile and materializeSessionDir
// against a plain copy of the same file through a 1 MiB buffer, in the same process. Prints each
// one's throughput as a share of the copy (goal: at least 0.5) and the growth of the peak resident
// memory during the operation (goal: under 8 MiB). The file lives in the build folder and is
// deleted at the end.
#include "bench_memory.h"
#include "common/services/encrypted_file_cache_service.h"
#include "common/services/storage_service.h"
#include "in_memory_secure_storage_backend.h"
#include "toolkit/service_registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QCoroTask>
#include <benchmark/benchmark.h>
#include <openssl/rand.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

using qv::bench::startPeakWindow;
using qv::bench::statusKiB;

using Cache = qv::EncryptedFileCacheService;

// Times three operations on the same source file and compares their rates. main registers a
// storage service with an in-memory secure backend, writes the source file, then runs the
// benchmarks in the order they are registered. They share files on disk: encryptFile leaves its
// output for materializeSessionDir to read. Each benchmark reports bytes per second and peak
// growth, which RatioReporter keeps under the run's name until main divides the rates by
// plainCopy's.
constexpr qint64 fileSize = 500LL * 1000 * 1000;
constexpr qint64 bufferSize = 1 << 20;

QString workRoot()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/encrypted_file_cache_bench.data");
}

QString sessionDir()
{
    return workRoot() + QStringLiteral("/downloads/S1");
}

QString plainSource()
{
    return workRoot() + QStringLiteral("/ecgdata_1.bin");
}

QString encryptedFile()
{
    return sessionDir() + QStringLiteral("/ecgdata_1.bin.qvc");
}

QString workDir()
{
    // The service derives this path from the session folder; materializeSessionDir is called with
    // the result, not with the session folder itself.
    return Cache::workDirForCanonicalDir(sessionDir());
}

void reportPeakGrowth(benchmark::State& state, qint64 baseKiB)
{
    const qint64 peak = statusKiB("VmHWM:");
    // Both readings are in KiB: a base of 20480 and a peak of 26624 give 6.0 MiB. A negative
    // reading yields -1, so it can't pass for real growth.
    state.counters["peak_growth_MiB"] = peak < 0 || baseKiB < 0 ? -1.0 : double(peak - baseKiB) / 1024.0;
}

void writeSourceFile()
{
    QDir().mkpath(workRoot());
    QFile file(plainSource());
    // Only the size is compared, so a file cut short by an interrupted run is written again.
    if (file.exists() && file.size() == fileSize) {
        return;
    }
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray block(bufferSize, Qt::Uninitialized);
    for (qint64 written = 0; written < fileSize; written += block.size()) {
        RAND_bytes(reinterpret_cast<unsigned char*>(block.data()), int(block.size()));
        // The size is no multiple of the buffer: 476 full blocks make 499,122,176 bytes, so the
        // 477th writes only the remaining 877,824.
        file.write(block.constData(), std::min<qint64>(block.size(), fileSize - written));
    }
}

void plainCopy(benchmark::State& state)
{
    const QString target = workRoot() + QStringLiteral("/copy.bin");
    QByteArray buffer(bufferSize, Qt::Uninitialized);
    qint64 base = 0;
    for (auto _ : state) {
        base = startPeakWindow();
        QFile in(plainSource());
        // Both files live inside the iteration, so closing them and flushing the last buffered
        // bytes counts in the copy's time.
        QFile out(target);
        in.open(QIODevice::ReadOnly);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // read gives 0 at the end and -1 on an error; either ends the loop.
        for (qint64 got = in.read(buffer.data(), bufferSize); got > 0; got = in.read(buffer.data(), bufferSize)) {
            out.write(buffer.constData(), got);
        }
    }
    // base is set anew by each iteration, so the growth reported is measured from the last one's
    // start.
    reportPeakGrowth(state, base);
    QFile::remove(target);
    state.SetBytesProcessed(state.iterations() * fileSize);
}

void encryptFile(benchmark::State& state)
{
    qint64 base = 0;
    for (auto _ : state) {
        base = startPeakWindow();
        QCoro::waitFor(Cache::encryptFile(encryptedFile(), plainSource()));
    }
    reportPeakGrowth(state, base);
    state.SetBytesProcessed(state.iterations() * fileSize);
}

void materializeSessionDir(benchmark::State& state)
{
    // Needed when a filter runs this benchmark without encryptFile; made before the loop, it stays
    // out of the timing.
    if (!QFile::exists(encryptedFile())) {
        QCoro::waitFor(Cache::encryptFile(encryptedFile(), plainSource()));
    }
    qint64 base = 0;
    for (auto _ : state) {
        // Each iteration must start without the previous one's output. The removal is untimed and
        // comes before the peak window opens.
        state.PauseTiming();
        QDir(workDir()).removeRecursively();
        state.ResumeTiming();
        base = startPeakWindow();
        QCoro::waitFor(Cache::materializeSessionDir(workDir()));
    }
    reportPeakGrowth(state, base);
    state.SetBytesProcessed(state.iterations() * fileSize);
}

// Iterations(3) and UseRealTime become part of the run's name, "plainCopy/iterations:3/real_time".
// main looks the rates up by these names, so a change here must be made there too. Real time also
// counts waits for the disk.
BENCHMARK(plainCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(encryptFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(materializeSessionDir)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Keeps each run's bytes per second so main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end()) {
                rates[run.benchmark_name()] = rate->second.value;
            }
            const auto growth = run.counters.find("peak_growth_MiB");
            if (growth != run.counters.end()) {
                peakGrowth[run.benchmark_name()] = growth->second.value;
            }
        }
    }

    std::map<std::string, double> rates;
    std::map<std::string, double> peakGrowth;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    // Declared before storage, so the folder is deleted only after the local pointer to the
    // service is gone.
    QTemporaryDir storageFolder;
    auto storage = std::make_shared<qv::StorageService>(storageFolder.path(),
                                                        std::make_unique<qv::test::InMemorySecureStorageBackend>());
    QCoro::waitFor(storage->init());
    qv::registry().put(storage, {}, true);
    writeSourceFile();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nthroughput as a share of a plain copy of the same file (goal >= 0.5), peak memory growth:\n");
    // Gives 0 when a filter left plainCopy out; the check below then prints no ratios instead of
    // dividing by zero.
    const double reference = reporter.rates["plainCopy/iterations:3/real_time"];
    for (const char* name : {"encryptFile/iterations:3/real_time", "materializeSessionDir/iterations:3/real_time"}) {
        if (reporter.rates.count(name) && reference > 0) {
            std::printf("  %-40s %.3f   %.1f MiB\n", name, reporter.rates[name] / reference, reporter.peakGrowth[name]);
        }
    }

    QDir(workRoot()).removeRecursively();
    qv::registry().reset();
    benchmark::Shutdown();
    return 0;
}
