/*
 * Turns OTA codes, log lines, serial numbers and version strings into display texts, timeline
 * items and an upgrade payload. Shared wording ties the parts together: otaProgressLabel supplies
 * the step names, otaProgressStatusText builds messages from them, and FirmwareOtaLogRoundPolicy
 * recognises the same names in log lines to rebuild the progress. Changing a label therefore also
 * changes which log lines count as steps. FirmwareOtaBatchAckTracker is the part that keeps
 * changing state, counting one outcome per device; the rest work from their arguments.
 */
#include "firmware_policies.h"

#include "common/entities/device/firmware_ota_ui_status.h"
#include "common/entities/org/org_records.h"

#include <QRegularExpression>

#include <algorithm>

namespace qv {

namespace {

// Serves both as the label of progress code 9 and as the text that marks a log line as a failure,
// so the two cannot drift apart.
const QString failureMessage = QStringLiteral("OTA 失败");

// Matches a leading stamp such as "[12:34:56] " together with the white space after it, so a
// captured stamp can be put straight in front of other text.
const QRegularExpression& stampPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\[\\d{2}:\\d{2}:\\d{2}\\]\\s*"));
    return pattern;
}

QString withoutLeadingV(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('v')) || trimmed.startsWith(QLatin1Char('V'))) {
        return trimmed.mid(1);
    }
    return trimmed;
}

// Digit runs of any length compare as numbers: no overflow for a long run.
int compareDigitRuns(QString a, QString b)
{
    // Leading zeros must go before the lengths are compared: "007" becomes "7". One digit is kept,
    // so "000" ends as "0".
    while (a.size() > 1 && a.startsWith(QLatin1Char('0'))) {
        a.remove(0, 1);
    }
    while (b.size() > 1 && b.startsWith(QLatin1Char('0'))) {
        b.remove(0, 1);
    }
    // Without leading zeros the longer run is the larger number, so "10" beats "9". Runs of equal
    // length order the same as text and as numbers.
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b);
}

// Everything that is not a digit only separates: "v1.2.3-rc4" gives 1, 2, 3 and 4.
QStringList digitRuns(const QString& version)
{
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    QStringList runs;
    auto it = digits.globalMatch(withoutLeadingV(version));
    while (it.hasNext()) {
        runs << it.next().captured(0);
    }
    return runs;
}

// One log line with its classification. The step index is -1 when the message names no step.
struct ParsedLog
{
    QString line;
    int stepIndex = -1;
    bool isFailure = false;

    static ParsedLog fromLine(const QString& raw)
    {
        ParsedLog parsed;
        parsed.line = raw.trimmed();
        const QString message = FirmwareOtaLogRoundPolicy::messageTextFromLogLine(parsed.line);
        parsed.stepIndex = FirmwareOtaLogRoundPolicy::stepIndexForMessage(message);
        // Accepts the bare failure text or the text followed by a colon, the form
        // otaProgressStatusText produces when the device adds details.
        parsed.isFailure = message == failureMessage || message.startsWith(failureMessage + QLatin1Char(':'));
        return parsed;
    }
};

// Builds the timeline up to the failure at failureAt, which must be a valid index; later lines are
// dropped. The last step before the failure turns failed and the other earlier lines completed.
// Two steps and a failure thus give four items: completed, failed, an added line naming the failed
// step, and the terminal failure.
std::vector<FirmwareOtaTimelineItem> failureTimeline(const std::vector<ParsedLog>& parsed, std::size_t failureAt)
{
    std::optional<std::size_t> lastStep;
    for (std::size_t i = 0; i < failureAt; ++i) {
        if (parsed[i].stepIndex >= 0) {
            lastStep = i;
        }
    }
    std::vector<FirmwareOtaTimelineItem> items;
    for (std::size_t i = 0; i < failureAt; ++i) {
        items.push_back(
            {parsed[i].line,
             lastStep == i ? FirmwareOtaTimelineItemState::failed : FirmwareOtaTimelineItemState::completed});
    }
    const ParsedLog& failure = parsed[failureAt];
    // Without an earlier step there is nothing to blame, and the failure line stands alone at the
    // end. Otherwise the index is known to be 0 or more, as the lookup in stepTexts requires.
    if (lastStep) {
        const QString stepText =
            FirmwareOtaLogRoundPolicy::stepTexts()[static_cast<std::size_t>(parsed[*lastStep].stepIndex)];
        // The added line has no log entry of its own, so it borrows the failure's time stamp.
        items.push_back({FirmwareOtaLogRoundPolicy::timestampPrefixFromLogLine(failure.line) + stepText
                             + QStringLiteral("操作失败"),
                         FirmwareOtaTimelineItemState::failed});
    }
    items.push_back({failure.line, FirmwareOtaTimelineItemState::terminalFailure});
    return items;
}

