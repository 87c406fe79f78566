#pragma once

#include "packet_model.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace qv {

// One recorded session of a device's storage card.
struct SessionMeta
{
    QString name;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::int64_t fileSize = 0;
    int progress = 0;
    int deleteStatus = 0;
    int uploadStatus = 0; // 4 = upload cancelled
    bool isChecked = false;

    // Cancelled sessions are left out of every size, progress and completion figure.
    [[nodiscard]] bool countsForUploadProgress() const
    {
        return uploadStatus != 4;
    }

    friend bool operator==(const SessionMeta&, const SessionMeta&) = default;
};

// One patient folder.
struct DirGroup
{
    QString parentDir;
    QString patient;
    int gender = 0;
    QString birth;
    QString caseNo;
    std::vector<SessionMeta> children;
    bool isExpanded = false;
    bool isChecked = false;

    friend bool operator==(const DirGroup&, const DirGroup&) = default;
};

// One device's listing (type 130) or upload-progress report (type 6).
struct DirectoryResult
{
    QString sn;
    std::vector<DirGroup> groups;
    bool isExpanded = false;
    bool isChecked = false;
    bool includeDeleted = false;

    friend bool operator==(const DirectoryResult&, const DirectoryResult&) = default;
};

// One parsed fragment header; content views the payload from offset 42.
struct DirectoryFragment
{
    QString sn;
    std::uint32_t seq = 0;
    std::uint32_t total = 0; // 0 = the listing is in this one frame
    std::uint16_t parentCount = 0;
    std::span<const std::uint8_t> content;
};

inline constexpr std::size_t directoryHeaderLength = 42;

// Fragment numbers are 32-bit on the wire, but a listing split into more than this many frames is
// refused: holding it would take gigabytes, and its completeness checks would loop for ages.
inline constexpr std::uint32_t directoryMaxTotal = 65535;

// The 2-byte request payload behind the SN field of a type-130 frame.
[[nodiscard]] std::array<std::uint8_t, 2> buildDirectoryPayload(bool includeDeleted);

// Throws FormatException for a short header, a seq not below a non-zero total, or a total above
// directoryMaxTotal.
[[nodiscard]] DirectoryFragment parseDirectoryFragmentHeader(std::span<const std::uint8_t> payload);

// Throws FormatException when the content does not hold exactly parentCount folder entries.
[[nodiscard]] std::vector<DirGroup> parseDirectoryContent130(std::span<const std::uint8_t> content,
                                                             std::uint16_t parentCount);

// The SN text of the first 32 bytes (fewer when the payload is shorter).
[[nodiscard]] QString extractSn32(std::span<const std::uint8_t> payload);

// The fragments of one device's listing in progress.
class DirectoryAssembler
{
public:
    // fragment.total must be at least 1 and above fragment.seq.
    void addFragment(const DirectoryFragment& fragment);

    [[nodiscard]] bool isComplete() const;
    [[nodiscard]] std::vector<std::uint32_t> missingSeqs() const;

    [[nodiscard]] std::size_t fragmentCount() const
    {
        return m_fragments.size();
    }

    [[nodiscard]] std::optional<std::uint32_t> total() const
    {
        return m_total;
    }

    [[nodiscard]] std::optional<std::uint16_t> parentCount() const
    {
        return m_parentCount;
    }

    // The contents joined in seq order; throws FormatException when incomplete.
    [[nodiscard]] std::vector<std::uint8_t> buildContent() const;

    void reset();

private:
    struct Stored
    {
        std::vector<std::uint8_t> content;
        std::uint16_t parentCount = 0;
    };

    std::map<std::uint32_t, Stored> m_fragments;
    std::optional<std::uint32_t> m_total;
    std::optional<std::uint16_t> m_parentCount;
};

// Reassembles and parses the directory packets (types 6 and 130) of every device.
class DirectoryHandler
{
public:
    // Listings in progress kept at a time: any device may start one under any SN, and a burst of
    // invented SNs must not hold fragments without end. Beyond it, the one started first is dropped.
    static constexpr std::size_t kListingsInProgressMax = 64;

    // A result when a listing is complete, nothing while fragments are missing; throws
    // FormatException for a malformed packet.
    [[nodiscard]] std::optional<DirectoryResult> handle(const PacketModel& packet);

    // The application-wide handler.
    [[nodiscard]] static std::optional<DirectoryResult> handleDirectory(const PacketModel& packet);
    [[nodiscard]] static DirectoryHandler& shared();

    [[nodiscard]] std::size_t assemblerCount() const
    {
        return m_assemblers.size();
    }

    [[nodiscard]] const DirectoryAssembler* assembler(std::uint16_t baseType, const QString& sn) const;

    // Drops every listing in progress (a signed-out session's fragments never join the next one's).
    void clear()
    {
        m_assemblers.clear();
        m_started.clear();
    }

private:
    using ListingKey = std::pair<std::uint16_t, QString>;

    // Progress reports and listings of one device are assembled apart: key = (base type, SN).
    std::map<ListingKey, DirectoryAssembler> m_assemblers;
    // The keys in the order their listings started (a key that is gone may still stand here).
    std::deque<ListingKey> m_started;
};

} // namespace qv
