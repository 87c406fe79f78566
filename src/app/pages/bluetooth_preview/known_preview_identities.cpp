/*
 * Keeps a short list of devices by address and writes it to storage as JSON text. Addresses and
 * service UUIDs go through the same normalisers on every path (parse(), remember(), match()), so
 * plain string comparison is enough to find them again. match() and remember() first call
 * ensureLoaded(), which merges the stored list into m_identities once storage is registered.
 * Changes go through save(), which either calls writeNow() at once or arms m_writeTimer to do so
 * later. writeNow() compares the serialised list with m_lastSaved and hands only a different text
 * to storage.
 */
#include "known_preview_identities.h"

#include "common/services/storage_service.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qv {

namespace {

using Json = nlohmann::ordered_json;

// Turns any JSON value into text without throwing on its type: a string as it is, null as empty,
// anything else as its JSON form, so the number 123 gives "123".
QString identityText(const Json& value)
{
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_null()) {
        return {};
    }
    return QString::fromStdString(value.dump());
}

// The one way UUIDs enter an entry; it keeps serviceUuids normalised, without blanks and without
// repeats.
void addUuid(QStringList& uuids, const QString& uuid)
{
    const QString normalized = KnownPreviewIdentities::normalizeServiceUuid(uuid);
    if (!normalized.isEmpty() && !uuids.contains(normalized)) {
        uuids.append(normalized);
    }
}

// Checked before each StorageService::to(), since this class may be used before the service
// exists.
bool isStorageRegistered()
{
    return registry().isRegistered<StorageService>();
}

} // namespace

KnownPreviewIdentities::KnownPreviewIdentities()
{
    m_writeTimer.setSingleShot(true);
    m_writeTimer.callOnTimeout([this] { writeNow(); });
}

KnownPreviewIdentities::~KnownPreviewIdentities()
{
    // A waiting write would be lost with the timer, which is destroyed right after this body.
    flush();
}

QString KnownPreviewIdentities::normalizeServiceUuid(const QString& uuid)
{
    // " {ABCD-01} " becomes "abcd-01", so braced and bare spellings compare equal.
    QString text = uuid.trimmed();
    text.remove(QLatin1Char('{'));
    text.remove(QLatin1Char('}'));
    return text.toLower();
}

QString KnownPreviewIdentities::normalizeAddress(const QString& address)
{
    return address.trimmed().toUpper();
}

std::vector<KnownPreviewDeviceIdentity> KnownPreviewIdentities::parse(const QString& text)
{
    std::vector<KnownPreviewDeviceIdentity> identities;
    const QByteArray bytes = text.trimmed().toUtf8();
    if (bytes.isEmpty()) {
        return identities;
    }
    // With exceptions turned off, a syntax error gives a discarded value, and the whole result is
    // then empty.
    const Json list = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (list.is_discarded() || !list.is_array()) {
        return identities;
    }
    for (const Json& element : list) {
        if (!element.is_object()) {
            continue;
        }
        KnownPreviewDeviceIdentity identity;
        // A missing key falls back to null, which becomes empty text and fails the check below.
        identity.address = normalizeAddress(identityText(element.value("address", Json())));
        if (const auto uuids = element.find("serviceUuids"); uuids != element.end() && uuids->is_array()) {
            for (const Json& uuid : *uuids) {
                addUuid(identity.serviceUuids, identityText(uuid));
            }
        }
        identity.name = identityText(element.value("name", Json())).trimmed();
        if (identity.address.isEmpty() || identity.serviceUuids.isEmpty()) {
            continue;
        }
        // Keeps addresses unique: entries A, B, A give two identities, the second A standing in
        // the first one's place.
        const auto same = std::ranges::find(identities, identity.address, &KnownPreviewDeviceIdentity::address);
        if (same != identities.end()) {
            *same = std::move(identity);
        } else {
            identities.push_back(std::move(identity));
        }
    }
    return identities;
}