bool isFailingTone(const QString& tone)
{
    const QString trimmed = tone.trimmed();
    return trimmed == QLatin1String("failure") || trimmed == QLatin1String("timeout");
}

} // namespace

// Code 0 alone sets the last field to true; code 5 shares its progress tone but not that flag.
// Unlisted codes count as failures and show their value, such as 0x08 for 8.
FirmwareOtaAckPresentation FirmwareOtaAckPolicy::resolve(int ackCode)
{
    const QString progress = QStringLiteral("progress");
    const QString failure = QStringLiteral("failure");
    switch (ackCode) {
    case 0:
        return {QStringLiteral("开始升级"), progress, true};
    case 1:
        return {QStringLiteral("预览/记录/上传中，请先结束相关任务后再升级"), failure, false};
    case 2:
        return {QStringLiteral("版本一致"), failure, false};
    case 3:
        return {QStringLiteral("版本格式错误"), failure, false};
    case 4:
        return {QStringLiteral("升级触发失败"), failure, false};
    case 5:
        return {QStringLiteral("升级中"), progress, false};
    case 6:
        return {QStringLiteral("长度错误"), failure, false};
    case 7:
        return {QStringLiteral("采集盒未连接或设备处于保护模式"), failure, false};
    case 255:
        return {QStringLiteral("升级应答为空"), failure, false};
    default:
        return {QStringLiteral("未知状态码(") + formatOtaCodeHex(ackCode) + QLatin1Char(')'), failure, false};
    }
}

