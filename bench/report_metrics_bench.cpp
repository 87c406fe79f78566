// The staged report's file work against a plain read of the same bytes, in the same process: a
// long session's "hrlist.bin" (43 200 framed heart-rate records) and its "resplist.bin" read, parsed
// and folded into the report's figures (goal: at least 0.3 of the plain read's throughput). Also
// printed: the time to lay out and write the PDF report with its fonts already loaded.
#include "common/style/app_theme.h"
#include "pages/report/report_main/controller/report_metrics_math.h"
#include "pages/report/report_main/controller/report_pdf_document.h"
#include "session_recorder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <span>

namespace {

// applicationDirPath needs the application object, so call this only after main has created it.
QString workRoot()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/report_metrics_bench.data");
}

// The fastest run is the one least disturbed by other work on the machine. With runs at 0 the
// starting value 1e300 would come back.
template <typename Fn>
double bestMs(Fn fn, int runs = 5)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        fn();
        best = std::min(best, static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

// Both timed passes read through this function, so they pay the same price for opening, allocating
// and reading.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The span only points into the array, which must outlive it. Passing a temporary QByteArray and
// keeping the span would leave it dangling.
std::span<const std::uint8_t> bytesOf(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDir().mkpath(workRoot());
    const QString hrPath = workRoot() + QStringLiteral("/hrlist.bin");
    const QString respPath = workRoot() + QStringLiteral("/resplist.bin");
    {
        // 43 200 records of 10 s: the recorder makes the series files without the raw ones.
        qv::test::SessionRecipe recipe;
        recipe.fileCount = 1;
        // 43 200 records of 10 s at 5 frames a second make 2 160 000 frames, or five days of
        // recording.
        recipe.framesPerFile = 43'200 * 10 * 5;
        recipe.offBed = std::pair(3600, 7200);
        const qv::test::SessionRecorder recorder(recipe);
        // QFile buffers its writes. Both files are closed, and so flushed, at the end of this
        // block, before their sizes are taken and they are read back.
        QFile hr(hrPath);
        hr.open(QIODevice::WriteOnly | QIODevice::Truncate);
        hr.write(recorder.hrList());
        QFile resp(respPath);
        resp.open(QIODevice::WriteOnly | QIODevice::Truncate);
        resp.write(recorder.respList());
    }
    const qint64 total = QFileInfo(hrPath).size() + QFileInfo(respPath).size();

    // Writing the sum to a volatile forces the compiler to keep the byte loops of the plain read.
    volatile qint64 sink = 0;
    const double readMs = bestMs([&] {
        const QByteArray hr = readAll(hrPath);
        const QByteArray resp = readAll(respPath);
        qint64 sum = 0;
        for (const char c : hr) {
            // The cast keeps bytes from 0x80 up positive where char is signed: 0xFF adds 255, not
            // -1.
            sum += static_cast<unsigned char>(c);
        }
        for (const char c : resp) {
            sum += static_cast<unsigned char>(c);
        }
        sink = sink + sum;
    });
    // Declared outside the lambda because the figures of the last run go into the PDF below.
    qv::IndicatorReportMetrics metrics;
    const double computeMs = bestMs([&] {
        const QByteArray hr = readAll(hrPath);
        const QByteArray resp = readAll(respPath);
        qv::HrParseResult parsed = qv::parseHrValues(bytesOf(hr));
        const std::vector<double> respValues = qv::parseRespValues(bytesOf(resp));
        // Only onBedPoints is moved from, so hrValues and motionCount can still be read
        // afterwards. Each run parses afresh and has its own points to give away.
        const auto bed = qv::calcOnOffBedSeconds(std::move(parsed.onBedPoints), std::nullopt, std::nullopt);
        metrics.hrStat = qv::buildIndicatorStat(parsed.hrValues);
        metrics.respStat = qv::buildIndicatorStat(respValues);
        metrics.motionCount = parsed.motionCount;
        // Without a result the three durations keep the values they had.
        if (bed) {
            metrics.onBedSeconds = bed->first;
            metrics.offBedSeconds = bed->second;
            metrics.durationSeconds = bed->first + bed->second;
        }
    });
    std::printf("series files: %.1f MB\n", static_cast<double>(total) / 1e6);
    // Both passes read the same bytes, so the ratio of times is the ratio of throughputs: 3 ms
    // against 6 ms gives 0.50, which meets the goal.
    std::printf("plain read: %.2f ms, read + parse + figures: %.2f ms, ratio %.2f (goal >= 0.3)\n",
                readMs,
                computeMs,
                readMs / computeMs);

    // Loaded once, outside the timed lambda, so the PDF figure leaves out the font loading.
    const qv::ReportPdfTheme theme = qv::loadReportPdfTheme(qv::AppTheme::assetFontPath(qv::AppTheme::kRegularFontFile),
                                                            qv::AppTheme::assetFontPath(qv::AppTheme::kBoldFontFile));
    // Taken once so that every run lays out the same date and time.
    const QDateTime now = QDateTime::currentDateTime();
    const qv::ReportPdfInfo info{QStringLiteral("Tavrin"), QStringLiteral("数据报告"), QStringLiteral("数据报告"), now};
    qint64 pdfBytes = 0;
    const double pdfMs = bestMs([&] {
        // Only the size of the finished document is kept. It is not saved to a file, so no disk
        // write is timed.
        pdfBytes = qv::buildReportPdfDocument({now, metrics}, theme, QStringLiteral("Tavrin"), info).size();
    });
    std::printf("PDF report with cached fonts: %.2f ms, %lld bytes\n", pdfMs, static_cast<long long>(pdfBytes));
    // The exit code is 0 even when a goal is missed; the printed ratio is the only sign of it.
    QDir(workRoot()).removeRecursively();
    return 0;
}
