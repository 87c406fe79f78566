// The Bluetooth preview source, its command port and parser against the simulated Bluetooth LE
// helper process: real notifications, real reassembly, real replies of both forms.

#include "app/core/bluetooth/ble_helper_fixture.h"
#include "common/entities/device/hr_reply_mqtt.h"
#include "common/entities/device/impedance_reply_mqtt.h"
#include "common/entities/device/start_end_mqtt.h"
#include "core/event_bus/app_event_bus.h"
#include "core/protocol/frame_codec.h"
#include "global/global.h"
#include "pages/ecg_display/commands/bluetooth_ecg_preview_command_port.h"
#include "pages/ecg_display/preview/bluetooth_ecg_preview_frame_parser.h"
#include "pages/ecg_display/sources/bluetooth_ecg_preview_data_source.h"
#include "test_support.h"
#include "toolkit/error_sink.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::test {
namespace {

// The station side of one Bluetooth preview: the device's session, the source over it, the command
// port, and everything the source and the bus deliver.
struct BluetoothPreview
{
    // Previews are a full-edition feature: the edition is pinned so that an earlier test that
    // installed the application's hooks does not make this build's edition decide.
    explicit BluetoothPreview(const Json& device)
        : helper(scenarioWith(device))
    {
        // The body runs after all members are constructed, so the edition is pinned before a test
        // can start the source or send a command.
        Global::overrideEditionForTesting(AppEdition::full);
    }

    ~BluetoothPreview()
    {
        // The source goes before the service it listens to. Both are awaited here because the
        // helper, the subscriptions and the vectors still exist while the destructor body runs.
        await(source.dispose());
        await(service->dispose());
        // Clearing the override keeps the pinned edition from leaking into later tests.
        Global::overrideEditionForTesting(std::nullopt);
    }

    // Declared first so that the helper exists before the service is built and outlives it on
    // destruction.
    ScopedBleHelper helper;
    std::shared_ptr<BleProtocolService> service =
        std::make_shared<BleProtocolService>(QString::fromLatin1(previewAddress), BleUuidSet::previewStationSet());
    BluetoothEcgPreviewDataSource source{service, QString::fromLatin1(previewSn), true};
    BluetoothEcgPreviewCommandPort port{service};
    EcgPreviewContext context = EcgPreviewContext::bluetooth(
        QString::fromLatin1(previewAddress), QString::fromLatin1(previewSn), QStringLiteral("bio-preview"), -50);

    std::vector<EcgPreviewRawFrame> frames;
    std::vector<QString> statuses;
    std::vector<QString> errors;
    std::vector<StartEndMqtt> replies;
    std::vector<ImpedanceReplyMqtt> impedances;
    std::vector<HrReplyMqtt> heartRates;
    Subscription frameSub = source.frames().listen([this](const auto& f) { frames.push_back(f); });
    Subscription statusSub = source.statuses().listen([this](const QString& s) { statuses.push_back(s); });
    Subscription errorSub = source.errors().listen([this](const auto& e) { errors.push_back(errorText(e.error)); });
    Subscription replySub = AppEventBus::startEndStream.listen([this](const auto& r) { replies.push_back(r); });
    Subscription impedanceSub = AppEventBus::impedanceStream.listen([this](const auto& r) { impedances.push_back(r); });
    Subscription hrSub = AppEventBus::hrStream.listen([this](const auto& r) { heartRates.push_back(r); });
};

// Gives the type from the frame's own header, or -1 when the bytes are not exactly one whole
// frame, so that a broken frame fails the comparison in the test.
int frameType(const EcgPreviewRawFrame& frame)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(frame.bytes.constData());
    const auto view = FrameCodec::tryParseWholeFrame(std::span(data, static_cast<std::size_t>(frame.bytes.size())));
    return view ? view->type : -1;
}

TEST(BluetoothEcgPreviewOverHelper, StreamsBothPreviewTypesAsFramesTheParserReads)
{
    Json device = peripheral();
    // With two sample types the simulated device alternates them, starting with type 2, which the
    // even and odd checks below rely on.
    device["sampleTypes"] = Json::array({2, 10});
    BluetoothPreview preview(device);
    await(preview.source.start());
    EXPECT_TRUE(preview.source.isConnected());
    await(preview.port.startPreview(preview.context));
    // Six frames are at least three of each type. More may have arrived by then, and the loop
    // checks those as well.
    ASSERT_TRUE(waitUntil([&] { return preview.frames.size() >= 6; }));

    double peak = 0;
    for (std::size_t i = 0; i < preview.frames.size(); ++i) {
        SCOPED_TRACE(i);
        const EcgPreviewRawFrame& frame = preview.frames[i];
        // Both types share one package counter that starts at 0, so frame 3 is a type 10 frame
        // with index 3.
        EXPECT_EQ(frame.frameId, static_cast<std::int64_t>(i)) << "package indexes rise by one";
        EXPECT_EQ(frameType(frame), i % 2 == 0 ? 2 : 10);
        EXPECT_EQ(frame.bytes.size(), i % 2 == 0 ? 6443 : 1651);
        EXPECT_FALSE(frame.receivedAtMicros.has_value());
        const DisplayDataBio data = BluetoothEcgPreviewFrameParser::instance().parse(frame);
        // An assertion, not an expectation, because the loop below reads by row and channel and
        // needs all 640 values.
        ASSERT_EQ(data.values.size(), 40U * 16U);
        EXPECT_EQ(data.frameCounter, static_cast<std::uint32_t>(i));
        for (std::size_t row = 0; row < 40; ++row) {
            // The peak is gathered over all blocks, as one block of 40 rows need not contain an R
            // wave.
            peak = std::max(peak, data.at(row, 0));
            EXPECT_NEAR(data.at(row, 13), 1.0, 0.05) << "gravity on the accelerometer's third axis";
        }
    }
    // Both forms keep the R wave of the synthetic ECG (about 1 mV on the first lead).
    EXPECT_GT(peak, 0.8);
    EXPECT_LT(peak, 1.3);
    EXPECT_TRUE(preview.errors.empty());
}