// Pads to at least two digits: 10 becomes 0x0A, while 256 keeps all three as 0x100.
QString formatOtaCodeHex(int code)
{
    return QStringLiteral("0x") + QString::number(code, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// The position in the table is the code, so an entry inserted or moved shifts the codes after it
// and the steps taken from them. A code outside the table gives an empty string, which
// otaProgressStatusText treats as unknown.
QString otaProgressLabel(int code)
{
    static const std::array<QString, 10> labels = {
        QStringLiteral("正在请求版本信息并下载 OTA 包"),
        QStringLiteral("正在校验并解压 OTA 包"),
        QStringLiteral("解压完成，正在检查制品和准备执行"),
        QStringLiteral("正在执行 signal OTA"),
        QStringLiteral("signal 已下发，等待板子重启和回报"),
        QStringLiteral("signal OTA 已确认成功"),
        QStringLiteral("已进入主控升级交接，但尚未把控制权完全交给 shell"),
        QStringLiteral("shell 已成功启动并接管主控升级，后续只能由新进程确认结果"),
        QStringLiteral("组合 OTA 已确认成功"),
        failureMessage,
    };
    if (code < 0 || code >= static_cast<int>(labels.size())) {
        return {};
    }
    return labels[static_cast<std::size_t>(code)];
}

// Joins the known label with the device's own text unless both say the same. Code 3 with "50%"
// gives "正在执行 signal OTA: 50%", which stepIndexForMessage still recognises by the part before the
// colon.
QString otaProgressStatusText(int code, const QString& reportedText)
{
    const QString label = otaProgressLabel(code);
    const QString reported = reportedText.trimmed();
    if (label.isEmpty() && reported.isEmpty()) {
        return QStringLiteral("收到OTA进度回包");
    }
    if (label.isEmpty()) {
        return reported;
    }
    if (!reported.isEmpty() && reported != label) {
        return label + QStringLiteral(": ") + reported;
    }
    return label;
}

QString FirmwareOtaBatchAckSummary::message() const
{
    // Accepted and rejected counts are shown even at zero; the other two appear only when there is
    // something to report.
    QStringList parts{QStringLiteral("接受 %1 台").arg(accepted), QStringLiteral("拒绝 %1 台").arg(rejected)};
    if (noResponse > 0) {
        parts << QStringLiteral("未响应 %1 台").arg(noResponse);
    }
    if (sendFailed > 0) {
        parts << QStringLiteral("发送失败 %1 台").arg(sendFailed);
    }
    return QStringLiteral("批量升级设备回执：") + parts.join(QStringLiteral("，"));
}

FirmwareOtaBatchAckTracker::FirmwareOtaBatchAckTracker(const QStringList& sns)
{
    for (const QString& sn : sns) {
        // Trimmed the same way as in settle; otherwise an SN with outer spaces could not be found
        // again.
        if (!sn.trimmed().isEmpty()) {
            m_pendingSns.insert(sn.trimmed());
        }
    }
}

// Removes the SN and tells whether it was still pending. Each record method counts only after a
// true result, so the first outcome wins: an acknowledgement that arrives after a recorded missing
// response returns false and changes no count.
bool FirmwareOtaBatchAckTracker::settle(const QString& sn)
{
    return m_pendingSns.erase(sn.trimmed()) > 0;
}

bool FirmwareOtaBatchAckTracker::recordAck(const QString& sn, bool accepted)
{
    if (!settle(sn)) {
        return false;
    }
    ++(accepted ? m_summary.accepted : m_summary.rejected);
    return true;
}

bool FirmwareOtaBatchAckTracker::recordNoResponse(const QString& sn)
{
    if (!settle(sn)) {
        return false;
    }
    ++m_summary.noResponse;
    return true;
}

bool FirmwareOtaBatchAckTracker::recordSendFailed(const QString& sn)
{
    if (!settle(sn)) {
        return false;
    }
    ++m_summary.sendFailed;
    return true;
}

// The state's numeric value indexes the table, so the names must follow the order of the
// enumeration.
QString toString(FirmwareOtaTimelineItemState state)
{
    static const std::array<const char*, 6> names = {
        "completed", "active", "pending", "failed", "terminalFailure", "plain"};
    return QStringLiteral("FirmwareOtaTimelineItemState.")
           + QString::fromLatin1(names[static_cast<std::size_t>(state)]);
}

// Step 0 is the start and step n holds the label of code n - 1, so code 3 is step 4. The failure
// label of code 9 is left out because it ends a round and is no step.
const std::array<QString, FirmwareOtaLogRoundPolicy::stepCount>& FirmwareOtaLogRoundPolicy::stepTexts()
{
    static const std::array<QString, stepCount> texts = {
        QStringLiteral("开始升级"),
        otaProgressLabel(0),
        otaProgressLabel(1),
        otaProgressLabel(2),
        otaProgressLabel(3),
        otaProgressLabel(4),
        otaProgressLabel(5),
        otaProgressLabel(6),
        otaProgressLabel(7),
        otaProgressLabel(8),
    };
    return texts;
}

QString FirmwareOtaLogRoundPolicy::messageTextFromLogLine(const QString& line)
{
    const QString trimmed = line.trimmed();
    const QRegularExpressionMatch match = stampPattern().match(trimmed);
    if (!match.hasMatch()) {
        return trimmed;
    }
    // "[12:34:56] 开始升级" leaves "开始升级".
    return trimmed.mid(match.capturedLength(0)).trimmed();
}

QString FirmwareOtaLogRoundPolicy::timestampPrefixFromLogLine(const QString& line)
{
    const QRegularExpressionMatch match = stampPattern().match(line.trimmed());
    return match.hasMatch() ? match.captured(0) : QString();
}

int FirmwareOtaLogRoundPolicy::stepIndexForMessage(const QString& message)
{
    const QString trimmed = message.trimmed();
    if (trimmed.isEmpty()) {
        return -1;
    }
    for (int i = 0; i < stepCount; ++i) {
        const QString& step = stepTexts()[static_cast<std::size_t>(i)];
        // Requires the whole step text or a colon right after it, so a longer sentence that merely
        // begins like a step does not count.
        if (trimmed == step || trimmed.startsWith(step + QLatin1Char(':'))) {
            return i;
        }
    }
    return -1;
}

// Drops blank lines, then lets the latest failure line decide: if there is one, failureTimeline
// builds the result and the tone is ignored. Otherwise each line's state follows from its step,
// its position and the tone. For an updating tone and the lines of steps 0 and 2, the result is
// completed, active, and step 3 added as pending.
std::vector<FirmwareOtaTimelineItem> FirmwareOtaLogRoundPolicy::buildTimelineItems(const QStringList& logs,
                                                                                   const QString& tone)
{
    std::vector<ParsedLog> parsed;
    for (const QString& line : logs) {
        if (!line.trimmed().isEmpty()) {
            parsed.push_back(ParsedLog::fromLine(line));
        }
    }
    if (parsed.empty()) {
        return {};
    }
    // The condition tests before it decrements, so the unsigned index reaches 0 without wrapping.
    // Searching from the back finds the newest failure.
    for (std::size_t i = parsed.size(); i-- > 0;) {
        if (parsed[i].isFailure) {
            return failureTimeline(parsed, i);
        }
    }
    std::optional<std::size_t> lastStep;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        if (parsed[i].stepIndex >= 0) {
            lastStep = i;
        }
    }
    const int lastStepIndex = lastStep ? parsed[*lastStep].stepIndex : -1;
    const bool updating = FirmwareOtaUiStatus::isUpdatingTone(tone);
    const bool failing = isFailingTone(tone);
    std::vector<FirmwareOtaTimelineItem> items;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        const bool isLast = i + 1 == parsed.size();
        FirmwareOtaTimelineItemState state = FirmwareOtaTimelineItemState::completed;
        // Lines that name no step are plain, except the final one, which carries the current tone.
        if (parsed[i].stepIndex < 0) {
            state = isLast && failing    ? FirmwareOtaTimelineItemState::terminalFailure
                    : isLast && updating ? FirmwareOtaTimelineItemState::active
                                         : FirmwareOtaTimelineItemState::plain;
        } else if (lastStep == i && failing) {
            state = FirmwareOtaTimelineItemState::failed;
        } else if (lastStep == i && updating && parsed[i].stepIndex >= 1 && parsed[i].stepIndex <= 8) {
            state = FirmwareOtaTimelineItemState::active;
        }
        items.push_back({parsed[i].line, state});
    }
    // With no step logged, lastStepIndex is -1 and next is 0, so the start step is offered. The
    // stepCount test keeps the index inside the table.
    const int next = lastStepIndex + 1;
    if (updating && next < stepCount) {
        items.push_back({stepTexts()[static_cast<std::size_t>(next)], FirmwareOtaTimelineItemState::pending});
    }
    return items;
}

