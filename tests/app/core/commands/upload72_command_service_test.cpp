/*
 * Checks how upload commands are cut into frames and how the replies become one result, with no
 * broker involved. UploadHarness plays both ends: its publisher decodes each frame and keeps topic
 * and body, and its ack posts a reply on the event bus. A typical test starts submit, posts
 * replies while the task is pending and then awaits the result. This works because a QCoro task
 * runs at once up to its first suspension, so the operation is already open when submit returns.
 * The table-driven service tests build a fresh harness per case, so no operation carries over.
 */
#include "byte_helpers.h"
#include "core/commands/upload72_command_service.h"
#include "core/event_bus/app_event_bus.h"
#include "core/protocol/packet_tool.h"
#include "test_support.h"
#include "toolkit/exception.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Bytes;

// Numbers start at 0 without padding: names("a", 2) gives a0 and a1. Expected texts such as A/a59
// rest on this.
QStringList names(const QString& prefix, int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i) {
        list << prefix + QString::number(i);
    }
    return list;
}

// One device with a single folder. The result texts name sessions as device/session without the
// folder, so callers can leave it at the default.
Upload72DeviceCommand command(const QString& sn, QStringList sessions, const QString& folder = QStringLiteral("F"))
{
    return {sn, {{folder, std::move(sessions)}}};
}

struct Sent
{
    QString topic;
    Bytes body; // payload after the SN field
};

// The service with a recording publisher and audit, short waits, and acknowledgements posted the
// way the receive dispatch posts them.
class UploadHarness
{
public:
    UploadHarness()
    {
        service = std::make_unique<Upload72CommandService>(Upload72CommandService::Collaborators{
            .publish = [this](const QString& topic, const QByteArray& bytes, int qos) -> QCoro::Task<> {
                EXPECT_EQ(qos, 1);
                // Throws before anything is recorded, so a failed send leaves sent unchanged.
                // Inside a coroutine the exception is kept in the task and comes out where the
                // task is awaited.
                if (publishFails) {
                    throw StateError(QStringLiteral("MQTT 服务正在连接或暂不可用"));
                }
                const auto frame = PacketTool::decodeFrame(
                    std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())), 0);
                EXPECT_EQ(frame.packet.type, 72);
                // The subspan is only a view, so its bytes are copied into Sent, which has to
                // outlive the frame.
                const auto body = frame.packet.payload.subspan(PacketTool::snFieldLength);
                sent.push_back({topic, {body.begin(), body.end()}});
                co_return;
            },
            .recordAudit = [this](const Upload72AuditEvent& event) { audits.push_back(event); },
        });
        // A token pause between frames keeps the multi-frame tests quick. The two seconds are a
        // backstop for a reply that does not come; the time-out test lowers them.
        service->setBatchGap(1ms);
        service->setAckTimeout(2s);
    }

    // Builds a reply as it looks after decoding: the SN field, then the status bytes. The default
    // type 0x8048 is 72 (0x48) with the top bit set, which marks a reply. Passing plain 72 gives a
    // command instead, which the service must reject.
    static void ack(std::string_view sn, const Bytes& body, std::uint16_t type = 0x8048)
    {
        const Bytes payload = test::concat({test::snField(sn), body});
        PacketModel packet;
        packet.type = type;
        packet.baseType = 72;
        packet.ver = 1;
        packet.payload = payload;
        AppEventBus::upload72Stream.add(packet);
    }

    std::vector<Sent> sent;
    std::vector<Upload72AuditEvent> audits;
    bool publishFails = false;
    // Declared last and so destroyed first, while the vectors and the flag that its callbacks
    // reach through the harness still exist.
    std::unique_ptr<Upload72CommandService> service;
};

