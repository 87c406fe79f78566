/*
 * Turns the packets of a directory listing into groups of sessions. The header is read first; a
 * total of 0 means that the packet holds the whole listing, which is parsed at once. Otherwise
 * DirectoryHandler collects the fragments in one assembler per base type and sn until every seq
 * below total is present, then joins them in seq order and parses the result. A record may
 * straddle two fragments, so nothing is parsed before the join. Malformed input throws
 * FormatException.
 */
#include "directory_parser.h"

#include "byte_order.h"
#include "toolkit/exception.h"

#include <QStringList>

#include <algorithm>

namespace qv {

namespace {

// Only trailing zero bytes count as padding: 41 42 00 00 gives "AB", a zero between other bytes
// stays in the text, and a field of zeros alone gives an empty string.
QString utf8Text(std::span<const std::uint8_t> bytes)
{
    std::size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == 0) {
        --end;
    }
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(end));
}

// Names a field in the failure text; formatted only when a read fails. j = 0: a folder field.
struct Label
{
    int folder = 0;
    int session = 0;
    const char16_t* field = u"";

    // Folder 2 gives 第2个 and the field name, session 3 of folder 2 gives 第2个parent的第3个 and the
    // field name. Both counters start at 1, which frees 0 to mark a folder field.
    [[nodiscard]] QString text() const
    {
        if (session == 0) {
            return QStringLiteral("第%1个").arg(folder) + QString::fromUtf16(field);
        }
        return QStringLiteral("第%1个parent的第%2个").arg(folder).arg(session) + QString::fromUtf16(field);
    }
};

// Reads the content front to back; every read checks its bytes first.
class ContentReader
{
public:
    explicit ContentReader(std::span<const std::uint8_t> content)
        : m_content(content)
    {
    }

    std::span<const std::uint8_t> take(std::size_t width, const Label& label)
    {
        const std::size_t length = m_content.size();
        // The width is compared with what is left rather than added to the offset, so a huge width
        // cannot wrap around. At offset 90 of 100, a width of 12 throws and reports 10 bytes left.
        if (m_offset > length || width > length - m_offset) {
            const std::size_t left = m_offset < length ? length - m_offset : 0;
            throw FormatException(
                QStringLiteral("Type 130目录内容长度不足：读取%1时 offset=%2，需要%3字节，实际剩余=%4字节，总长度=%5")
                    .arg(label.text())
                    .arg(m_offset)
                    .arg(width)
                    .arg(left)
                    .arg(length));
        }
        const auto bytes = m_content.subspan(m_offset, width);
        m_offset += width;
        return bytes;
    }

    QString text(std::size_t width, const Label& label)
    {
        return utf8Text(take(width, label));
    }

    std::uint8_t u8(const Label& label)
    {
        return take(1, label)[0];
    }

    std::uint16_t u16le(const Label& label)
    {
        return loadLe16(take(2, label));
    }

    std::uint32_t u32le(const Label& label)
    {
        return loadLe32(take(4, label));
    }

    [[nodiscard]] std::size_t offset() const
    {
        return m_offset;
    }

private:
    // A view only: the bytes belong to the caller and must outlive the reader.
    std::span<const std::uint8_t> m_content;
    std::size_t m_offset = 0;
};

} // namespace

std::array<std::uint8_t, 2> buildDirectoryPayload(bool includeDeleted)
{
    return {static_cast<std::uint8_t>(includeDeleted ? 1 : 0), 0};
}

// The layout is fixed: sn in bytes 0 to 31, seq at 32, total at 36, parentCount at 40. The length
// check therefore has to cover at least 42 bytes before these reads.
DirectoryFragment parseDirectoryFragmentHeader(std::span<const std::uint8_t> payload)
{
    if (payload.size() < directoryHeaderLength) {
        throw FormatException(QStringLiteral("Type 130目录分片头长度不足：需要至少%1字节，实际%2字节")
                                  .arg(directoryHeaderLength)
                                  .arg(payload.size()));
    }
    DirectoryFragment fragment;
    fragment.sn = utf8Text(payload.first(32));
    fragment.seq = loadLe32(payload, 32);
    fragment.total = loadLe32(payload, 36);
    fragment.parentCount = loadLe16(payload, 40);
    // subspan copies nothing, so the content can be read only while the payload lives.
    fragment.content = payload.subspan(directoryHeaderLength);
    // A total of 3 allows seq 0 to 2. With total 0 the seq is not checked, since such a packet
    // stands alone.
    if (fragment.total >= 1 && fragment.seq >= fragment.total) {
        throw FormatException(
            QStringLiteral("Type 130目录分片序号非法：seq=%1，total=%2").arg(fragment.seq).arg(fragment.total));
    }
    // Bounds how many fragments an assembler may have to collect and how far missingSeqs loops.
    if (fragment.total > directoryMaxTotal) {
        throw FormatException(
            QStringLiteral("Type 130目录分片总数超限：total=%1，上限=%2").arg(fragment.total).arg(directoryMaxTotal));
    }
    return fragment;
}