// Tells whether an incoming text opens a new round: the old one must have log lines and no longer
// be updating. A repeat of the last logged message is not a new round, so its log stays.
bool FirmwareOtaLogRoundPolicy::shouldResetForBroadcast(const QString& previousTone,
                                                        const QStringList& logLines,
                                                        const QString& incomingText)
{
    const QString incoming = incomingText.trimmed();
    return !logLines.isEmpty() && !incoming.isEmpty() && !FirmwareOtaUiStatus::isUpdatingTone(previousTone)
           && messageTextFromLogLine(logLines.last()) != incoming;
}

// The order matters: success hides the timeline even when logs exist, while an updating or failing
// tone shows it even without any. Only for other tones do the logs, and then words in the status
// text, decide.
bool shouldShowFirmwareTimeline(const QStringList& logs, const QString& statusText, const QString& tone)
{
    const QString trimmed = tone.trimmed();
    if (trimmed == QLatin1String("success")) {
        return false;
    }
    if (FirmwareOtaUiStatus::isUpdatingTone(trimmed) || isFailingTone(trimmed)) {
        return true;
    }
    if (!logs.isEmpty()) {
        return true;
    }
    if (statusText.isEmpty()) {
        return false;
    }
    for (const char* word : {"升级", "OTA", "signal", "超时"}) {
        if (statusText.contains(QString::fromUtf8(word))) {
            return true;
        }
    }
    return false;
}

QString firmwareStatusFooterText(const QStringList& logs, const QString& statusText, const QString& tone)
{
    const QString trimmed = tone.trimmed();
    if (!isFailingTone(trimmed)) {
        return {};
    }
    // Causes are searched in the status and the logs together, so a reason that appears only in a
    // log line still selects its advice. Known causes are tested before the general retry and
    // timeout texts.
    const QString all = (QStringList{statusText} + logs).join(QLatin1Char('\n'));
    if (all.contains(QStringLiteral("版本一致"))) {
        return QStringLiteral("当前设备版本已与目标版本一致，无需再次下发升级指令。");
    }
    if (all.contains(QStringLiteral("版本格式错误"))) {
        return QStringLiteral("设备版本信息格式异常，请先检查版本信息后再尝试更新。");
    }
    if (all.contains(QStringLiteral("预览/记录中")) || all.contains(QStringLiteral("预览中"))
        || all.contains(QStringLiteral("记录中"))) {
        return QStringLiteral("请先停止设备预览或记录后再重新升级。");
    }
    // The retry advice needs both a tone other than timeout and no mention of a timeout in the
    // texts.
    if (trimmed != QLatin1String("timeout") && !all.contains(QStringLiteral("超时"))) {
        return QStringLiteral("可重新点击右侧更新按钮再次下发升级指令。");
    }
    return QStringLiteral("设备长时间未返回有效升级结果，可稍后重新尝试更新。");
}

