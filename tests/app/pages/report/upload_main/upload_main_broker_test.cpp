#include "core/mqtt/mqtt_service.h"
#include "fixtures/device_simulator.h"
#include "fixtures/mosquitto_broker.h"
#include "scoped_clock.h"
#include "toolkit/clock.h"
#include "upload_main_fixture.h"

#include <gtest/gtest.h>

namespace qv::upload {
namespace {

using namespace std::chrono_literals;
using qv::test::await;
using qv::test::waitUntil;

const QString uploadBrokerBed101 = QStringLiteral("QV2401000101");
const QString uploadBrokerBed102 = QStringLiteral("QV2401000102");

// The upload page of the cardiology ward against the fake back-end, with the station's MQTT client
// on a real broker over TLS and two simulated bedside devices whose heartbeats go through the
// station's receive dispatch. The clock is a fake one near the real time, so the 10 s silence
// passes at once; the 1 s check runs on its own timer, every 20 ms.
class UploadMainOverBrokerTest : public test::UploadMainFixture
{
protected:
    UploadMainOverBrokerTest()
    {
        signInAsCardiologyNurse();
        for (auto* device : {&m_device101, &m_device102}) {
            device->start();
        }
        await(m_station.connect());
        m_received = m_station.messages().listen([](const MqttMessage& m) { Global::onMessage(m.topic, m.bytes); });
        await(m_station.subscribeMany({QStringLiteral("client/broadcast")}));
        Global::setMqttClient(&m_station);
        start(20ms);
    }

    ~UploadMainOverBrokerTest() override
    {
        registry().remove<UploadMainController>({}, true);
        m_controller = nullptr;
        Global::setMqttClient(nullptr);
        m_device101.stop();
        m_device102.stop();
    }

    [[nodiscard]] bool isOnline(const QString& sn) const
    {
        return sns(state().onlineDevices.get()).contains(sn);
    }

    FakeClock m_clock{SystemClock().now()};
    qv::test::ScopedClock m_scopedClock{m_clock};
    qv::test::MosquittoBroker m_broker;
    qv::test::DeviceSimulator m_device101{m_broker.deviceConfig(uploadBrokerBed101)};
    qv::test::DeviceSimulator m_device102{m_broker.deviceConfig(uploadBrokerBed102)};
    MqttService m_station{m_broker.stationOptions(QStringLiteral("station-upload"))};
    Subscription m_received;
};

TEST_F(UploadMainOverBrokerTest, HeartbeatsBringDevicesOnlineAndASilentOneGoesOfflineUntilItSpeaksAgain)
{
    // The ward's five devices, offline as the server reports them.
    EXPECT_EQ(state().deviceList.get().size(), 5u);
    EXPECT_TRUE(state().onlineDevices.get().empty());

    m_device101.publishHeartbeat();
    m_device102.publishHeartbeat();
    ASSERT_TRUE(waitUntil([this] { return isOnline(uploadBrokerBed101) && isOnline(uploadBrokerBed102); }));
    device(uploadBrokerBed101)->isChecked = true;

    // 101 falls silent; 11 s later only 102 has spoken, and the running check takes 101 offline.
    m_device101.setFault(qv::test::DeviceFault::silence);
    m_clock.advance(11s);
    m_device101.publishHeartbeat();
    m_device102.publishHeartbeat();
    ASSERT_TRUE(waitUntil([this] { return device(uploadBrokerBed102)->lastTickTime == m_clock.now(); }));
    ASSERT_TRUE(waitUntil([this] { return !isOnline(uploadBrokerBed101); }));
    EXPECT_TRUE(isOnline(uploadBrokerBed102));
    EXPECT_FALSE(device(uploadBrokerBed101)->isChecked);
    EXPECT_TRUE(sns(state().offlineDevices.get()).contains(uploadBrokerBed101));

    // Its next heartbeat brings it back.
    m_device101.setFault(qv::test::DeviceFault::none);
    m_device101.publishHeartbeat();
    ASSERT_TRUE(waitUntil([this] { return isOnline(uploadBrokerBed101); }));
    EXPECT_TRUE(isOnline(uploadBrokerBed102));
}

} // namespace
} // namespace qv::upload