// The limit of 50 counts names across folders. Two folders of 30 give a first frame with all of A
// and 20 names of B; the second frame names folder B again for the remaining 10.
TEST(BuildUploadPayloadBatchBuffers, SplitsIntoFiftyNamesPerFrameAcrossFolders)
{
    struct Case
    {
        const char* name;
        std::vector<Upload72CommandGroup> groups;
        std::vector<std::vector<std::pair<QString, int>>> batches; // per batch: (folder, names) entries
    };

    const std::vector<Case> cases = {
        {"120 names in one folder", {{"F", names("s", 120)}}, {{{"F", 50}}, {{"F", 50}}, {{"F", 20}}}},
        {"two folders of 30", {{"A", names("a", 30)}, {"B", names("b", 30)}}, {{{"A", 30}, {"B", 20}}, {{"B", 10}}}},
        {"a folder without names adds nothing", {{"E", {}}, {"A", names("a", 2)}}, {{{"A", 2}}}},
        {"nothing at all", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto batches = buildUploadPayloadBatchBuffers(c.groups, 1);
        // This has to stop the test on a mismatch, because the loop below indexes both lists in
        // step and would run past the end of the shorter one.
        ASSERT_EQ(batches.size(), c.batches.size());
        for (std::size_t b = 0; b < batches.size(); ++b) {
            ASSERT_EQ(batches[b].groups.size(), c.batches[b].size());
            // A frame has 2 leading bytes, then per folder 34 bytes (32 for the name, 2 for the
            // count) and 24 per session name. The mixed frame of 30 and 20 names is 2 + (34 + 720)
            // + (34 + 480) = 1270 bytes.
            std::size_t expectedSize = 2;
            for (std::size_t g = 0; g < batches[b].groups.size(); ++g) {
                EXPECT_EQ(batches[b].groups[g].parentDir, c.batches[b][g].first);
                EXPECT_EQ(batches[b].groups[g].sessionNames.size(), c.batches[b][g].second);
                expectedSize += 34 + 24 * static_cast<std::size_t>(c.batches[b][g].second);
            }
            EXPECT_EQ(batches[b].payload.size(), expectedSize);
        }
    }
    // The second folder continues where the first frame left it.
    const auto split = buildUploadPayloadBatchBuffers({{"A", names("a", 30)}, {"B", names("b", 30)}}, 1);
    EXPECT_EQ(split[1].groups[0].sessionNames.front(), QStringLiteral("b20"));
}

// One folder with two names gives 84 bytes: the opcode at 0, the folder at 34 minus its 32 bytes,
// the count at 34, and the names at 36 and 60.
TEST(BuildUploadPayloadBatchBuffers, WritesFixedWidthFieldsCutOnBytes)
{
    const QString folder(40, QLatin1Char('d'));
    const QString chinese = QStringLiteral("心电记录会话文件名称"); // 10 characters, 30 UTF-8 bytes
    const auto batches = buildUploadPayloadBatchBuffers({{folder, {chinese, QStringLiteral("b")}}}, 5);
    ASSERT_EQ(batches.size(), 1u);
    const Bytes& p = batches[0].payload;
    ASSERT_EQ(p.size(), 2u + 32 + 2 + 2 * 24);
    EXPECT_EQ(p[0], 5);
    EXPECT_EQ(p[1], 0);
    // The 40-character folder fills the field with its first 32 bytes and leaves no terminating
    // zero, so a reader has to go by the field width.
    EXPECT_EQ(Bytes(p.begin() + 2, p.begin() + 34), Bytes(32, 'd'));
    EXPECT_EQ(p[34], 2); // count, little-endian
    EXPECT_EQ(p[35], 0);
    const QByteArray utf8 = chinese.toUtf8();
    // Each of these characters takes 3 bytes, so 24 bytes keep 8 of the 10. The short name after
    // it is filled up with zeros to the same width.
    EXPECT_EQ(Bytes(p.begin() + 36, p.begin() + 60), Bytes(utf8.begin(), utf8.begin() + 24)) << "cut to 24 bytes";
    EXPECT_EQ(p[60], 'b');
    EXPECT_EQ(Bytes(p.begin() + 61, p.end()), Bytes(23, 0));
}

// Each case sends two sessions to one device, so exactly one reply is due. A malformed reply still
// settles it: the result is a protocol error instead of a time-out, and no session counts as done.
TEST(Upload72CommandService, ReadsBothAcknowledgementFormsAndRefusesInconsistentOnes)
{
    struct Case
    {
        const char* name;
        Bytes body;
        std::uint16_t type;
        Upload72CommandResult result;
    };

    const QString label = QStringLiteral("上传");
    const auto protocol = [&](const QString& error) {
        return Upload72CommandResult{
            Upload72CommandPromptLevel::error, label + QStringLiteral("失败：协议异常1条。设备SN1 ") + error, false};
    };
    const Upload72CommandResult done{Upload72CommandPromptLevel::success, QStringLiteral("已开始上传"), true};
    // For two sessions the short form is 3 bytes, an overall status and one status per session;
    // the echo form puts the opcode in front and has 4. In {2, 1, 4} the overall 2 clashes with a
    // first session that is done (1). {1, 1} holds one session status where two are due, and in
    // {3, 1, 6} the second session has the unknown status 6.
    const std::vector<Case> cases = {
        {"echo form", test::bytesOf({1, 1, 1, 1}), 0x8048, done},
        {"short form", test::bytesOf({1, 1, 1}), 0x8048, done},
        {"inconsistent overall status", test::bytesOf({2, 1, 4}), 0x8048, protocol("总状态码2与Session状态不一致")},
        {"unknown overall status", test::bytesOf({9, 1, 1}), 0x8048, protocol("未知总状态码=9")},
        {"too few statuses", test::bytesOf({1, 1}), 0x8048, protocol("session状态数量不匹配(期望2, 实际1)")},
        {"unknown session status", test::bytesOf({3, 1, 6}), 0x8048, protocol("未知Session状态码=6")},
        {"no body", {}, 0x8048, protocol("回执缺少状态码")},
        {"a command, not a reply", test::bytesOf({1, 1, 1}), 72, protocol("非回执帧(type=72)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UploadHarness h;
        auto task = h.service->submit(
            label, {command(QStringLiteral("SN1"), {QStringLiteral("a"), QStringLiteral("b")})}, 1, done.message);
        UploadHarness::ack("SN1", c.body, c.type);
        EXPECT_EQ(test::await(std::move(task)), c.result);
        // The operation must be closed on the error paths too, or the next submit would be turned
        // away as busy.
        EXPECT_FALSE(h.service->hasCurrentOperation());
    }
}

TEST(Upload72CommandService, TurnsTheAnswersIntoOneResult)
{
    struct Case
    {
        const char* name;
        std::vector<Upload72DeviceCommand> commands;
        std::vector<std::pair<std::string_view, Bytes>> acks; // posted right after submit
        // The last value of the result is true in the cases where at least one session was done,
        // even if the level is a warning.
        Upload72CommandResult result;
    };

    const QString label = QStringLiteral("删除");
    const QStringList five = {"a", "b", "c", "d", "e"};
    // The first and third replies echo opcode 5, the others use the short form. {5, 3, 3, 3, 1, 1,
    // 1} is opcode 5, overall 3, then a and b missing and c, d, e done. {2, 2, 5, 5, 5, 5} is
    // overall 2, a queued and four failed, of which b, c and d are named and e is left out. The
    // reply from OTHER comes first and must neither count nor end the wait.
    const std::vector<Case> cases = {
        {"all done",
         {command("SN1", five)},
         {{"SN1", test::bytesOf({5, 1, 1, 1, 1, 1, 1})}},
         {Upload72CommandPromptLevel::success, "删除成功", true}},
        {"all busy recording",
         {command("SN1", five)},
         {{"SN1", test::bytesOf({4, 4, 4, 4, 4, 4})}},
         {Upload72CommandPromptLevel::warning, "设备正在记录/预览中，暂不能上传文件", false}},
        {"3 done and 2 missing",
         {command("SN1", five)},
         {{"SN1", test::bytesOf({5, 3, 3, 3, 1, 1, 1})}},
         {Upload72CommandPromptLevel::warning, "删除部分成功：成功3个，文件缺失2个。文件缺失: SN1/a、SN1/b", true}},
        {"none done, queued and failed, samples capped at three",
         {command("SN1", five)},
         {{"SN1", test::bytesOf({2, 2, 5, 5, 5, 5})}},
         {Upload72CommandPromptLevel::error,
          "删除失败：已在队列1个，执行失败4个。已在队列: SN1/a；执行失败: SN1/b、SN1/c、SN1/d",
          false}},
        {"an answer from a device outside the operation is ignored",
         {command("SN1", {"a"})},
         {{"OTHER", test::bytesOf({1, 1})}, {"SN1", test::bytesOf({1, 1})}},
         {Upload72CommandPromptLevel::success, "删除成功", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UploadHarness h;
        auto task = h.service->submit(label, c.commands, 5, QStringLiteral("删除成功"));
        for (const auto& [sn, body] : c.acks) {
            UploadHarness::ack(sn, body);
        }
        EXPECT_EQ(test::await(std::move(task)), c.result);
    }
}

// Two devices with two sessions each make two frames, and no case answers both, so each case runs
// into the time limit.
TEST(Upload72CommandService, ATimeOutCountsWhatDidArrive)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string_view, Bytes>> acks;
        Upload72CommandResult result;
    };

    const QString label = QStringLiteral("上传");
    // The level depends on the sessions, not on the number of replies: with none done it is an
    // error even though A answered, with two done it is a warning. {1, 2, 3, 3} is opcode 1,
    // overall 2 and two missing files.
    const std::vector<Case> cases = {
        {"nothing arrived",
         {},
         {Upload72CommandPromptLevel::error, "上传回执超时：已收到0/2条，未回执设备: A、B", false}},
        {"one of two arrived with its sessions missing",
         {{"A", test::bytesOf({1, 2, 3, 3})}},
         {Upload72CommandPromptLevel::error,
          "上传回执超时：已收到1/2条，未回执设备: B；文件缺失2个。文件缺失: A/a0、A/a1",
          false}},
        {"one of two arrived with its sessions taken",
         {{"A", test::bytesOf({1, 1, 1, 1})}},
         {Upload72CommandPromptLevel::warning, "上传回执超时：已收到1/2条，未回执设备: B；成功2个", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UploadHarness h;
        h.service->setAckTimeout(40ms);
        auto task = h.service->submit(
            label, {command("A", names("a", 2)), command("B", names("b", 2))}, 1, QStringLiteral("已开始上传"));
        for (const auto& [sn, body] : c.acks) {
            UploadHarness::ack(sn, body);
        }
        EXPECT_EQ(test::await(std::move(task)), c.result);
        // A late answer changes nothing and is not taken for a new operation.
        UploadHarness::ack("B", test::bytesOf({1, 1, 1, 1}));
        EXPECT_FALSE(h.service->hasCurrentOperation());
    }
}

// One harness serves the whole test, so sent and audits pile up and the sizes checked further down
// include what earlier steps left.
TEST(Upload72CommandService, RefusesWhatItCannotSendAndAuditsWhatItSent)
{
    UploadHarness h;
    const auto submit = [&](std::vector<Upload72DeviceCommand> commands, int opcode) {
        return h.service->submit(QStringLiteral("暂停"), std::move(commands), opcode, QStringLiteral("已暂停"));
    };
    // Both requests are turned away before anything is sent: opcode 6 is not supported, and a
    // serial number of blanks names no device.
    EXPECT_EQ(test::await(submit({command("A", {"a"})}, 6)),
              (Upload72CommandResult{Upload72CommandPromptLevel::error, "不支持的Type 72操作码：6", false}));
    EXPECT_EQ(test::await(submit({command("  ", {"a"})}, 3)),
              (Upload72CommandResult{Upload72CommandPromptLevel::warning, "未选择任何上传任务", false}));
    EXPECT_TRUE(h.audits.empty()) << "refused requests are not audited";

    // Not awaited yet, so the operation stays open while another submit is tried. The 61 sessions
    // give three frames: a0 to a49, a50 to a59, and b on its own, because each device has its own
    // topic.
    auto first = submit({command(" A ", names("a", 60)), command("B", {"b"})}, 3);
    EXPECT_TRUE(h.service->hasCurrentOperation());
    // The request for C is dropped, not queued: sent still holds three frames at the end of the
    // test.
    EXPECT_EQ(test::await(submit({command("C", {"c"})}, 3)),
              (Upload72CommandResult{Upload72CommandPromptLevel::warning, Upload72CommandService::kBusyText, false}));
    // The frames go out with a gap between them, so the event loop has to run before all three are
    // recorded.
    ASSERT_TRUE(test::waitUntil([&] { return h.sent.size() == 3; }));
    EXPECT_EQ(h.sent[0].topic, QStringLiteral("bio/A"));
    EXPECT_EQ(h.sent[2].topic, QStringLiteral("bio/B"));
    // The parentheses matter: they make 51 bytes of value 1, while braces would make two bytes, 51
    // and 1.
    Bytes firstOfA(51, 1); // short form: overall 1, then 50 sessions done
    UploadHarness::ack("A", firstOfA);
    UploadHarness::ack("A", test::bytesOf({3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3})); // A's second frame: a50 to a59
    UploadHarness::ack("B", test::bytesOf({1, 1}));
    // 50 from A's first frame, 9 from its second and 1 from B make 60. A's replies carry no frame
    // number, so naming a59 depends on matching them to its frames in the order sent.
    EXPECT_EQ(test::await(std::move(first)),
              (Upload72CommandResult{
                  Upload72CommandPromptLevel::warning, "暂停部分成功：成功60个，文件缺失1个。文件缺失: A/a59", true}));

    ASSERT_EQ(h.audits.size(), 1u);
    const Upload72AuditEvent& audit = h.audits[0];
    // The key depends on the opcode: 3 gives this one, while the request with opcode 1 below is
    // audited as Mqtt.CommandSent.
    EXPECT_EQ(audit.actionKey, QStringLiteral("Upload.ControlPause"));
    EXPECT_EQ(audit.resourceId, QString()) << "two devices name no single resource";
    EXPECT_FALSE(audit.success);
    // ordered_json keeps insertion order, so the comparison covers the order of the fields as well
    // as their values. A is listed without the blanks it was submitted with.
    EXPECT_EQ(nlohmann::ordered_json(audit.details()).dump(),
              R"({"opcode":3,"actionName":"暂停","deviceCount":2,"sessionCount":61,"batchCount":3,)"
              R"("deviceSns":["A","B"],"resultLevel":"warning","hasSucceededSessions":true})");

    // From here on sends throw. The result carries the exception's text behind the action label,
    // and unlike a refused request a failed send is audited; it also closes the operation.
    h.publishFails = true;
    const auto failed = test::await(submit({command("A", {"a"}), command("B", {"b"})}, 1));
    EXPECT_EQ(failed,
              (Upload72CommandResult{
                  Upload72CommandPromptLevel::error, "暂停指令发送失败: MQTT 服务正在连接或暂不可用", false}));
    EXPECT_EQ(h.sent.size(), 3u);
    ASSERT_EQ(h.audits.size(), 2u);
    EXPECT_EQ(h.audits[1].actionKey, QStringLiteral("Mqtt.CommandSent"));
    EXPECT_EQ(h.audits[1].errorMessage, QStringLiteral("MQTT 服务正在连接或暂不可用"));
    EXPECT_FALSE(h.service->hasCurrentOperation());
}

// No reply is posted, so without onClose the task would wait for the time limit. Closing has to
// complete it with a result, or the caller would stay suspended, and the operation is audited even
// so.
TEST(Upload72CommandService, ClosingTheServiceEndsTheOperation)
{
    UploadHarness h;
    auto task = h.service->submit(QStringLiteral("继续"), {command("A", {"a"})}, 2, QStringLiteral("已继续"));
    h.service->onClose();
    EXPECT_EQ(test::await(std::move(task)),
              (Upload72CommandResult{Upload72CommandPromptLevel::error, "上传指令服务已关闭", false}));
    EXPECT_EQ(h.audits.size(), 1u);
}

} // namespace
} // namespace qv
