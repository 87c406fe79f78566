/*
 * Sends upload-control requests to devices as MQTT frames and turns their separate replies into
 * one result. submit() splits a request into batches, makes it the current operation and sends the
 * frames one by one; meanwhile onUpload72Ack() moves batches from pending to outcomes, and
 * handleAckTimeout() gives up on those still missing. Whichever ends the operation first completes
 * its result, which submit() awaits after the last frame, then audits and returns. m_current marks
 * the running operation and keeps a second one out. The coroutine can outlive the service, so
 * after a suspension it works on its own copies.
 */
#include "upload72_command_service.h"

#include "common/utils/log.h"
#include "core/event_bus/app_event_bus.h"
#include "core/mqtt/device_command_topic.h"
#include "core/protocol/directory_parser.h"
#include "core/protocol/packet_tool.h"
#include "toolkit/exception.h"
#include "toolkit/service_registry.h"

#include <QPointer>

#include <QCoroSignal>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>

namespace qv {

namespace {

// Set in the type of a reply: 72 is 0x0048, so its acknowledgement comes as 0x8048, and a frame
// without the bit is refused.
constexpr std::uint16_t replyBit = 0x8000;
// MQTT quality of service 1: a frame may arrive more than once.
constexpr int atLeastOnce = 1;
const QString closedText = QStringLiteral("上传指令服务已关闭");

// A function-local static is built on the first call, so it can be set whatever the order of
// static initialisation.
Upload72CommandService::Collaborators& defaults()
{
    static Upload72CommandService::Collaborators collaborators;
    return collaborators;
}

// At least the gap: devices need their 50 ms between frames, and a coarse timer may fire up to 5 %
// early.
QCoro::Task<> sleepAtLeast(std::chrono::milliseconds gap)
{
    const auto deadline = std::chrono::steady_clock::now() + gap;
    // Each turn waits for what is left and then reads the clock again, so an early timer costs one
    // more short turn, not a short gap. A gap of zero returns without suspending.
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        // Rounded up: with 0.4 ms left the timer gets 1 ms, where cutting to 0 would spin through
        // the event loop until the deadline.
        timer.start(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        co_await qCoro(&timer, &QTimer::timeout);
    }
}

QString actionKeyOf(int opcode)
{
    switch (opcode) {
    case 2:
        return QStringLiteral("Upload.ControlResume");
    case 3:
        return QStringLiteral("Upload.ControlPause");
    case 4:
        return QStringLiteral("Upload.ControlCancel");
    default:
        return QStringLiteral("Mqtt.CommandSent"); // upload (1) and delete (5)
    }
}

QString levelName(Upload72CommandPromptLevel level)
{
    // No default case, so a compiler that checks enum switches can point here when a level is
    // added.
    switch (level) {
    case Upload72CommandPromptLevel::success:
        return QStringLiteral("success");
    case Upload72CommandPromptLevel::warning:
        return QStringLiteral("warning");
    case Upload72CommandPromptLevel::error:
        break;
    }
    return QStringLiteral("error");
}

QString uploadFailureText(const std::exception& error)
{
    if (const auto* known = dynamic_cast<const Exception*>(&error)) {
        return known->message();
    }
    return QString::fromUtf8(error.what());
}

// Flattens the groups in payload order. Status i of an acknowledgement belongs to name i of this
// list, so groups A (s1, s2) and B (s3) must give s1, s2, s3.
QStringList namesOf(const std::vector<Upload72CommandGroup>& groups)
{
    QStringList names;
    for (const Upload72CommandGroup& group : groups) {
        names << group.sessionNames;
    }
    return names;
}

// Either error is empty and statuses holds one value from 1 to 5 per session, or error tells what
// was wrong and statuses is empty.
struct ParsedAck
{
    std::vector<int> statuses;
    QString error;
};

// Session statuses 1 to 5: done, already queued, file missing, busy recording or previewing,
// execution failed. The overall status must agree with them.
bool overallAgrees(int overall, const std::vector<int>& statuses)
{
    // For two sessions, 1 1 fits only overall status 1, 1 5 only 3, 4 4 only 4, and 4 5 only 2:
    // nothing was done, but not all were busy.
    const auto done = std::count(statuses.begin(), statuses.end(), 1);
    const auto busy = std::count(statuses.begin(), statuses.end(), 4);
    const auto n = static_cast<std::ptrdiff_t>(statuses.size());
    switch (overall) {
    case 1:
        return done == n;
    case 2:
        return done == 0 && busy != n;
    case 3:
        return done >= 1 && done != n;
    case 4:
        return busy == n;
    default:
        return false;
    }
}

// A malformed answer comes back as an error text, not as an exception, so it becomes part of the
// outcome and the operation goes on.
ParsedAck parseAck(const PacketModel& packet, std::uint8_t opcode, std::size_t sessionCount)
{
    if ((packet.type & replyBit) == 0) {
        return {{}, QStringLiteral("非回执帧(type=%1)").arg(packet.type)};
    }
    // The first 32 bytes hold the device SN and the status bytes follow. A payload of just 32
    // bytes gives an empty body, which must be refused before rest[0] is read.
    const auto body = packet.payload.size() > 32 ? packet.payload.subspan(32) : std::span<const std::uint8_t>();
    if (body.empty()) {
        return {{}, QStringLiteral("回执缺少状态码")};
    }
    // The echo form repeats the opcode before the overall status; devices may send either.
    const bool isEcho = body.size() == sessionCount + 2 && body[0] == opcode && body[1] >= 1 && body[1] <= 4;
    // The length tells the two forms apart. For two sessions and opcode 3, the echo 3 1 1 1
    // becomes 1 1 1; the plain 3 1 2 is one byte shorter and stays as it is, its 3 being the
    // overall status.
    const auto rest = isEcho ? body.subspan(1) : body;
    const int overall = rest[0];
    if (overall < 1 || overall > 4) {
        return {{}, QStringLiteral("未知总状态码=%1").arg(overall)};
    }
    std::vector<int> statuses(rest.begin() + 1, rest.end());
    if (statuses.size() != sessionCount) {
        return {{}, QStringLiteral("session状态数量不匹配(期望%1, 实际%2)").arg(sessionCount).arg(statuses.size())};
    }
    // Tally uses these values as array indexes, so nothing outside 1 to 5 may pass.
    for (const int status : statuses) {
        if (status < 1 || status > 5) {
            return {{}, QStringLiteral("未知Session状态码=%1").arg(status)};
        }
    }
    if (!overallAgrees(overall, statuses)) {
        return {{}, QStringLiteral("总状态码%1与Session状态不一致").arg(overall)};
    }
    return {std::move(statuses), {}};
}

// The received outcomes counted per session status, with up to three samples of each status other
// than done, and the protocol errors.
struct Tally
{
    std::array<int, 6> counts{}; // by status 1 to 5
    std::vector<int> sampleOrder;
    std::map<int, QStringList> samples;
    QStringList protocolErrors;
    int total = 0;

