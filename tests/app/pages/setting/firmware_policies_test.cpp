/*
 * Checks the firmware update rules that need no widget, server or device: comparing versions,
 * building the upgrade payload, wording replies and progress, and turning log lines into a
 * timeline. Nearly the whole file is tables of inputs with expected results, run row by row with a
 * trace naming the row that failed. The log rules build on each other: a line is split into stamp
 * and message, the message is matched to a step, and the steps with the tone decide what the
 * timeline shows. Message texts act as keys here, so rewording one changes which step is
 * recognised.
 */
#include "common/entities/org/org_records.h"
#include "pages/setting/models/firmware_policies.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using PolicyState = FirmwareOtaTimelineItemState;

// Versions are compared number by number, not as text, and the shorter one is filled up with
// zeros.
TEST(FirmwareVersionCompare, ComparesDigitRunsWithMissingPartsAsZero)
{
    struct Row
    {
        const char* a;
        const char* b;
        int order;
    };

    // "1.2" reads as 1, 2, 0 and equals "1.2.0", and 10 beats 9 although "1" sorts before "9" as
    // text. A leading v in either case and outer spaces do not count, and an empty version equals
    // "0.0". The last pair has twenty digits, more than a 64-bit integer can hold, so the numbers
    // must be compared without being squeezed into one.
    const Row rows[] = {
        {"1.2", "1.2.0", 0},
        {"1.10", "1.9", 1},
        {"1.2.9", "1.2.10", -1},
        {"v1.2.10", "1.2.10", 0},
        {"V1.2.3", "1.2.4", -1},
        {"1.2.3-rc1", "1.2.3", 1}, // reads as 1, 2, 3, 1
        {" 2.0 ", "1.99.99", 1},
        {"", "0.0", 0},
        {"1.2.99999999999999999999", "1.2.99999999999999999998", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        EXPECT_EQ(compareFirmwareVersion(QString::fromUtf8(row.a), QString::fromUtf8(row.b)), row.order);
        // Swapping the sides must flip the sign, which catches a rule that treats only one side
        // specially.
        EXPECT_EQ(compareFirmwareVersion(QString::fromUtf8(row.b), QString::fromUtf8(row.a)), -row.order);
    }
}

TEST(FirmwareOtaPayload, NamesTheVersionInBytesOneToThree)
{
    struct Row
    {
        const char* version;
        std::array<std::uint8_t, 3> bytes;
    };

    // A missing part becomes 0, and a part above 255 is capped: 300 gives 255 and does not wrap to
    // 44. A part that is no plain number becomes 0 but keeps its place, so "1.x.3" still puts 3 in
    // the third byte and "-4" gives 0, not 4.
    const Row rows[] = {
        {"1.2.3", {1, 2, 3}},
        {"v2.10", {2, 10, 0}},
        {"1.2.300", {1, 2, 255}},
        {"2.1", {2, 1, 0}},
        {"1.x.3", {1, 0, 3}},
        {"-4.2.1", {0, 2, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        const auto payload = buildOtaUpgradePayload(QString::fromUtf8(row.version));
        // Starts as zeros, so the comparison also requires byte 0 and the 29 bytes after the
        // version to be zero.
        std::array<std::uint8_t, 33> expected{};
        expected[1] = row.bytes[0];
        expected[2] = row.bytes[1];
        expected[3] = row.bytes[2];
        EXPECT_EQ(payload, expected);
    }
}

TEST(FirmwareOtaAckPolicy, ResolvesEveryCode)
{
    struct Row
    {
        int code;
        const char* text;
        const char* tone;
        bool accepted;
    };

    // Only code 0 counts as accepted. Code 5 has the progress tone because an upgrade is already
    // running, yet the new command was not taken. Codes without a text of their own show their
    // value in hex: 171 is 10 * 16 + 11, so 0xAB. 255 is not among those; it stands for an empty
    // reply.
    const Row rows[] = {
        {0, "开始升级", "progress", true},
        {1, "预览/记录/上传中，请先结束相关任务后再升级", "failure", false},
        {2, "版本一致", "failure", false},
        {3, "版本格式错误", "failure", false},
        {4, "升级触发失败", "failure", false},
        {5, "升级中", "progress", false},
        {6, "长度错误", "failure", false},
        {7, "采集盒未连接或设备处于保护模式", "failure", false},
        {8, "未知状态码(0x08)", "failure", false},
        {171, "未知状态码(0xAB)", "failure", false},
        {255, "升级应答为空", "failure", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        const FirmwareOtaAckPresentation p = FirmwareOtaAckPolicy::resolve(row.code);
        EXPECT_EQ(p.ackText, QString::fromUtf8(row.text));
        EXPECT_EQ(p.tone, QString::fromUtf8(row.tone));
        EXPECT_EQ(p.accepted, row.accepted);
    }
    // Two upper-case digits at least, so 5 is padded to 05.
    EXPECT_EQ(formatOtaCodeHex(5), "0x05");
    EXPECT_EQ(formatOtaCodeHex(255), "0xFF");
}

TEST(FirmwareOtaProgressText, CombinesTheLabelWithTheDevicesOwnText)
{
    struct Row
    {
        int code;
        const char* reported;
        const char* text;
    };

    // Code 9 has a label of its own: a blank report leaves the label, an equal one is not
    // repeated, and a different one is trimmed and put after a colon. For code 12 the label is
    // just a general notice, so the device's own text replaces it.
    const Row rows[] = {
        {4, "", "signal 已下发，等待板子重启和回报"},
        {9, "OTA 失败", "OTA 失败"}, // equal texts once
        {9, " 校验失败 ", "OTA 失败: 校验失败"},
        {12, "", "收到OTA进度回包"},
        {12, "自定义", "自定义"},
        {8, "", "组合 OTA 已确认成功"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(otaProgressStatusText(row.code, QString::fromUtf8(row.reported)), QString::fromUtf8(row.text));
    }
}

TEST(FirmwareOtaBatchAckTracker, SettlesEachDeviceOnceAndSummarises)
{
    // Serial numbers are trimmed and blank ones dropped, so five entries leave four devices to
    // wait for.
    FirmwareOtaBatchAckTracker tracker(
        {QStringLiteral(" A "), QStringLiteral("B"), QStringLiteral(""), QStringLiteral("C"), QStringLiteral("D")});
    EXPECT_EQ(tracker.pendingSns().size(), 4u);
    // The record calls return true only when they settle a device that was still pending. A later
    // answer for the same device, or one for a device outside the batch such as X, changes nothing
    // and returns false.
    EXPECT_TRUE(tracker.recordAck(QStringLiteral("A"), true));
    EXPECT_FALSE(tracker.recordAck(QStringLiteral("A"), false)); // a duplicate counts once
    EXPECT_TRUE(tracker.recordAck(QStringLiteral("B "), false));
    EXPECT_TRUE(tracker.recordNoResponse(QStringLiteral("C")));
    // Three of the four are settled; D is still open.
    EXPECT_FALSE(tracker.isComplete());
    EXPECT_TRUE(tracker.recordSendFailed(QStringLiteral("D")));
    EXPECT_FALSE(tracker.recordSendFailed(QStringLiteral("X")));
    ASSERT_TRUE(tracker.isComplete());
    EXPECT_EQ(tracker.summary().message(), "批量升级设备回执：接受 1 台，拒绝 1 台，未响应 1 台，发送失败 1 台");
    EXPECT_FALSE(tracker.summary().isClean());

    // The message names the accepted and rejected counts even at zero but leaves out missing
    // replies and failed sends when there are none.
    const FirmwareOtaBatchAckSummary clean{2, 0, 0, 0};
    EXPECT_EQ(clean.message(), "批量升级设备回执：接受 2 台，拒绝 0 台");
    EXPECT_TRUE(clean.isClean());
}

// No device gives a general sentence, one is named directly, and three are listed in full with
// their count. With five, the first three are named and the number is the total, 5, not the two
// left out.
TEST(FirmwareAcquisitionWarning, NamesUpToThreeDevices)
{
    const QString closing = QStringLiteral("正在预览、记录或上传中，请先结束相关任务后再升级");
    EXPECT_EQ(firmwareAcquisitionBlockWarning({}), QStringLiteral("设备") + closing);
    EXPECT_EQ(firmwareAcquisitionBlockWarning({QStringLiteral("A")}), QStringLiteral("设备A") + closing);
    EXPECT_EQ(firmwareAcquisitionBlockWarning({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}),
              QStringLiteral("A、B、C 共 3 台设备 ") + closing);
    EXPECT_EQ(
        firmwareAcquisitionBlockWarning(
            {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("E")}),
        QStringLiteral("A、B、C 等 5 台设备 ") + closing);
}

TEST(FirmwareOtaLogRoundPolicy, ReadsStampsAndSteps)
{
    EXPECT_EQ(FirmwareOtaLogRoundPolicy::messageTextFromLogLine(" [09:00:01]   开始升级 "), "开始升级");
    // A stamp needs two digits for the hour; with one, the bracket counts as part of the message
    // and stays.
    EXPECT_EQ(FirmwareOtaLogRoundPolicy::messageTextFromLogLine("[9:00:01] 开始升级"), "[9:00:01] 开始升级");
    // The prefix keeps its trailing space, so a message can be appended to it directly.
    EXPECT_EQ(FirmwareOtaLogRoundPolicy::timestampPrefixFromLogLine("[10:02:11] OTA 失败"), "[10:02:11] ");
    EXPECT_EQ(FirmwareOtaLogRoundPolicy::timestampPrefixFromLogLine("OTA 失败"), "");
    // Steps are numbered from 0. A message matches when it equals the step text or continues it
    // after a colon; other trailing text, as in the "中" case, gives -1.
    EXPECT_EQ(FirmwareOtaLogRoundPolicy::stepIndexForMessage("正在执行 signal OTA"), 4);
    EXPECT_EQ(FirmwareOtaLogRoundPolicy::stepIndexForMessage("正在执行 signal OTA: 第二块板"), 4);
    EXPECT_EQ(FirmwareOtaLogRoundPolicy::stepIndexForMessage("正在执行 signal OTA 中"), -1);
    EXPECT_EQ(FirmwareOtaLogRoundPolicy::stepIndexForMessage("  "), -1);
    EXPECT_EQ(FirmwareOtaLogRoundPolicy::stepIndexForMessage("组合 OTA 已确认成功"), 9);

    // The old log is cleared only when a finished round is followed by a message that opens a new
    // one. A repeat of the closing message, a round still in progress, an empty log and a blank
    // message leave it as it is.
    const QStringList finished{QStringLiteral("[09:00:00] 开始升级"), QStringLiteral("[09:00:05] 组合 OTA 已确认成功")};
    EXPECT_TRUE(FirmwareOtaLogRoundPolicy::shouldResetForBroadcast("success", finished, "开始升级"));
    EXPECT_FALSE(FirmwareOtaLogRoundPolicy::shouldResetForBroadcast("success", finished, "组合 OTA 已确认成功"));
    EXPECT_FALSE(FirmwareOtaLogRoundPolicy::shouldResetForBroadcast("progress", finished, "开始升级"));
    EXPECT_FALSE(FirmwareOtaLogRoundPolicy::shouldResetForBroadcast("", {}, "开始升级"));
    EXPECT_FALSE(FirmwareOtaLogRoundPolicy::shouldResetForBroadcast("", finished, " "));
}

TEST(FirmwareOtaTimeline, TurnsLogsIntoStepsWithTheirFooter)
{
    struct Row
    {
        const char* name;
        QStringList logs;
        QString tone;
        // Used for the footer alone; the timeline items come from the logs and the tone.
        QString statusText;
        std::vector<FirmwareOtaTimelineItem> items;
        // Empty means that no footer is shown.
        QString footer;
    };

    // In the step failure row the log stops counting at the failure stamped 10:02:11, so the
    // 10:02:20 line is dropped. The step reached before it, signal OTA, turns failed, and an extra
    // line is made from its text plus "操作失败" under the stamp of the failure. While an update runs,
    // the step after the last one reached is added as pending, without a stamp. The start line is
    // completed at once under the progress tone, never active.
    const Row rows[] = {
        {"sending only",
         {"[09:00:00] 发送指令中"},
         "sending",
         "发送指令中",
         {{"[09:00:00] 发送指令中", PolicyState::active}, {"开始升级", PolicyState::pending}},
         ""},
        {"progress",
         {"[09:00:00] 开始升级", "[09:00:03] 正在校验并解压 OTA 包"},
         "progress",
         "正在校验并解压 OTA 包",
         {{"[09:00:00] 开始升级", PolicyState::completed},
          {"[09:00:03] 正在校验并解压 OTA 包", PolicyState::active},
          {"解压完成，正在检查制品和准备执行", PolicyState::pending}},
         ""},
        {"accepted, start is never active",
         {"[09:00:00] 开始升级"},
         "progress",
         "开始升级",
         {{"[09:00:00] 开始升级", PolicyState::completed}, {"正在请求版本信息并下载 OTA 包", PolicyState::pending}},
         ""},
        {"success",
         {"[09:00:00] 开始升级", "[09:00:30] 组合 OTA 已确认成功"},
         "success",
         "组合 OTA 已确认成功",
         {{"[09:00:00] 开始升级", PolicyState::completed}, {"[09:00:30] 组合 OTA 已确认成功", PolicyState::completed}},
         ""},
        {"failure with its step and later lines dropped",
         {"[10:02:00] 开始升级",
          "[10:02:05] 正在执行 signal OTA",
          "[10:02:11] OTA 失败: 校验失败",
          "[10:02:20] 收到OTA进度回包"},
         "failure",
         "收到OTA进度回包",
         {{"[10:02:00] 开始升级", PolicyState::completed},
          {"[10:02:05] 正在执行 signal OTA", PolicyState::failed},
          {"[10:02:11] 正在执行 signal OTA操作失败", PolicyState::failed},
          {"[10:02:11] OTA 失败: 校验失败", PolicyState::terminalFailure}},
         "可重新点击右侧更新按钮再次下发升级指令。"},
        {"timeout",
         {"[09:00:00] 开始升级", "[09:00:02] 指令超时"},
         "timeout",
         "指令超时",
         {{"[09:00:00] 开始升级", PolicyState::failed}, {"[09:00:02] 指令超时", PolicyState::terminalFailure}},
         "设备长时间未返回有效升级结果，可稍后重新尝试更新。"},
        {"process timeout",
         {"[09:00:00] 发送指令中", "[09:01:00] 更新超时，判定失败"},
         "failure",
         "更新超时，判定失败",
         {{"[09:00:00] 发送指令中", PolicyState::plain},
          {"[09:01:00] 更新超时，判定失败", PolicyState::terminalFailure}},
         "设备长时间未返回有效升级结果，可稍后重新尝试更新。"},
        {"same version",
         {"[09:00:00] 版本一致"},
         "failure",
         "版本一致",
         {{"[09:00:00] 版本一致", PolicyState::terminalFailure}},
         "当前设备版本已与目标版本一致，无需再次下发升级指令。"},
        {"bad version",
         {"[09:00:00] 版本格式错误"},
         "failure",
         "版本格式错误",
         {{"[09:00:00] 版本格式错误", PolicyState::terminalFailure}},
         "设备版本信息格式异常，请先检查版本信息后再尝试更新。"},
        {"busy device",
         {"[09:00:00] 预览/记录/上传中，请先结束相关任务后再升级"},
         "failure",
         "预览/记录/上传中，请先结束相关任务后再升级",
         {{"[09:00:00] 预览/记录/上传中，请先结束相关任务后再升级", PolicyState::terminalFailure}},
         "可重新点击右侧更新按钮再次下发升级指令。"},
        {"no lines", {"  "}, "progress", "", {}, ""},
        {"waiting after the last step",
         {"[09:00:00] 开始升级", "[09:00:30] shell 已成功启动并接管主控升级，后续只能由新进程确认结果"},
         "progress",
         "",
         {{"[09:00:00] 开始升级", PolicyState::completed},
          {"[09:00:30] shell 已成功启动并接管主控升级，后续只能由新进程确认结果", PolicyState::active},
          {"组合 OTA 已确认成功", PolicyState::pending}},
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto items = FirmwareOtaLogRoundPolicy::buildTimelineItems(row.logs, row.tone);
        // Stops here on a different length, since the loop below indexes both lists.
        ASSERT_EQ(items.size(), row.items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(items[i].text, row.items[i].text);
            EXPECT_EQ(toString(items[i].state), toString(row.items[i].state));
        }
        // The tone alone does not choose the footer: the process timeout row has the failure tone
        // but gets the timeout advice because of its message.
        EXPECT_EQ(firmwareStatusFooterText(row.logs, row.statusText, row.tone), row.footer);
    }
}

TEST(FirmwareOtaTimeline, ShowsThePanelByToneLogsAndText)
{
    struct Row
    {
        QStringList logs;
        QString text;
        QString tone;
        bool shown;
    };

    // Success hides the panel even with logs present. The four running or failed tones show it
    // with nothing else set. Without a tone, a log line or a status text that speaks of an update
    // is enough, while a plain "在线" is not.
    const Row rows[] = {
        {{"[09:00:00] 组合 OTA 已确认成功"}, "组合 OTA 已确认成功", "success", false},
        {{}, "", "sending", true},
        {{}, "", "progress", true},
        {{}, "", "failure", true},
        {{}, "", "timeout", true},
        {{"[09:00:00] 某行"}, "", "", true},
        {{}, "", "", false},
        {{}, "等待升级", "", true},
        {{}, "OTA", "", true},
        {{}, "signal", "", true},
        {{}, "指令超时", "", true},
        {{}, "在线", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE((row.tone + "/" + row.text).toStdString());
        EXPECT_EQ(shouldShowFirmwareTimeline(row.logs, row.text, row.tone), row.shown);
    }
}

TEST(FirmwareDeviceOrderPolicy, PutsOnlineFirstThenOrdersBySn)
{
    const auto device = [](const char* sn, bool alive) {
        DeviceModel model;
        model.deviceNumber = QString::fromLatin1(sn);
        model.alive = alive;
        return model;
    };
    const std::vector<DeviceModel> devices{
        device("B2", false), device("A9", true), device("A1", false), device("B1", true)};
    // Whether a device is online is decided by the function passed in, not by the policy. Here A9
    // and B1 are online and lead, then A1 and B2 follow, each group ordered by serial number.
    const auto sorted =
        FirmwareDeviceOrderPolicy::sortForDisplay(devices, [](const DeviceModel& d) { return d.alive; });
    QStringList order;
    for (const DeviceModel& d : sorted) {
        order << d.deviceNumber;
    }
    EXPECT_EQ(order, (QStringList{"A9", "B1", "A1", "B2"}));
}

TEST(FirmwareOfflineGrid, ColumnsFollowTheWidth)
{
    // The limits belong to the wider layout: 1180 has six columns and 1179 five. Below 560 the
    // count stays at two, however narrow the panel.
    const std::pair<double, int> rows[] = {
        {1180, 6}, {1179, 5}, {980, 5}, {979, 4}, {760, 4}, {560, 3}, {559, 2}, {100, 2}};
    for (const auto& [width, columns] : rows) {
        SCOPED_TRACE(width);
        EXPECT_EQ(firmwareOfflineColumns(width), columns);
    }
}

} // namespace
} // namespace qv
