#pragma once

#include <QString>

#include <cstdint>

namespace qv {

// Frame-issue counters of one raw ECG file; the zero value starts every sum.
struct AfeFrameIssueStats
{
    std::int64_t droppedFrames = 0;
    std::int64_t validPackets = 0;
    std::int64_t paddedPackets = 0;
    std::int64_t skippedBytes = 0;
    std::int64_t resyncCount = 0;
    bool usedResyncScanner = false;

    [[nodiscard]] bool hasIssue() const
    {
        return droppedFrames > 0 || paddedPackets > 0 || skippedBytes > 0 || resyncCount > 0 || usedResyncScanner;
    }

    friend AfeFrameIssueStats operator+(const AfeFrameIssueStats& a, const AfeFrameIssueStats& b)
    {
        return {a.droppedFrames + b.droppedFrames,
                a.validPackets + b.validPackets,
                a.paddedPackets + b.paddedPackets,
                a.skippedBytes + b.skippedBytes,
                a.resyncCount + b.resyncCount,
                a.usedResyncScanner || b.usedResyncScanner};
    }

    friend bool operator==(const AfeFrameIssueStats&, const AfeFrameIssueStats&) = default;
};

// One built sample cache "AFE8_ECGData_<N>.bin" and the raw file it came from.
struct AfeCacheInfo
{
    std::int64_t fileIndex = 0;
    QString inputPath;
    QString outputPath;
    double startTs = 0;
    double endTs = 0;
    std::int64_t packets = 0;
    AfeFrameIssueStats frameIssueStats;

    friend bool operator==(const AfeCacheInfo&, const AfeCacheInfo&) = default;
};

} // namespace qv