    // A template because the outcome type is a private member of the service and cannot be named
    // here; deduction needs no name.
    template <typename Outcomes>
    explicit Tally(const Outcomes& outcomes)
    {
        for (const auto& outcome : outcomes) {
            const QStringList names = namesOf(outcome.groups);
            // Added before the error check, so the sessions of an unreadable reply stay in the
            // total although they have no status.
            total += static_cast<int>(names.size());
            if (!outcome.error.isEmpty()) {
                protocolErrors << QStringLiteral("设备") + outcome.deviceSn + QStringLiteral(" ") + outcome.error;
                continue;
            }
            for (qsizetype i = 0; i < names.size() && i < static_cast<qsizetype>(outcome.statuses.size()); ++i) {
                const int status = outcome.statuses[static_cast<std::size_t>(i)];
                ++counts[static_cast<std::size_t>(status)];
                if (status == 1) {
                    continue;
                }
                QStringList& list = samples[status];
                // An empty list means the first sample of this status, which fixes its place in
                // detailText().
                if (list.isEmpty()) {
                    sampleOrder.push_back(status);
                }
                if (list.size() < 3) {
                    list << outcome.deviceSn + QStringLiteral("/") + names[i];
                }
            }
        }
    }

    [[nodiscard]] int done() const
    {
        return counts[1];
    }

