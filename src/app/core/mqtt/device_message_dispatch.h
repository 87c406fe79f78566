#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace qv {

class LatestDeviceCache;
struct DeviceInfoMqtt;
struct PacketModel;
struct StartEndMqtt;

// The station-wide receive dispatch of device messages: decodes every frame of a message, posts a
// receive notice and the frame's record on the event bus (AppEventBus) and keeps the latest-device
// cache. Messages are ignored while nobody is signed in.
class DeviceMessageDispatch
{
public:
    using SignedInCheck = std::function<bool()>;

    // cache must outlive the dispatch. measuresReceiveTime: heart-rate reports carry their receive
    // stamp for the receive-to-render timing whenever the performance log is on.
    DeviceMessageDispatch(LatestDeviceCache& cache, SignedInCheck isSignedIn, bool measuresReceiveTime);

    // Decodes each frame of the message alike, whatever the topic. Never fails: a frame that cannot
    // be decoded or handled costs only that frame.
    void onMessage(const QString& topic, const QByteArray& bytes);

    // Caches a copy as the SN's latest information (syncing its recording state), posts a copy on
    // deviceInfoStream and returns another, which the caller may change freely.
    static DeviceInfoMqtt publishDeviceInfo(LatestDeviceCache& cache, const DeviceInfoMqtt& info);
    // Applies the reply to the cached recording state, then posts it on startEndStream.
    static void publishStartEnd(LatestDeviceCache& cache, const StartEndMqtt& startEnd);

private:
    void dispatchPacket(const PacketModel& packet, std::optional<std::int64_t> receiveStamp);
    void handleDeviceHeartbeat132(const PacketModel& packet);
    // Only acknowledgements (reply bit set) that parse are posted; anything else is dropped.
    static void handleOtaCommand74(const PacketModel& packet);
    // Only 0x804B frames that parse are posted; anything else is dropped.
    static void handleAlarmThreshold75(const PacketModel& packet);

    LatestDeviceCache& m_cache;
    SignedInCheck m_isSignedIn;
    bool m_measuresReceiveTime;
};

} // namespace qv
