/*
 * Does the file side of a cache build: opens the input and outputs named in a request, wraps them
 * as byte readers and writers for the cache builder, runs it and sends one final message, done or
 * error, unless it was stopped. The wrappers turn failed file calls into exceptions, so that open,
 * read, write and flush errors meet in one handler. Success is reported only after the outputs
 * have been flushed and closed. The driver gets the work as a replaceable entry function, so tests
 * can put in their own.
 */
#include "afe8_build_worker.h"

#include "replay_file_work.h"
#include "toolkit/error_sink.h"
#include "toolkit/exception.h"

#include <QFileInfo>

#include <exception>
#include <memory>

namespace qv {

// ---- the worker over files ----

namespace {

using replay_detail::ReplayFile;

// Holds 81 whole packets of 3200 bytes.
constexpr std::size_t afeOutputBufferBytes = 262144;
// Holds 163 whole pieces of 400 bytes.
constexpr std::size_t fragmentOutputBufferBytes = 65536;

// Borrows the file, which must be open and must outlive the reader.
class FileReader final : public Afe8ByteReader
{
public:
    explicit FileReader(ReplayFile& file, const QString& path)
        : m_file(file)
        , m_path(path)
    {
    }

    std::int64_t length() override
    {
        return QFileInfo(m_path).size();
    }

    std::size_t read(std::uint8_t* data, std::size_t maxBytes) override
    {
        const std::size_t got = m_file.readFully(data, maxBytes);
        // Zero bytes without an error is the end of the file; bytes read before an error are still
        // handed over.
        if (got == 0 && m_file.hasError()) {
            throw Exception(QStringLiteral("Cannot read %1").arg(QFileInfo(m_path).fileName()));
        }
        return got;
    }

    void seek(std::int64_t offset) override
    {
        if (!m_file.seek(offset)) {
            throw Exception(QStringLiteral("Cannot seek in %1").arg(QFileInfo(m_path).fileName()));
        }
    }

private:
    ReplayFile& m_file;
    QString m_path;
};

class FileWriter final : public Afe8ByteWriter
{
public:
    FileWriter(ReplayFile& file, const QString& path)
        : m_file(file)
        , m_path(path)
    {
    }