QString KnownPreviewIdentities::serialize(const std::vector<KnownPreviewDeviceIdentity>& identities)
{
    Json list = Json::array();
    for (const auto& identity : identities) {
        Json uuids = Json::array();
        for (const QString& uuid : identity.serviceUuids) {
            uuids.push_back(uuid.toStdString());
        }
        // ordered_json keeps the keys in this order, and the compact dump replaces invalid UTF-8
        // instead of throwing. Equal lists therefore give equal text, which writeNow() relies on.
        list.push_back(Json{{"address", identity.address.toStdString()},
                            {"name", identity.name.toStdString()},
                            {"serviceUuids", std::move(uuids)}});
    }
    return QString::fromStdString(list.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void KnownPreviewIdentities::ensureLoaded()
{
    if (m_isLoaded || !isStorageRegistered()) {
        return;
    }
    // Set before save() so that the merge runs once; while storage is unregistered the flag stays
    // false and a later call tries again.
    m_isLoaded = true;
    // Devices remembered before the storage came up stay; a stored entry replaces one in its place.
    const auto stored = parse(StorageService::to().getString(storageKey));
    for (const auto& identity : stored) {
        const auto same = std::ranges::find(m_identities, identity.address, &KnownPreviewDeviceIdentity::address);
        if (same != m_identities.end()) {
            *same = identity;
        } else {
            m_identities.push_back(identity);
        }
    }
    // The baseline is the parsed list serialised again, not the raw stored text, so a mere
    // difference in formatting causes no write.
    m_lastSaved = serialize(stored);
    save(); // devices remembered before the storage came up are written now
}

std::optional<KnownPreviewDeviceIdentity> KnownPreviewIdentities::match(const BluetoothProvisioningDevice& device)
{
    ensureLoaded();
    const QString address = normalizeAddress(device.address);
    const auto found = std::ranges::find(m_identities, address, &KnownPreviewDeviceIdentity::address);
    if (found == m_identities.end()) {
        return std::nullopt;
    }
    // The address alone is not enough: one advertised UUID must also be known. A blank UUID cannot
    // match, because addUuid() never stores one.
    for (const QString& uuid : device.serviceUuids) {
        if (found->serviceUuids.contains(normalizeServiceUuid(uuid))) {
            return *found;
        }
    }
    return std::nullopt;
}

void KnownPreviewIdentities::remember(const BluetoothProvisioningDevice& device)
{
    const QString address = normalizeAddress(device.address);
    if (address.isEmpty()) {
        return;
    }
    // Must come before the search below: loading can grow m_identities, which would invalidate the
    // iterator.
    ensureLoaded();
    const auto found = std::ranges::find(m_identities, address, &KnownPreviewDeviceIdentity::address);
    if (found != m_identities.end() && found->name == device.name.trimmed()) {
        // A device advertises many times a second: an unchanged entry is neither rebuilt nor saved.
        const bool knowsAll = std::ranges::all_of(device.serviceUuids, [&found](const QString& uuid) {
            const QString normalized = normalizeServiceUuid(uuid);
            return normalized.isEmpty() || found->serviceUuids.contains(normalized);
        });
        if (knowsAll && found->serviceUuids.contains(previewServiceUuid)) {
            return;
        }
    }
    KnownPreviewDeviceIdentity identity;
    identity.address = address;
    identity.name = device.name.trimmed();
    // Known UUIDs are kept and new ones added, so an advertisement carrying fewer of them does not
    // shrink the entry.
    if (found != m_identities.end()) {
        identity.serviceUuids = found->serviceUuids;
    }
    for (const QString& uuid : device.serviceUuids) {
        addUuid(identity.serviceUuids, uuid);
    }
    // Added even when the device did not advertise it, so the entry is never without a UUID;
    // parse() would drop such an entry at the next load.
    addUuid(identity.serviceUuids, previewServiceUuid);
    if (found != m_identities.end()) {
        *found = std::move(identity);
    } else {
        m_identities.push_back(std::move(identity));
    }
    // New entries are appended, so the front is the one added longest ago. A refresh does not move
    // an entry back, so a recently seen device can still be the one dropped.
    while (m_identities.size() > static_cast<std::size_t>(maxCount)) {
        m_identities.erase(m_identities.begin());
    }
    save();
}

void KnownPreviewIdentities::save()
{
    if (!isStorageRegistered() || m_writeTimer.isActive()) {
        return; // the waiting write takes the list as it is then
    }
    const auto now = clock().monotonic();
    const auto interval = std::chrono::duration_cast<std::chrono::microseconds>(writeInterval);
    if (!m_lastWriteAt || now - *m_lastWriteAt >= interval) {
        writeNow();
        return;
    }
    // Waits only for the rest of the interval: with 1000 ms and a last write 300 ms ago, the timer
    // runs 700 ms. It calls writeNow() directly, so rounding down to whole milliseconds cannot
    // postpone the write again.
    m_writeTimer.start(std::chrono::duration_cast<std::chrono::milliseconds>(interval - (now - *m_lastWriteAt)));
}

void KnownPreviewIdentities::flush()
{
    // An active timer is the only sign of a pending change; without one there is nothing to write.
    if (m_writeTimer.isActive()) {
        m_writeTimer.stop();
        writeNow();
    }
}

void KnownPreviewIdentities::writeNow()
{
    if (!isStorageRegistered()) {
        return;
    }
    // A device re-seen with what it had, or a list that churned back, is not written again.
    const QString text = serialize(m_identities);
    if (text == m_lastSaved) {
        return;
    }
    m_lastSaved = text;
    // Set only for a real write, so a skipped one does not delay the next change.
    m_lastWriteAt = clock().monotonic();
    detach(StorageService::to().setString(storageKey, text));
}

} // namespace qv