// Compares number by number and counts missing ones as 0, so "1.2" equals "v1.2.0" and "1.10" is
// newer than "1.9".
int compareFirmwareVersion(const QString& a, const QString& b)
{
    const QStringList left = digitRuns(a);
    const QStringList right = digitRuns(b);
    const qsizetype length = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < length; ++i) {
        const QString x = i < left.size() ? left[i] : QStringLiteral("0");
        const QString y = i < right.size() ? right[i] : QStringLiteral("0");
        if (const int order = compareDigitRuns(x, y); order != 0) {
            // The text comparison may return any positive or negative number; callers get exactly
            // -1, 0 or 1.
            return order < 0 ? -1 : 1;
        }
    }
    return 0;
}

// Uses the first three dotted parts, one byte each. Values are clamped to 0 to 255, and a missing
// or non-numeric part becomes 0: "v1.300.x" encodes as 1, 255, 0.
std::array<std::uint8_t, 3> encodeOtaVersion(const QString& version)
{
    const QStringList parts = withoutLeadingV(version).split(QLatin1Char('.'));
    std::array<std::uint8_t, 3> bytes{0, 0, 0};
    for (qsizetype i = 0; i < std::min<qsizetype>(3, parts.size()); ++i) {
        bool ok = false;
        const qlonglong value = parts[i].trimmed().toLongLong(&ok);
        bytes[static_cast<std::size_t>(i)] = ok ? static_cast<std::uint8_t>(std::clamp<qlonglong>(value, 0, 255)) : 0;
    }
    return bytes;
}

// The version goes into bytes 1 to 3 and everything else stays zero: "v1.2.3" gives 0, 1, 2, 3 and
// then 29 zeros.
std::array<std::uint8_t, 33> buildOtaUpgradePayload(const QString& version)
{
    std::array<std::uint8_t, 33> payload{};
    const auto bytes = encodeOtaVersion(version);
    std::copy(bytes.begin(), bytes.end(), payload.begin() + 1);
    return payload;
}

// Names at most three devices but counts every SN that is not blank: five SNs give three names and
// a total of 5. If none is usable, the sentence speaks of the device in general.
QString firmwareAcquisitionBlockWarning(const QStringList& sns)
{
    const QString closing = QStringLiteral("正在预览、记录或上传中，请先结束相关任务后再升级");
    QStringList named;
    for (const QString& sn : sns) {
        if (!sn.trimmed().isEmpty()) {
            named << sn.trimmed();
        }
    }
    if (named.isEmpty()) {
        return QStringLiteral("设备") + closing;
    }
    if (named.size() == 1) {
        return QStringLiteral("设备") + named.first() + closing;
    }
    const QString joiner = QStringLiteral("、");
    if (named.size() <= 3) {
        return named.join(joiner) + QStringLiteral(" 共 %1 台设备 ").arg(named.size()) + closing;
    }
    return named.mid(0, 3).join(joiner) + QStringLiteral(" 等 %1 台设备 ").arg(named.size()) + closing;
}

// Also recognises the text that FirmwareOtaAckPolicy gives for code 1 and the warning built above,
// since both contain "上传中".
bool isFirmwareAcquisitionStatusText(const QString& text)
{
    const QString trimmed = text.trimmed();
    for (const char* marker : {"预览/记录/上传中", "预览/记录中", "预览中", "记录中", "上传中"}) {
        if (trimmed.contains(QString::fromUtf8(marker))) {
            return true;
        }
    }
    return false;
}

// Returns a sorted copy with online devices first, then by device number; equal devices keep their
// input order. The callback runs many times during the sort and must answer the same for a device
// throughout, or the comparison breaks the ordering std::stable_sort relies on.
std::vector<DeviceModel>
FirmwareDeviceOrderPolicy::sortForDisplay(const std::vector<DeviceModel>& devices,
                                          const std::function<bool(const DeviceModel&)>& isOnline)
{
    std::vector<DeviceModel> sorted = devices;
    std::stable_sort(sorted.begin(), sorted.end(), [&isOnline](const DeviceModel& a, const DeviceModel& b) {
        const bool aOnline = isOnline(a);
        const bool bOnline = isOnline(b);
        if (aOnline != bOnline) {
            return aOnline;
        }
        return a.deviceNumber.compare(b.deviceNumber) < 0;
    });
    return sorted;
}

// The limits are inclusive and tested from the widest down: 980 gives 5 columns, 979 gives 4, and
// below 560 there are 2.
int firmwareOfflineColumns(double width)
{
    if (width >= 1180) {
        return 6;
    }
    if (width >= 980) {
        return 5;
    }
    if (width >= 760) {
        return 4;
    }
    return width >= 560 ? 3 : 2;
}

} // namespace qv
