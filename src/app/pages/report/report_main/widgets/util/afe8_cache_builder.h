#pragma once

#include "models/afe_cache_info.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

// The one message that starts a worker.
struct Afe8BuildRequest
{
    std::int64_t fileIndex = 0;
    QString inputPath;
    QString outputPath;
    int fs = 500;
    bool generatePerChannelCache = false;
    std::optional<QStringList> perChannelOutputPaths;
    std::optional<std::vector<std::int64_t>> channelIndicesToWrite;
};

// Everything a worker reports: "progress" (at most one per 150 ms, the final one always), then
// "done" or "error".
struct Afe8WorkerMessage
{
    enum class Type
    {
        Progress,
        Done,
        Error,
    };

    Type type = Type::Progress;
    std::int64_t fileIndex = 0;
    double p01 = 0;
    std::int64_t processedPackets = 0; // "packets" of a done message
    AfeFrameIssueStats stats;
    std::optional<double> fileStartTs;
    double startTs = 0;
    double endTs = 0;
    QString error;
    QString stackTrace;
};

// The worker's side of its channel to the driver: messages out, the stop request in. Sending after
// the driver has gone is harmless.
class Afe8WorkerPort
{
public:
    virtual ~Afe8WorkerPort() = default;
    virtual void send(Afe8WorkerMessage message) = 0;
    [[nodiscard]] virtual bool stopRequested() const = 0;
};

// Where the builder reads raw bytes from. read may give fewer bytes than asked (0 only at the end).
class Afe8ByteReader
{
public:
    virtual ~Afe8ByteReader() = default;
    [[nodiscard]] virtual std::int64_t length() = 0;
    virtual std::size_t read(std::uint8_t* data, std::size_t maxBytes) = 0;
    virtual void seek(std::int64_t offset) = 0;
};

// Where the builder appends cache bytes; a failed write throws.
class Afe8ByteWriter
{
public:
    virtual ~Afe8ByteWriter() = default;
    virtual void write(const std::uint8_t* data, std::size_t size) = 0;
};

// "perChannelOutputPaths must have length …" and the channel rule: entries 0 to 7 kept in order;
// absent or empty means all eight.
[[nodiscard]] std::vector<int> afe8ChannelList(const std::optional<std::vector<std::int64_t>>& requested);

// Turns the upload sample frames of one raw file into AFE packets (8 filtered channels, 3200 bytes
// per packet) and channel fragments (400 bytes per packet and channel), padding package-index gaps
// with zero packets. No files, no Qt objects: tests and fuzzing feed it bytes in any cut.
class Afe8CacheBuilder
{
public:
    struct Outcome
    {
        std::optional<double> startTs;
        std::optional<double> endTs;
        std::int64_t processedPackets = 0;
        AfeFrameIssueStats stats;
    };

    // The stop request is thrown out as this, checked before every frame and every read.
    struct Stopped
    {
    };

    Afe8CacheBuilder(std::int64_t fileIndex,
                     int fs,
                     std::vector<int> channels,
                     Afe8ByteReader& reader,
                     Afe8ByteWriter& afeOut,
                     std::vector<Afe8ByteWriter*> fragmentOuts,
                     Afe8WorkerPort& port);
    ~Afe8CacheBuilder();

    Afe8CacheBuilder(const Afe8CacheBuilder&) = delete;
    Afe8CacheBuilder& operator=(const Afe8CacheBuilder&) = delete;

    // Reads the whole input and sends the final progress; throws on a write failure or an abnormal
    // package-index gap, and Stopped on a stop request.
    Outcome run();

    // Position of the frame being processed (-1 before the first), for error texts.
    [[nodiscard]] std::int64_t frameIndex() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace qv
