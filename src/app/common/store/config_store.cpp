/*
 * Keeps two display settings in storage and mirrors them in observables. onInit loads both, and
 * the setters share saveThenSet, which changes the observable only when the write reports success.
 * Each setting has its own saving flag, so saving one does not block the other.
 */
#include "config_store.h"

#include "common/services/storage_service.h"
#include "toolkit/service_registry.h"

#include <QPointer>

namespace qv {

namespace {

const QString ecgDisplayModeKey = QStringLiteral("ecg_display_mode");
const QString pvdfAutoScaleKey = QStringLiteral("pvdf_auto_scale");

// Save first, change memory after: the common body of both setters.
template <typename T, typename Write>
QCoro::Task<bool> saveThenSet(ConfigStore* store, Observable<T>& value, Observable<bool>& saving, T wanted, Write write)
{
    // Tested before the equality check, so even a request for the current value gives false while
    // a write is running.
    if (saving.get() || store->isClosed()) {
        co_return false;
    }
    if (value.get() == wanted) {
        co_return true;
    }
    // The store may be destroyed during the awaited write, and value and saving refer to its
    // members. self is therefore tested before store is used again.
    const QPointer<ConfigStore> self(store);
    saving.set(true);
    bool written = false;
    try {
        written = co_await write();
    } catch (...) {
        written = false;
    }
    if (!self || store->isClosed()) {
        co_return false;
    }
    if (written) {
        value.set(wanted);
    }
    saving.set(false);
    co_return written;
}

} // namespace

// These texts are what storage holds; after a change to them, saved settings no longer match and
// onInit falls back to child.
QString name(EcgDisplayMode mode)
{
    return mode == EcgDisplayMode::normal ? QStringLiteral("normal") : QStringLiteral("child");
}

QString label(EcgDisplayMode mode)
{
    return mode == EcgDisplayMode::normal ? QStringLiteral("普通模式") : QStringLiteral("儿童模式");
}

int channelCount(EcgDisplayMode mode)
{
    return mode == EcgDisplayMode::normal ? 8 : 4;
}

std::optional<EcgDisplayMode> ecgDisplayModeFromName(const QString& text)
{
    for (const EcgDisplayMode mode : {EcgDisplayMode::child, EcgDisplayMode::normal}) {
        if (name(mode) == text) {
            return mode;
        }
    }
    return std::nullopt;
}

ConfigStore& ConfigStore::to()
{
    return registry().find<ConfigStore>();
}

void ConfigStore::onInit()
{
    const StorageService& storage = StorageService::to();
    pvdfAutoScale.set(storage.getBool(pvdfAutoScaleKey));
    ecgDisplayMode.set(ecgDisplayModeFromName(storage.getString(ecgDisplayModeKey)).value_or(EcgDisplayMode::child));
}

QCoro::Task<bool> ConfigStore::setEcgDisplayMode(EcgDisplayMode mode)
{
    return saveThenSet(this, ecgDisplayMode, isSavingEcgDisplayMode, mode, [mode] {
        return StorageService::to().setString(ecgDisplayModeKey, name(mode));
    });
}

QCoro::Task<bool> ConfigStore::setPvdfAutoScale(bool value)
{
    return saveThenSet(this, pvdfAutoScale, isSavingPvdfAutoScale, value, [value] {
        return StorageService::to().setBool(pvdfAutoScaleKey, value);
    });
}

} // namespace qv
