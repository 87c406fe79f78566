#pragma once

#include "build_upload_files.h"
#include "core/protocol/packet_model.h"
#include "toolkit/completion.h"
#include "toolkit/controller.h"
#include "toolkit/subscription.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qv {

// The client audit event of one upload-control operation (resource type "UploadSession").
struct Upload72AuditEvent
{
    QString actionKey;
    QString actionName;
    QString resourceId; // the device SN when the commands name exactly one device, else empty
    QString resourceType = QStringLiteral("UploadSession");
    QString errorMessage; // empty: none
    bool success = false;
    int opcode = 0;
    int deviceCount = 0;
    int sessionCount = 0;
    int batchCount = 0;
    QStringList deviceSns; // first-seen order
    QString resultLevel;   // "success", "warning" or "error"
    bool hasSucceededSessions = false;

    // "opcode", "actionName", "deviceCount", "sessionCount", "batchCount", "deviceSns" (when there
    // is one at least), "resultLevel", "hasSucceededSessions".
    [[nodiscard]] nlohmann::ordered_json details() const;
};

// The one station-wide sender of upload-control commands (type 72): upload (1), continue (2),
// pause (3), cancel (4) and delete (5) sessions on devices' storage cards. Splits a request into
// frames of at most 50 sessions, publishes them 50 ms apart, matches each device acknowledgement
// to its frame, waits at most 8 s for the next one and turns the answers into one result with a
// level and a toast text; records one audit event per operation. One operation at a time.
class Upload72CommandService : public Controller
{
    Q_OBJECT

public:
    using Publish = std::function<QCoro::Task<>(const QString& topic, const QByteArray& bytes, int qos)>;
    using RecordAudit = std::function<void(const Upload72AuditEvent& event)>;

    // What the service sends through and records to. The start-up code sets the station's own once
    // (the MQTT client of the signed-in session, the audit API); a service takes those present when
    // it is made. Without them a publish fails as with no MQTT client and nothing is audited.
    struct Collaborators
    {
        Publish publish;
        RecordAudit recordAudit;
    };

    static void setDefaultCollaborators(Collaborators collaborators);

    static constexpr std::chrono::milliseconds kAckTimeout{8000};
    static constexpr std::chrono::milliseconds kBatchGap{50};
    inline static const QString kBusyText = QStringLiteral("已有上传指令正在等待回执，请稍后再试");

    Upload72CommandService();
    explicit Upload72CommandService(Collaborators collaborators);
    ~Upload72CommandService() override;

    // The registered service, made and registered (permanent) on first use.
    static Upload72CommandService& ensureRegistered();

    // Never fails towards the caller: every failure becomes a result.
    QCoro::Task<Upload72CommandResult>
    submit(QString label, std::vector<Upload72DeviceCommand> commands, int opcode, QString successText);

    [[nodiscard]] bool hasCurrentOperation() const
    {
        return m_current != nullptr;
    }

    void onClose() override;

    void setAckTimeout(std::chrono::milliseconds timeout)
    {
        m_ackTimeout = timeout;
    }

    void setBatchGap(std::chrono::milliseconds gap)
    {
        m_batchGap = gap;
    }

private:
    struct PendingBatch
    {
        QString deviceSn;
        std::vector<Upload72CommandGroup> groups;
        std::uint8_t opcode = 0;

        [[nodiscard]] QStringList sessionNames() const;
    };

    struct BatchOutcome
    {
        QString deviceSn;
        std::vector<Upload72CommandGroup> groups;
        std::vector<int> statuses;
        QString error; // empty when the acknowledgement was valid
    };

    struct Operation
    {
        QString label;
        QString successText;
        std::vector<PendingBatch> pending;  // not yet acknowledged, in send order
        std::vector<BatchOutcome> outcomes; // in arrival order
        Completion<Upload72CommandResult> result;
    };

    void onUpload72Ack(const PacketModel& packet);
    void handleAckTimeout();
    void finishOperation(const std::shared_ptr<Operation>& operation, const Upload72CommandResult& result);
    void restartAckTimer();

    Publish m_publish;
    RecordAudit m_recordAudit;
    std::chrono::milliseconds m_ackTimeout = kAckTimeout;
    std::chrono::milliseconds m_batchGap = kBatchGap;
    std::shared_ptr<Operation> m_current;
    QTimer m_ackTimer;
    Subscription m_upload72Sub;
};

} // namespace qv
