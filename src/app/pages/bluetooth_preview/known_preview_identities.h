#pragma once

#include "pages/setting/services/bluetooth_provisioning_service.h"

#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <optional>
#include <vector>

namespace qv {

// A remembered previewable device.
struct KnownPreviewDeviceIdentity
{
    QString address;          // trimmed, upper case
    QString name;             // trimmed, may be empty
    QStringList serviceUuids; // normalised, never empty, no repeats

    friend bool operator==(const KnownPreviewDeviceIdentity&, const KnownPreviewDeviceIdentity&) = default;
};

// The previewable devices remembered across runs, so that a device whose later advertisements lose
// their "bio" name stays previewable at the same address. At most 50, oldest first, kept in secure
// storage as a compact JSON array. Loading waits until the storage service is registered; a write
// happens only when the stored list changes, and at most once a write interval: past 50 nearby
// devices every advertisement changes the list, and a write each time would cost a core.
class KnownPreviewIdentities
{
public:
    static constexpr int maxCount = 50;
    static constexpr std::chrono::milliseconds defaultWriteInterval{1000};
    // The least time between two writes; a change within it is written when it has passed.
    std::chrono::milliseconds writeInterval = defaultWriteInterval;

    KnownPreviewIdentities();
    // A change still waiting for its write is written now.
    ~KnownPreviewIdentities();
    KnownPreviewIdentities(const KnownPreviewIdentities&) = delete;
    KnownPreviewIdentities& operator=(const KnownPreviewIdentities&) = delete;
    inline static const QString storageKey = QStringLiteral("bluetooth_preview_known_devices");
    inline static const QString previewServiceUuid = QStringLiteral("8f080004-1d20-4cc6-8ec0-00000000b066");

    // Trimmed, without "{" and "}", lower case.
    [[nodiscard]] static QString normalizeServiceUuid(const QString& uuid);
    // Trimmed, upper case.
    [[nodiscard]] static QString normalizeAddress(const QString& address);

    // The identities of a stored text; malformed entries are skipped, a later entry of an address
    // replaces the earlier one in its place, unreadable text gives what was read before the fault.
    [[nodiscard]] static std::vector<KnownPreviewDeviceIdentity> parse(const QString& text);
    [[nodiscard]] static QString serialize(const std::vector<KnownPreviewDeviceIdentity>& identities);

    // Reads the stored list once the storage service is registered; until then nothing is known.
    void ensureLoaded();
    // The identity at the device's address when the device advertises one of its service UUIDs.
    [[nodiscard]] std::optional<KnownPreviewDeviceIdentity> match(const BluetoothProvisioningDevice& device);
    // Adds or refreshes the device (its place kept), drops the oldest past 50 and saves on change.
    void remember(const BluetoothProvisioningDevice& device);

    [[nodiscard]] const std::vector<KnownPreviewDeviceIdentity>& identities() const
    {
        return m_identities;
    }

    [[nodiscard]] bool isLoaded() const
    {
        return m_isLoaded;
    }

    // Writes a change that waits for its interval now.
    void flush();

private:
    void save();
    void writeNow();

    std::vector<KnownPreviewDeviceIdentity> m_identities;
    bool m_isLoaded = false;
    QString m_lastSaved;
    QTimer m_writeTimer;
    std::optional<std::chrono::microseconds> m_lastWriteAt;
};

} // namespace qv