TEST(BluetoothEcgPreviewOverHelper, RepliesAndImpedanceOfBothFormsReachTheBusForItsOwnDevice)
{
    struct Case
    {
        const char* name;
        const char* replyForm;
        int impedanceBytes;
        int impedanceType;
    };

    // The 64-byte impedance is 32 bytes of SN followed by eight values of four bytes; the 32-byte
    // one is the values alone.
    const std::vector<Case> cases = {
        {"SN and code, SN and values", "sn", 64, 129},
        {"code alone, values alone", "code", 32, 7},
    };
    BluetoothPreview preview(peripheral());
    await(preview.source.start());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases run on one connection, so the results of the first are dropped here. The
        // errors are kept, which lets the final check cover both cases.
        preview.replies.clear();
        preview.impedances.clear();
        ScopedBleHelper::sim("sim.set",
                             Json{{"address", previewAddress},
                                  {"replyForm", c.replyForm},
                                  {"impedanceBytes", c.impedanceBytes},
                                  {"impedanceType", c.impedanceType}});
        await(preview.port.stopRecording(preview.context));
        await(preview.port.startImpedanceTest(preview.context));
        // Starting the impedance test is answered by a reply as well as by values, hence two
        // replies: 71 for the stop and 69 for the test, in the order they were sent.
        ASSERT_TRUE(waitUntil([&] { return preview.replies.size() == 2 && preview.impedances.size() == 1; }));
        EXPECT_EQ(preview.replies[0].type, 71);
        EXPECT_EQ(preview.replies[1].type, 69);
        for (const StartEndMqtt& reply : preview.replies) {
            EXPECT_EQ(reply.sn, QString::fromLatin1(previewSn));
            EXPECT_EQ(reply.code, 0);
        }
        EXPECT_EQ(preview.impedances[0].sn, QString::fromLatin1(previewSn));
        ASSERT_EQ(preview.impedances[0].impedances.size(), 8U);
        // Checking the first and the last value shows that the SN was skipped by the right number
        // of bytes: a wrong offset would shift both.
        EXPECT_DOUBLE_EQ(preview.impedances[0].impedances[0], 12000.0);
        EXPECT_DOUBLE_EQ(preview.impedances[0].impedances[7], 22500.0);
    }
    EXPECT_TRUE(preview.errors.empty());
}

TEST(BluetoothEcgPreviewOverHelper, PacketsNamingAnotherDeviceAreErrorsAndReachNothing)
{
    BluetoothPreview preview(peripheral());
    await(preview.source.start());
    for (const int type : {4, 5, 70, 129}) {
        SCOPED_TRACE(type);
        const std::size_t errorsBefore = preview.errors.size();
        ScopedBleHelper::sim("sim.foreign", Json{{"address", previewAddress}, {"type", type}, {"sn", "QV99999999"}});
        // Waiting for the new error proves that the foreign packet has been handled. Without it
        // the emptiness checks at the end could pass merely because nothing had arrived yet.
        ASSERT_TRUE(waitUntil([&] { return preview.errors.size() == errorsBefore + 1; }));
    }
    // The device's own packets still pass after the foreign ones.
    await(preview.port.stopRecording(preview.context));
    // Exactly one reply also shows that the foreign packet of type 70 published none.
    ASSERT_TRUE(waitUntil([&] { return preview.replies.size() == 1; }));
    EXPECT_EQ(preview.replies[0].sn, QString::fromLatin1(previewSn));
    EXPECT_TRUE(preview.impedances.empty());
    EXPECT_TRUE(preview.heartRates.empty());
}

TEST(BluetoothEcgPreviewOverHelper, ConnectedTwiceIsReportedAsInitialThenReconnected)
{
    BluetoothPreview preview(peripheral());
    await(preview.source.start());
    ScopedBleHelper::sim("sim.drop", Json{{"address", previewAddress}});
    // The service learns of the lost link asynchronously, so reconnecting before this could find
    // the old connection still in place.
    ASSERT_TRUE(waitUntil([&] { return !preview.service->isConnected(); }));
    EXPECT_FALSE(preview.source.isConnected());
    // The service reconnects while the source stays started. The source must follow the session
    // without a second start.
    await(preview.service->ensureConnected());
    EXPECT_TRUE(preview.source.isConnected());

    std::vector<QString> connects;
    std::copy_if(preview.statuses.begin(), preview.statuses.end(), std::back_inserter(connects), [](const QString& s) {
        // "disconnected" also ends in "connected" and has to be excluded by name. A bare
        // "connected" would be kept and fail the comparison, so the source must report the two
        // distinct forms.
        return s.endsWith(QStringLiteral("connected")) && s != QStringLiteral("disconnected");
    });
    EXPECT_EQ(connects, (std::vector<QString>{QStringLiteral("initial_connected"), QStringLiteral("reconnected")}));
    EXPECT_NE(std::find(preview.statuses.begin(), preview.statuses.end(), QStringLiteral("disconnected")),
              preview.statuses.end());

    await(preview.source.stop());
    EXPECT_EQ(preview.statuses.back(), QStringLiteral("idle"));
    EXPECT_FALSE(preview.source.isConnected());
    EXPECT_TRUE(preview.service->isConnected()) << "stopping the source leaves the session to the page";
}

} // namespace
} // namespace qv::test
