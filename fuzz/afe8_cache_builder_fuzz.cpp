// The AFE cache builder over outside bytes: a raw ECG file as it arrives from a device, including
// torn frames, stray magics and wild package indexes. Nothing may crash or hang, only qv::Exception
// may come out, and the cache bytes and counters must not depend on how the reads are cut.
#include "pages/report/report_main/widgets/util/afe8_cache_builder.h"
#include "toolkit/exception.h"

#include <QByteArray>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

class Reader final : public qv::Afe8ByteReader
{
public:
    Reader(const std::uint8_t* data, std::size_t size, std::size_t cut)
        : m_data(data)
        , m_size(size)
        , m_cut(std::max<std::size_t>(1, cut))
    {
    }

    std::int64_t length() override
    {
        return static_cast<std::int64_t>(m_size);
    }

    std::size_t read(std::uint8_t* into, std::size_t maxBytes) override
    {
        const std::size_t n = std::min({maxBytes, m_size - m_pos, m_cut});
        std::memcpy(into, m_data + m_pos, n);
        m_pos += n;
        return n;
    }

    void seek(std::int64_t offset) override
    {
        m_pos = std::min(static_cast<std::size_t>(offset), m_size);
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_cut;
    std::size_t m_pos = 0;
};

// Keeps a digest rather than the bytes: a padded gap may write up to 96 MB of zeros.
class Writer final : public qv::Afe8ByteWriter
{
public:
    void write(const std::uint8_t* data, std::size_t size) override
    {
        for (std::size_t i = 0; i < size; ++i) {
            m_hash = (m_hash ^ data[i]) * 1099511628211ull;
        }
        m_length += size;
    }

    bool operator==(const Writer& other) const
    {
        return m_hash == other.m_hash && m_length == other.m_length;
    }

private:
    std::uint64_t m_hash = 1469598103934665603ull;
    std::size_t m_length = 0;
};

class Port final : public qv::Afe8WorkerPort
{
public:
    void send(qv::Afe8WorkerMessage) override {}

    [[nodiscard]] bool stopRequested() const override
    {
        return false;
    }
};

struct Run
{
    Writer afe;
    Writer fragment;
    std::optional<qv::Afe8CacheBuilder::Outcome> outcome;
    QByteArray error;
};

Run build(const std::uint8_t* data, std::size_t size, std::size_t cut)
{
    Run run;
    Reader reader(data, size, cut);
    Port port;
    qv::Afe8CacheBuilder builder(1, 500, {3}, reader, run.afe, {&run.fragment}, port);
    try {
        run.outcome = builder.run();
    } catch (const qv::Exception& e) {
        run.error = e.what();
    }
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const std::size_t cut = 1 + (static_cast<std::size_t>(data[0]) * 53) % 9000;
    const Run whole = build(data + 1, size - 1, 1 << 30);
    const Run pieces = build(data + 1, size - 1, cut);
    if (!(whole.afe == pieces.afe) || !(whole.fragment == pieces.fragment) || whole.error != pieces.error
        || whole.outcome.has_value() != pieces.outcome.has_value()) {
        std::abort();
    }
    if (whole.outcome) {
        const auto& a = *whole.outcome;
        const auto& b = *pieces.outcome;
        if (!(a.stats == b.stats) || a.processedPackets != b.processedPackets || a.startTs != b.startTs
            || a.endTs != b.endTs) {
            std::abort();
        }
    }
    return 0;
}
