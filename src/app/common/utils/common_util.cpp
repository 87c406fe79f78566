/*
 * Mixed helpers: a shared asynchronous device-name lookup, score colours, little-endian float
 * reading, byte-size texts and a tablet test. Callers of getDeviceName wait on one lookup held in
 * a slot; a zero-delay timer runs it and resumes them, and a finished lookup answers later callers
 * at once. The slot and the provider pointer are unlocked globals, so the lookup belongs on one
 * thread with a running event loop. The other functions keep no state.
 */
#include "common_util.h"

#include "core/protocol/byte_order.h"
#include "plugins/platform_device_id/platform_device_id.h"
#include "toolkit/exception.h"

#include <QTimer>
#include <QWidget>

#include <bit>
#include <cmath>
#include <coroutine>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace qv {

namespace {

// The pending or finished result of one device-identifier lookup, shared by every caller.
struct DeviceNameLookup
{
    bool done = false;
    QString value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    // Marks the lookup done and empties the list before resuming anyone, since a resumed coroutine
    // runs right here and may ask for the name again.
    void finish()
    {
        done = true;
        const auto resumed = std::exchange(waiters, {});
        for (const auto handle : resumed) {
            handle.resume();
        }
    }
};

struct DeviceNameAwaiter
{
    std::shared_ptr<DeviceNameLookup> lookup;

    bool await_ready() const noexcept
    {
        return lookup->done;
    }

    void await_suspend(std::coroutine_handle<> handle)
    {
        lookup->waiters.push_back(handle);
    }

    // Each waiter gets its own copy of the value, or the same stored exception thrown again.
    QString await_resume() const
    {
        if (lookup->error) {
            std::rethrow_exception(lookup->error);
        }
        return lookup->value;
    }
};

// Not owned; the provider must stay alive while it is set.
plugins::PlatformDeviceId* deviceIdProvider = nullptr;
std::shared_ptr<DeviceNameLookup> deviceNameSlot;

void runLookup(const std::shared_ptr<DeviceNameLookup>& lookup)
{
    try {
        if (!deviceIdProvider) {
            throw StateError(QStringLiteral("The platform device id plug-in is not available"));
        }
        // No identifier and one of blanks only both end up as the empty string.
        lookup->value = deviceIdProvider->getDeviceId().value_or(QString()).trimmed();
    } catch (...) {
        lookup->error = std::current_exception();
    }
    // Only an empty identifier is asked for again; a failure stays cached like a result.
    if (!lookup->error && lookup->value.isEmpty() && deviceNameSlot == lookup) {
        // The slot may already hold a newer lookup, or none, after a provider change, and then it
        // is left alone. Clearing comes before finish, so a caller resumed with an empty name can
        // start a fresh lookup.
        deviceNameSlot.reset();
    }
    lookup->finish();
}

} // namespace

QString getPlatformName()
{
    return QStringLiteral("windows");
}

QCoro::Task<QString> getDeviceName()
{
    std::shared_ptr<DeviceNameLookup> lookup = deviceNameSlot;
    if (!lookup) {
        lookup = std::make_shared<DeviceNameLookup>();
        deviceNameSlot = lookup;
        // The platform answers asynchronously, as a plug-in call does; callers that come meanwhile
        // share this lookup.
        QTimer::singleShot(0, [lookup] { runLookup(lookup); });
    }
    // A named awaiter: GCC 12 loses a temporary awaiter that the promise's await_transform
    // forwards by reference across the suspension.
    DeviceNameAwaiter awaiter{std::move(lookup)};
    co_return co_await awaiter;
}

// Forgets the cached name. A lookup still waiting for its timer keeps its callers and asks
// whichever provider is set when it runs.
void setPlatformDeviceIdProvider(plugins::PlatformDeviceId* provider)
{
    deviceIdProvider = provider;
    deviceNameSlot.reset();
}

// The bands are below 3, from 3 up to but not including 7, and from 7 on; NaN and both infinities
// take the lowest band's grey.
QColor getScoreColor(double score)
{
    if (std::isnan(score) || std::isinf(score) || score < 3) {
        return QColor(0xD0, 0xD0, 0xD0);
    }
    if (score >= 7) {
        return QColor(0x00, 0xAC, 0xC1);
    }
    return QColor(0x2E, 0x7D, 0x32);
}

// Reinterprets the bits without converting the number: bytes 00 00 80 3F load as 0x3F800000, which
// is 1.0.
double f32le(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    const auto bits = tryLoadLe<std::uint32_t>(bytes, offset);
    if (!bits) {
        throw RangeError(QStringLiteral("Offset %1 leaves fewer than 4 of %2 bytes").arg(offset).arg(bytes.size()));
    }
    return std::bit_cast<float>(*bits);
}

double f32le(const QByteArray& bytes, qsizetype offset)
{
    // Tested before the cast to an unsigned type, where -1 would turn into a huge offset.
    if (offset < 0) {
        throw RangeError(QStringLiteral("Offset %1 is negative").arg(offset));
    }
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                             static_cast<std::size_t>(bytes.size()));
    return f32le(view, static_cast<std::size_t>(offset));
}

// Steps are 1024: with two digits, 1536 bytes give "1.50 KB" and 1610612736 bytes give 1536 MB,
// then "1.50 GB". Zero and negative counts read "0 KB" whatever the digits.
QString formatBytesToMBGBTB(std::int64_t bytes, int fractionDigits)
{
    if (fractionDigits < 0 || fractionDigits > 20) {
        throw RangeError(QStringLiteral("fractionDigits %1 is not in 0..20").arg(fractionDigits));
    }
    if (bytes < 1) {
        return QStringLiteral("0 KB");
    }
    constexpr std::int64_t mebibyte = 1024 * 1024;
    if (bytes < mebibyte) {
        return QString::number(static_cast<double>(bytes) / 1024, 'f', fractionDigits) + QStringLiteral(" KB");
    }
    static const char* const units[] = {"MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / mebibyte;
    std::size_t unit = 0;
    // Stops at the last unit, so larger sizes remain a growing number of TB.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', fractionDigits) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

// Compares the window's diagonal: 800 × 600 gives 1000 and is no tablet, 1024 × 600 gives about
// 1187 and is one.
bool isTablet(QSizeF logicalWindowSize)
{
    return std::hypot(logicalWindowSize.width(), logicalWindowSize.height()) > 1100;
}

bool isTablet(const QWidget* widget)
{
    if (!widget) {
        return false;
    }
    // Measures the top-level window, so a small child widget gives the same answer as its window.
    return isTablet(QSizeF(widget->window()->size()));
}

} // namespace qv