std::vector<DirGroup> parseDirectoryContent130(std::span<const std::uint8_t> content, std::uint16_t parentCount)
{
    ContentReader reader(content);
    std::vector<DirGroup> groups;
    // A folder takes 92 bytes (32 + 32 + 2 + 8 + 16 + 2) and each of its sessions 44 (24 + 4 + 4 +
    // 4 + 1 + 1 + 1 + 5), so a folder with two sessions fills 180. Each read starts where the last
    // one ended: changing a width or the order shifts everything after it.
    for (int i = 1; i <= parentCount; ++i) {
        DirGroup group;
        group.parentDir = reader.text(32, {i, 0, u"parentDir名称"});
        group.patient = reader.text(32, {i, 0, u"姓名"});
        group.gender = reader.u16le({i, 0, u"性别"});
        group.birth = reader.text(8, {i, 0, u"出生年月"});
        group.caseNo = reader.text(16, {i, 0, u"病人编号"});
        const int sessionCount = reader.u16le({i, 0, u"Session数量"});
        for (int j = 1; j <= sessionCount; ++j) {
            SessionMeta meta;
            meta.name = reader.text(24, {i, j, u"Session名称"});
            // Seconds become milliseconds in 64 bits, because 1700000000 * 1000 does not fit the
            // 32 bits that were read.
            meta.startMs = std::int64_t{reader.u32le({i, j, u"StartTime"})} * 1000;
            meta.endMs = std::int64_t{reader.u32le({i, j, u"EndTime"})} * 1000;
            meta.fileSize = reader.u32le({i, j, u"文件大小"});
            meta.progress = reader.u8({i, j, u"上传进度"});
            meta.deleteStatus = reader.u8({i, j, u"删除状态"});
            meta.uploadStatus = reader.u8({i, j, u"上传状态"});
            (void)reader.take(5, {i, j, u"保留字段"});
            group.children.push_back(std::move(meta));
        }
        groups.push_back(std::move(group));
    }
    // Bytes left over mean that parentCount and the content disagree, so the groups read so far
    // are discarded. With parentCount 0 the content has to be empty.
    if (reader.offset() != content.size()) {
        throw FormatException(
            QStringLiteral("Type 130目录内容解析后仍有多余字节：offset=%1，总长度=%2，多余=%3字节，parent_count=%4")
                .arg(reader.offset())
                .arg(content.size())
                .arg(content.size() - reader.offset())
                .arg(parentCount));
    }
    return groups;
}

// A payload shorter than 32 bytes gives the text that is there instead of throwing, unlike the
// header parse.
QString extractSn32(std::span<const std::uint8_t> payload)
{
    return utf8Text(payload.first(std::min<std::size_t>(32, payload.size())));
}

void DirectoryAssembler::addFragment(const DirectoryFragment& fragment)
{
    // Fragments with different totals cannot belong to one listing; the new one becomes the first
    // of a fresh collection.
    if (m_total && *m_total != fragment.total) {
        reset();
    }
    if (fragment.seq == 0) {
        // A second, different fragment 0 starts a new listing: the rest of the old one is stale.
        // An identical one is a repeat and only replaces its copy.
        const auto it = m_fragments.find(0);
        if (it != m_fragments.end()
            && (it->second.parentCount != fragment.parentCount
                || !std::equal(it->second.content.begin(),
                               it->second.content.end(),
                               fragment.content.begin(),
                               fragment.content.end()))) {
            reset();
        }
    }
    if (!m_total) {
        m_total = fragment.total;
    }
    // The count of fragment 0 decides; that of the first fragment to arrive serves only until
    // then.
    if (!m_parentCount || fragment.seq == 0) {
        m_parentCount = fragment.parentCount;
    }
    // The bytes are copied so that they outlive the packet. A repeated seq overwrites its entry,
    // so the size of the map counts distinct fragments.
    m_fragments[fragment.seq] = Stored{{fragment.content.begin(), fragment.content.end()}, fragment.parentCount};
}