    void write(const std::uint8_t* data, std::size_t size) override
    {
        // The file buffers its output, so a full disk may show only in a later write or at the
        // final flush.
        if (!m_file.write(data, size)) {
            throw Exception(QStringLiteral("Cannot write %1").arg(QFileInfo(m_path).fileName()));
        }
    }

private:
    ReplayFile& m_file;
    QString m_path;
};

QString workerErrorText(std::exception_ptr error)
{
    return errorText(std::move(error), QStringLiteral("unknown exception"));
}

} // namespace

void buildAfe8Worker(const Afe8BuildRequest& request, Afe8WorkerPort& port)
{
    // The files are declared outside the try so that both handlers can still close them; close()
    // therefore also meets files that were never opened.
    ReplayFile input;
    ReplayFile afeFile;
    // Held by pointer so that the writers' references stay valid when the vector grows.
    std::vector<std::unique_ptr<ReplayFile>> fragments;
    // Every file is closed before the worker reports its end, so whoever reuses the outputs after
    // "done" or "error" finds them released.
    auto closeAll = [&] {
        input.close();
        for (auto& fragment : fragments) {
            fragment->close();
        }
        afeFile.close();
    };
    // In an error text, -1 means that no frame had been reached.
    std::int64_t frameIndex = -1;
    Afe8WorkerMessage reply;
    reply.fileIndex = request.fileIndex;
    try {
        const std::vector<int> channels = afe8ChannelList(request.channelIndicesToWrite);
        if (!input.open(request.inputPath, "rb")) {
            throw Exception(QStringLiteral("Cannot open %1").arg(QFileInfo(request.inputPath).fileName()));
        }
        // The build writes one 3200-byte packet (and a 400-byte fragment piece) per frame: large
        // buffers make that a write to the file every few hundred frames, not every frame.
        if (!afeFile.open(request.outputPath, "wb", afeOutputBufferBytes)) {
            throw Exception(QStringLiteral("Cannot write %1").arg(QFileInfo(request.outputPath).fileName()));
        }
        std::vector<FileWriter> fragmentWriters;
        if (request.generatePerChannelCache) {
            const QStringList paths = request.perChannelOutputPaths.value_or(QStringList());
            // The paths must match the filtered list, not the request: for channels {0, 9, 3} the
            // 9 is dropped and two paths are needed, the first for 0 and the second for 3.
            if (!request.perChannelOutputPaths || static_cast<std::size_t>(paths.size()) != channels.size()) {
                throw StateError(QStringLiteral("perChannelOutputPaths must have length %1 when "
                                                "generatePerChannelCache=true")
                                     .arg(channels.size()));
            }
            fragmentWriters.reserve(channels.size());
            for (const QString& path : paths) {
                auto file = std::make_unique<ReplayFile>();
                if (!file->open(path, "wb", fragmentOutputBufferBytes)) {
                    throw Exception(QStringLiteral("Cannot write %1").arg(QFileInfo(path).fileName()));
                }
                fragmentWriters.emplace_back(*file, path);
                fragments.push_back(std::move(file));
            }
        }
        // Pointers are taken only after the last writer has been added, since growth of the vector
        // would move the writers.
        std::vector<Afe8ByteWriter*> fragmentOuts;
        for (FileWriter& writer : fragmentWriters) {
            fragmentOuts.push_back(&writer);
        }
        FileReader reader(input, request.inputPath);
        FileWriter afeWriter(afeFile, request.outputPath);
        Afe8CacheBuilder builder(request.fileIndex, request.fs, channels, reader, afeWriter, fragmentOuts, port);
        Afe8CacheBuilder::Outcome outcome;
        try {
            outcome = builder.run();
        } catch (...) {
            // The builder is destroyed when the exception leaves the enclosing block, so its frame
            // index is saved here for the error text.
            frameIndex = builder.frameIndex();
            throw;
        }
        frameIndex = builder.frameIndex();
        if (!outcome.startTs) {
            closeAll();
            reply.type = Afe8WorkerMessage::Type::Error;
            reply.error = QStringLiteral("No timestamp anchor found (timestampIndex never > 0).");
            port.send(reply);
            return;
        }
        // Written as a negated > so that a NaN is refused as well as an end equal to or before the
        // start.
        if (!outcome.endTs || !(*outcome.endTs > *outcome.startTs)) {
            closeAll();
            reply.type = Afe8WorkerMessage::Type::Error;
            reply.error = QStringLiteral("No usable ECG data end timestamp found.");
            port.send(reply);
            return;
        }
        input.close();
        for (auto& fragment : fragments) {
            // Buffered bytes that cannot be written show up here, so the flush must come before
            // close() and before the done message, while a failure can still become an error.
            if (!fragment->flush()) {
                throw Exception(QStringLiteral("Cannot write a channel fragment"));
            }
            fragment->close();
        }
        if (!afeFile.flush()) {
            throw Exception(QStringLiteral("Cannot write %1").arg(QFileInfo(request.outputPath).fileName()));
        }
        afeFile.close();
        reply.type = Afe8WorkerMessage::Type::Done;
        reply.startTs = *outcome.startTs;
        reply.endTs = *outcome.endTs;
        reply.processedPackets = outcome.processedPackets;
        reply.stats = outcome.stats;
        port.send(reply);
    } catch (const Afe8CacheBuilder::Stopped&) {
        // This handler must stay ahead of the catch-all, which would send an error for a requested
        // stop.
        closeAll(); // nobody listens any more
    } catch (...) {
        const QString text = workerErrorText(std::current_exception());
        closeAll();
        reply.type = Afe8WorkerMessage::Type::Error;
        reply.error = QStringLiteral("fileIndex=%1 input=%2 output=%3 frameIndex=%4 error=%5")
                          .arg(request.fileIndex)
                          .arg(request.inputPath, request.outputPath)
                          .arg(frameIndex)
                          .arg(text);
        reply.stackTrace = QStringLiteral("buildAfe8Worker");
        port.send(reply);
    }
}

namespace {

Afe8WorkerEntry& workerEntryOverride()
{
    // Empty until a test sets it; setter and getter share this one object.
    static Afe8WorkerEntry entry;
    return entry;
}

} // namespace

void setAfe8WorkerEntryForTesting(Afe8WorkerEntry entry)
{
    workerEntryOverride() = std::move(entry);
}

Afe8WorkerEntry afe8WorkerEntry()
{
    if (workerEntryOverride()) {
        return workerEntryOverride();
    }
    return [](const Afe8BuildRequest& request, Afe8WorkerPort& port) { buildAfe8Worker(request, port); };
}

} // namespace qv