    // Goes by status number and leaves out zero counts: statuses 1, 1 and 4 give "成功2个" and
    // "记录/预览中不上传1个".
    [[nodiscard]] QStringList parts() const
    {
        static const std::array<QString, 6> labels = {QString(),
                                                      QStringLiteral("成功"),
                                                      QStringLiteral("已在队列"),
                                                      QStringLiteral("文件缺失"),
                                                      QStringLiteral("记录/预览中不上传"),
                                                      QStringLiteral("执行失败")};
        QStringList result;
        for (std::size_t status = 1; status <= 5; ++status) {
            if (counts[status] > 0) {
                result << labels[status] + QString::number(counts[status]) + QStringLiteral("个");
            }
        }
        if (!protocolErrors.isEmpty()) {
            result << QStringLiteral("协议异常") + QString::number(protocolErrors.size()) + QStringLiteral("条");
        }
        return result;
    }

    [[nodiscard]] QString detailText() const
    {
        static const std::array<QString, 6> labels = {QString(),
                                                      QStringLiteral("成功"),
                                                      QStringLiteral("已在队列"),
                                                      QStringLiteral("文件缺失"),
                                                      QStringLiteral("记录/预览中不上传"),
                                                      QStringLiteral("执行失败")};
        QStringList details;
        // A status enters sampleOrder just before its first sample is stored, so at() finds an
        // entry for each.
        for (const int status : sampleOrder) {
            details << labels[static_cast<std::size_t>(status)] + QStringLiteral(": ")
                           + samples.at(status).join(QStringLiteral("、"));
        }
        if (!protocolErrors.isEmpty()) {
            // Shows two errors at most; parts() still gives their full number.
            details << protocolErrors.mid(0, 2).join(QStringLiteral("；"));
        }
        return details.isEmpty() ? QString() : QStringLiteral("。") + details.join(QStringLiteral("；"));
    }
};

// The order of the tests decides the level. Statuses 1 1 are a success and 4 4 the plain busy
// warning; 4 5 is a failure shown as a warning because of the busy session, 2 5 a failure at error
// level, and 1 5 a partial success.
template <typename Outcomes>
Upload72CommandResult buildResult(const QString& label, const QString& successText, const Outcomes& outcomes)
{
    const Tally tally(outcomes);
    const int busy = tally.counts[4];
    const bool noProtocolError = tally.protocolErrors.isEmpty();
    // Without total >= 1 an empty tally would pass as a success, since 0 equals 0.
    if (noProtocolError && tally.total >= 1 && tally.done() == tally.total) {
        return {Upload72CommandPromptLevel::success, successText, true};
    }
    const QString summary = tally.parts().join(QStringLiteral("，")) + tally.detailText();
    const bool onlyBusy = busy >= 1 && noProtocolError && busy == tally.total;
    if (onlyBusy) {
        return {Upload72CommandPromptLevel::warning, QStringLiteral("设备正在记录/预览中，暂不能上传文件"), false};
    }
    if (tally.done() == 0) {
        return {busy >= 1 ? Upload72CommandPromptLevel::warning : Upload72CommandPromptLevel::error,
                label + QStringLiteral("失败：") + summary,
                false};
    }
    return {Upload72CommandPromptLevel::warning, label + QStringLiteral("部分成功：") + summary, true};
}

} // namespace

nlohmann::ordered_json Upload72AuditEvent::details() const
{
    // ordered_json keeps the keys in the order they are added here; plain json would sort them by
    // name.
    nlohmann::ordered_json details = nlohmann::ordered_json::object();
    details["opcode"] = opcode;
    details["actionName"] = actionName.toStdString();
    details["deviceCount"] = deviceCount;
    details["sessionCount"] = sessionCount;
    details["batchCount"] = batchCount;
    if (!deviceSns.isEmpty()) {
        auto list = nlohmann::ordered_json::array();
        for (const QString& sn : deviceSns) {
            list.push_back(sn.toStdString());
        }
        details["deviceSns"] = std::move(list);
    }
    details["resultLevel"] = resultLevel.toStdString();
    details["hasSucceededSessions"] = hasSucceededSessions;
    return details;
}

QStringList Upload72CommandService::PendingBatch::sessionNames() const
{
    return namesOf(groups);
}

// Reaches only services made afterwards, since each takes its own copy of the defaults when
// constructed.
void Upload72CommandService::setDefaultCollaborators(Collaborators collaborators)
{
    defaults() = std::move(collaborators);
}

Upload72CommandService::Upload72CommandService()
    : Upload72CommandService(defaults())
{
}

// The subscription is the last member declared, so m_current and the timer that its handler uses
// exist before it starts to listen.
Upload72CommandService::Upload72CommandService(Collaborators collaborators)
    : m_publish(std::move(collaborators.publish))
    , m_recordAudit(std::move(collaborators.recordAudit))
    , m_upload72Sub(AppEventBus::upload72Stream.listen([this](const PacketModel& packet) { onUpload72Ack(packet); }))
{
    m_ackTimer.setSingleShot(true);
    connect(&m_ackTimer, &QTimer::timeout, this, &Upload72CommandService::handleAckTimeout);
}

Upload72CommandService::~Upload72CommandService()
{
    // A caller still waiting must get its result, also when the service goes without onClose.
    if (const auto operation = std::exchange(m_current, nullptr)) {
        // submit() holds its own pointer to the operation, so the result can still be read once
        // the service is gone.
        operation->result.complete({Upload72CommandPromptLevel::error, closedText, false});
    }
}

// A service made here takes the default collaborators of that moment, so they must be set before
// the first call.
Upload72CommandService& Upload72CommandService::ensureRegistered()
{
    if (auto* existing = registry().tryFind<Upload72CommandService>()) {
        return *existing;
    }
    return registry().put(std::make_shared<Upload72CommandService>(), {}, true);
}

// The parameters are taken by value because they have to live in the coroutine frame; references
// could dangle after the first suspension. Requests refused before an operation exists return
// without an audit event.
QCoro::Task<Upload72CommandResult> Upload72CommandService::submit(QString label,
                                                                  std::vector<Upload72DeviceCommand> commands,
                                                                  int opcode,
                                                                  QString successText)
{
    if (opcode < 1 || opcode > 5) {
        co_return Upload72CommandResult{
            Upload72CommandPromptLevel::error, QStringLiteral("不支持的Type 72操作码：%1").arg(opcode), false};
    }
    // There is no suspension between this test and the setting of m_current, so on one thread two
    // calls cannot both get through.
    if (m_current) {
        co_return Upload72CommandResult{Upload72CommandPromptLevel::warning, kBusyText, false};
    }
    const auto code = static_cast<std::uint8_t>(opcode);

    struct SendBatch
    {
        QString deviceSn;
        std::vector<std::uint8_t> payload;
    };

    std::vector<SendBatch> sends;
    std::vector<PendingBatch> pending;
    QStringList deviceSns;
    int sessionCount = 0;
    for (const Upload72DeviceCommand& command : commands) {
        for (const Upload72CommandGroup& group : command.groups) {
            sessionCount += static_cast<int>(group.sessionNames.size());
        }
        const QString sn = command.deviceSn.trimmed();
        if (sn.isEmpty()) {
            continue;
        }
        // Two commands for one device count as one device, but the batches of both are sent.
        if (!deviceSns.contains(sn)) {
            deviceSns << sn;
        }
        for (Upload72PayloadBatch& batch : buildUploadPayloadBatchBuffers(command.groups, code)) {
            // Both lists grow together, one entry per frame: 120 sessions for one device give
            // three, with 50, 50 and 20 names. The groups are kept so that the returned statuses
            // can be matched to names again.
            pending.push_back({sn, batch.groups, code});
            sends.push_back({sn, std::move(batch.payload)});
        }
    }
    if (sends.empty()) {
        co_return Upload72CommandResult{
            Upload72CommandPromptLevel::warning, QStringLiteral("未选择任何上传任务"), false};
    }

    // Copies: the service may be closed while the operation runs, and the result still needs its
    // audit event.
    const Publish publish = m_publish;
    const RecordAudit recordAudit = m_recordAudit;
    const int batchCount = static_cast<int>(sends.size());
    // Uses only locals of the coroutine, never a member, because it may run after the service has
    // been destroyed.
    const auto audit = [&](const Upload72CommandResult& result, const QString& errorMessage) {
        if (!recordAudit) {
            return;
        }
        Upload72AuditEvent event;
        event.actionKey = actionKeyOf(opcode);
        event.actionName = label;
        event.resourceId = deviceSns.size() == 1 ? deviceSns.front() : QString();
        event.errorMessage = errorMessage;
        // A partial success is a warning and so not a success here; hasSucceededSessions tells it
        // from a complete failure.
        event.success = result.level == Upload72CommandPromptLevel::success;
        event.opcode = opcode;
        event.deviceCount = static_cast<int>(deviceSns.size());
        event.sessionCount = sessionCount;
        event.batchCount = batchCount;
        event.deviceSns = deviceSns;
        event.resultLevel = levelName(result.level);
        event.hasSucceededSessions = result.hasSucceededSessions;
        recordAudit(event);
    };

    auto operation = std::make_shared<Operation>();
    operation->label = label;
    operation->successText = successText;
    operation->pending = std::move(pending);
    // Set before the first frame goes out, so that an acknowledgement arriving during the sending
    // finds its batch.
    m_current = operation;
    restartAckTimer();

    // Turns null when the service is destroyed; it has to be tested after a suspension before any
    // member is used.
    const QPointer<Upload72CommandService> self(this);
    // Read once, as the loop still needs it after suspensions; a later setBatchGap() affects only
    // the next operation.
    const std::chrono::milliseconds gap = m_batchGap;
    // Runs to its end even when acknowledgements or the time-out have finished the operation: every
    // frame the caller asked for goes out.
    for (const SendBatch& send : sends) {
        try {
            // An SN that would leave the device's topic fails as a failed publish does.
            const QString topic = deviceCommandTopic(send.deviceSn);
            const std::vector<std::uint8_t> frame = PacketTool::buildFrame(72, send.deviceSn, send.payload);
            Log::hex(frame, QStringLiteral("MQTT72"));
            // Gives a readable reason through the catch below; calling the empty function would
            // throw a bad_function_call instead.
            if (!publish) {
                throw StateError(QStringLiteral("MQTT 服务正在连接或暂不可用"));
            }
            const QByteArray bytes(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
            // Publish takes references, so topic and bytes must stay alive in this scope until the
            // await is over.
            co_await publish(topic, bytes, atLeastOnce);
        } catch (const std::exception& error) {
            const QString text = uploadFailureText(error);
            // The first failure ends the sending and leaves later frames unsent. It is returned
            // even if the operation has already finished, in which case finishOperation() does
            // nothing.
            const Upload72CommandResult failed{
                Upload72CommandPromptLevel::error, label + QStringLiteral("指令发送失败: ") + text, false};
            audit(failed, text);
            if (self) {
                finishOperation(operation, failed);
            }
            co_return failed;
        }
        co_await sleepAtLeast(gap);
        if (!self) {
            break; // closed: the operation has been given its result
        }
    }

    // The result may have been completed long before this point, so Completion has to keep it for
    // a late wait().
    const Upload72CommandResult result = co_await operation->result.wait();
    audit(result, result.level == Upload72CommandPromptLevel::success ? QString() : result.message);
    co_return result;
}

void Upload72CommandService::onUpload72Ack(const PacketModel& packet)
{
    // A copy, not a reference: finishOperation() resets m_current while the operation is still in
    // use.
    const std::shared_ptr<Operation> operation = m_current;
    if (!operation) {
        return;
    }
    const QString sn = packet.payload.size() >= 32 ? extractSn32(packet.payload) : QString();
    if (sn.isEmpty()) {
        return;
    }
    // Replies are matched by SN alone, so the oldest open batch of the device counts as the one
    // answered. If it was sent 50 names and then 20, its first reply must hold 50 statuses.
    const auto it = std::find_if(
        operation->pending.begin(), operation->pending.end(), [&](const PendingBatch& p) { return p.deviceSn == sn; });
    if (it == operation->pending.end()) {
        return; // a device outside this operation, or one acknowledgement more than frames sent
    }
    // Copied before erase(), which would leave a reference into the vector invalid.
    const PendingBatch batch = *it;
    operation->pending.erase(it);
    ParsedAck parsed = parseAck(packet, batch.opcode, static_cast<std::size_t>(batch.sessionNames().size()));
    operation->outcomes.push_back({sn, batch.groups, std::move(parsed.statuses), parsed.error});
    if (!operation->pending.empty()) {
        // The time-out limits the silence between replies, not the whole operation, so each
        // matched reply starts it anew.
        restartAckTimer();
        return;
    }
    finishOperation(operation, buildResult(operation->label, operation->successText, operation->outcomes));
}

void Upload72CommandService::handleAckTimeout()
{
    const std::shared_ptr<Operation> operation = m_current;
    if (!operation) {
        return;
    }
    // Each batch is in exactly one of the two lists, so their sum is the number of frames: one
    // reply out of three reads 1/3.
    const auto received = static_cast<qsizetype>(operation->outcomes.size());
    const auto missing = static_cast<qsizetype>(operation->pending.size());
    QStringList silent;
    for (const PendingBatch& batch : operation->pending) {
        // A device with several open batches is named once.
        if (!batch.deviceSn.isEmpty() && !silent.contains(batch.deviceSn)) {
            silent << batch.deviceSn;
        }
    }
    QString message =
        operation->label + QStringLiteral("回执超时：已收到%1/%2条").arg(received).arg(received + missing);
    if (!silent.isEmpty()) {
        message += QStringLiteral("，未回执设备: ") + silent.join(QStringLiteral("、"));
    }
    // What the devices did answer still counts: a session they already took is not a failure.
    const Tally tally(operation->outcomes);
    const QStringList parts = tally.parts();
    if (!parts.isEmpty()) {
        message += QStringLiteral("；") + parts.join(QStringLiteral("，")) + tally.detailText();
    }
    const bool anyDone = tally.done() > 0;
    finishOperation(
        operation,
        {anyDone ? Upload72CommandPromptLevel::warning : Upload72CommandPromptLevel::error, message, anyDone});
}

// Does nothing for an operation that is no longer current, so the time-out, the last reply and a
// failed publish cannot complete one twice. Callers must pass their own pointer, not m_current,
// which is reset before the last use.
void Upload72CommandService::finishOperation(const std::shared_ptr<Operation>& operation,
                                             const Upload72CommandResult& result)
{
    if (operation != m_current) {
        return;
    }
    // Cleared before the result is completed, so a caller resumed by it finds the service free for
    // the next request.
    m_current.reset();
    m_ackTimer.stop();
    operation->result.complete(result);
}

void Upload72CommandService::restartAckTimer()
{
    // Starting a running QTimer begins its full interval again; a changed time-out counts from the
    // next start.
    m_ackTimer.start(m_ackTimeout);
}

void Upload72CommandService::onClose()
{
    // Timer and subscription stop first, so neither can act on the operation while it is being
    // closed.
    m_ackTimer.stop();
    m_upload72Sub.cancel();
    if (const auto operation = std::exchange(m_current, nullptr)) {
        operation->result.complete({Upload72CommandPromptLevel::error, closedText, false});
    }
}

} // namespace qv