bool DirectoryAssembler::isComplete() const
{
    // Every stored seq lies below total (a fragment of another total resets the assembler first).
    return m_total && *m_total > 0 && m_fragments.size() == *m_total;
}

std::vector<std::uint32_t> DirectoryAssembler::missingSeqs() const
{
    std::vector<std::uint32_t> missing;
    if (!m_total) {
        return missing;
    }
    // Walks the map and the numbers side by side, relying on ascending keys: total 4 with 0 and 2
    // stored gives 1 and 3.
    auto it = m_fragments.begin();
    for (std::uint32_t seq = 0; seq < *m_total; ++seq) {
        if (it != m_fragments.end() && it->first == seq) {
            ++it;
        } else {
            missing.push_back(seq);
        }
    }
    return missing;
}

std::vector<std::uint8_t> DirectoryAssembler::buildContent() const
{
    if (!isComplete()) {
        QStringList missing;
        for (const std::uint32_t seq : missingSeqs()) {
            missing.append(QString::number(seq));
        }
        throw FormatException(QStringLiteral("Type 130目录分片尚未收齐：missing=%1").arg(missing.join(u',')));
    }
    std::size_t size = 0;
    for (const auto& [seq, stored] : m_fragments) {
        size += stored.content.size();
    }
    std::vector<std::uint8_t> content;
    content.reserve(size);
    for (const auto& [seq, stored] : m_fragments) {
        content.insert(content.end(), stored.content.begin(), stored.content.end());
    }
    return content;
}

void DirectoryAssembler::reset()
{
    m_fragments.clear();
    m_total.reset();
    m_parentCount.reset();
}

std::optional<DirectoryResult> DirectoryHandler::handle(const PacketModel& packet)
{
    const DirectoryFragment fragment = parseDirectoryFragmentHeader(packet.payload);
    if (fragment.total == 0) {
        return DirectoryResult{fragment.sn, parseDirectoryContent130(fragment.content, fragment.parentCount)};
    }
    // With sn in the key, listings of several devices can arrive interleaved without mixing.
    const auto key = std::make_pair(packet.baseType, fragment.sn);
    if (!m_assemblers.contains(key)) {
        std::erase(m_started, key); // an ended listing of the same device
        m_started.push_back(key);
        // Gives up the listings that started earliest to make room. A key whose listing has
        // already ended erases no assembler, and the loop goes on to the next.
        while (m_assemblers.size() >= kListingsInProgressMax && !m_started.empty()) {
            m_assemblers.erase(m_started.front());
            m_started.pop_front();
        }
        // Keys of listings that ended since cannot pile up behind the ones in progress.
        if (m_started.size() > 2 * kListingsInProgressMax) {
            std::erase_if(m_started, [this](const ListingKey& started) { return !m_assemblers.contains(started); });
        }
    }
    auto& assembler = m_assemblers[key];
    assembler.addFragment(fragment);
    if (!assembler.isComplete()) {
        return std::nullopt;
    }
    // Both values are taken out before the erase below, which destroys the object that assembler
    // refers to.
    const std::vector<std::uint8_t> content = assembler.buildContent();
    const std::uint16_t parentCount = assembler.parentCount().value_or(0);
    // The assembler goes whether or not its content parses, so the next listing starts afresh.
    m_assemblers.erase(key);
    return DirectoryResult{fragment.sn, parseDirectoryContent130(content, parentCount)};
}

std::optional<DirectoryResult> DirectoryHandler::handleDirectory(const PacketModel& packet)
{
    return shared().handle(packet);
}

// The fragments of a listing arrive over several calls and have to meet in the same assemblers,
// hence one handler for the whole process. handle takes no lock, so calls must not overlap.
DirectoryHandler& DirectoryHandler::shared()
{
    static DirectoryHandler handler;
    return handler;
}

// Gives nullptr when no such listing is in progress. The pointer must not be kept across handle,
// which destroys an assembler once its listing is complete or has to make room.
const DirectoryAssembler* DirectoryHandler::assembler(std::uint16_t baseType, const QString& sn) const
{
    const auto it = m_assemblers.find(std::make_pair(baseType, sn));
    return it == m_assemblers.end() ? nullptr : &it->second;
}

} // namespace qv
