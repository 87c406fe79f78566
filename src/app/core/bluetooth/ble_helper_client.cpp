/*
 * Runs the helper as a child process and turns its newline-separated JSON output into answers and
 * events. call() writes a request under a fresh id and waits on a gate. Output passes through
 * processOutput(), which cuts it into lines, to handleLine(), which settles the waiting call with
 * that id or hands the message to handleEvent() for the broadcast streams. start() comes first,
 * since call() throws without a process. The state has no lock, so everything belongs on the
 * object's thread.
 */
#include "ble_helper_client.h"

#include "ble_errors.h"
#include "ble_helper_protocol.h"
#include "common/utils/log_redaction.h"
#include "common/utils/logger_file.h"
#include "toolkit/gate.h"

#include <QCoroProcess>

namespace qv {

namespace {

using json = nlohmann::ordered_json;

// A missing field and one that is not a string both read as empty; get() on the wrong type would
// throw.
QString messageText(const json& message, const char* key)
{
    const auto found = message.find(key);
    if (found == message.end() || !found->is_string()) {
        return {};
    }
    return QString::fromStdString(found->get<std::string>());
}

void logLine(const QString& text)
{
    LoggerFile::writeFile(LogRedaction::sanitizeText(QStringLiteral("[BLE_HELPER] ") + text),
                          QStringLiteral("ble_"),
                          QStringLiteral("bluetooth"));
}

} // namespace

// One open call. Either result or failure is set before the gate opens, and call() reads them only
// afterwards. It is shared because the map drops its entry while the waiting coroutine still needs
// it.
struct BleHelperClient::Pending
{
    Gate answered;
    json result;
    std::exception_ptr failure;
};

BleHelperClient::BleHelperClient(QObject* parent)
    : QObject(parent)
    , m_maxLineLength(blehelper::maxLineLength)
{
}

BleHelperClient::~BleHelperClient()
{
    stop();
}

QCoro::Task<> BleHelperClient::start(QString program, QStringList arguments)
{
    // A second call returns at once, even while the first is still waiting for the process to
    // start.
    if (m_process) {
        co_return;
    }
    m_process = new QProcess(this);
    // The helper's diagnostics go to our stderr; its stdout carries only protocol lines.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcess* process = m_process;
    connect(process, &QProcess::readyReadStandardOutput, this, [this] { readOutput(); });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus) {
        logLine(QStringLiteral("helper exited with code %1").arg(exitCode));
        if (m_process == process) {
            m_process = nullptr;
            // Not a plain delete, because this handler runs inside a signal of that very process.
            process->deleteLater();
        }
        failAllPending(QString::fromLatin1(blehelper::codeHelperExited), QStringLiteral("Bluetooth helper exited"));
        m_exits.add(QStringLiteral("Bluetooth helper exited"));
    });
    const bool started = co_await qCoro(*process).start(program, arguments);
    if (!started) {
        const QString why = process->errorString();
        if (m_process == process) {
            m_process = nullptr;
            process->deleteLater();
        }
        throw BleHelperError(QString::fromLatin1(blehelper::codeHelperExited),
                             QStringLiteral("cannot start the Bluetooth helper: ") + why);
    }
}

bool BleHelperClient::isRunning() const
{
    return m_process != nullptr;
}

void BleHelperClient::stop()
{
    if (!m_process) {
        return;
    }
    // Clearing the pointer and disconnecting come first: waitForFinished() can emit finished, and
    // the handler from start() would then report this stop as an exit of the helper's own.
    QProcess* process = std::exchange(m_process, nullptr);
    process->disconnect(this);
    // Ends the helper's input and gives it half a second to leave before the kill. With the second
    // wait, stop() can block its thread for about 1.5 seconds.
    process->closeWriteChannel();
    if (!process->waitForFinished(500)) {
        process->kill();
        process->waitForFinished(1000);
    }
    delete process;
    // Tells a processOutput() further up the call stack that its buffer and offsets no longer
    // hold.
    ++m_stops;
    m_buffer.clear();
    m_isSkippingLongLine = false;
    failAllPending(QString::fromLatin1(blehelper::codeHelperExited), QStringLiteral("Bluetooth helper stopped"));
}

QCoro::Task<json> BleHelperClient::call(QString op, json arguments)
{
    if (!m_process) {
        throw BleHelperError(QString::fromLatin1(blehelper::codeHelperExited),
                             QStringLiteral("Bluetooth helper is not running"));
    }
    // Ids count up and are not reset by a restart, so a late answer cannot settle a newer call.
    const std::int64_t id = m_nextId++;
    json request = json::object();
    request["id"] = id;
    request["op"] = op.toStdString();
    // Arguments sit beside id and op in the same object, so they must not use those two names. A
    // first call of "connect" with an address sends {"id":1,"op":"connect","address":"..."}.
    if (arguments.is_object()) {
        for (auto it = arguments.begin(); it != arguments.end(); ++it) {
            request[it.key()] = it.value();
        }
    }
    auto pending = std::make_shared<Pending>();
    // Registered before the write, so the entry is there whenever the answer arrives.
    m_pending.emplace(id, pending);
    // dump() escapes line breaks inside strings, so the newline added here is the only one in the
    // request.
    const std::string line = request.dump() + '\n';
    m_process->write(line.data(), static_cast<qint64>(line.size()));

    co_await pending->answered.wait();
    if (pending->failure) {
        std::rethrow_exception(pending->failure);
    }
    json result = pending->result;
    co_return result;
}

void BleHelperClient::readOutput()
{
    if (m_process) {
        processOutput(m_process->readAllStandardOutput());
    }
}

// A read from the pipe can end anywhere in a line. Given "ab\ncd", this handles "ab" and keeps
// "cd" until more bytes complete it.
void BleHelperClient::processOutput(const QByteArray& bytes)
{
    m_buffer.append(bytes);
    const quint64 stops = m_stops;
    qsizetype start = 0;
    while (true) {
        const qsizetype end = m_buffer.indexOf('\n', start);
        if (end < 0) {
            break;
        }
        const qsizetype length = end - start;
        if (m_isSkippingLongLine) {
            m_isSkippingLongLine = false; // the rest of a line already refused
        } else if (static_cast<std::size_t>(length) > m_maxLineLength) {
            refuseLine(QStringLiteral("line of %1 bytes is too long").arg(length));
        } else if (length > 0) {
            // mid() copies the line, so it stays valid even if a handler calls stop() and clears
            // the buffer.
            handleLine(m_buffer.mid(start, length));
        }
        start = end + 1;
        if (stops != m_stops) {
            return; // a handler stopped the client, which dropped the buffer
        }
    }
    m_buffer.remove(0, start);
    // The limit itself is still allowed: with a limit of 10, ten bytes without a line end are kept
    // and eleven are dropped.
    if (static_cast<std::size_t>(m_buffer.size()) > m_maxLineLength) {
        // No end in sight: drop what came so far and the rest up to the next line end.
        refuseLine(QStringLiteral("line longer than %1 bytes").arg(m_maxLineLength));
        m_buffer.clear();
        m_isSkippingLongLine = true;
    }
}

void BleHelperClient::handleLine(const QByteArray& line)
{
    // The last argument turns exceptions off, so bad JSON comes back as a discarded value.
    const json message = json::parse(line.constBegin(), line.constEnd(), nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        refuseLine(QStringLiteral("malformed line"));
        return;
    }
    const auto idField = message.find("id");
    if (idField == message.end()) {
        handleEvent(message);
        return;
    }
    if (!idField->is_number_integer()) {
        refuseLine(QStringLiteral("answer without an integer id"));
        return;
    }
    const auto found = m_pending.find(idField->get<std::int64_t>());
    if (found == m_pending.end()) {
        refuseLine(QStringLiteral("answer to an unknown request"));
        return;
    }
    const std::shared_ptr<Pending> pending = found->second;
    // Removed before the gate opens, so a second answer with the same id is refused as unknown.
    m_pending.erase(found);
    const auto ok = message.find("ok");
    // Only a boolean true means success. A missing "ok" or the number 1 fails the call, with the
    // protocol error code if the answer names none.
    if (ok != message.end() && ok->is_boolean() && ok->get<bool>()) {
        const auto result = message.find("result");
        // A success without a "result" field gives the caller JSON null.
        pending->result = result == message.end() ? json() : *result;
    } else {
        QString code = messageText(message, "code");
        if (code.isEmpty()) {
            code = QString::fromLatin1(blehelper::codeProtocol);
        }
        pending->failure = std::make_exception_ptr(BleHelperError(code, messageText(message, "message")));
    }
    pending->answered.open();
}

void BleHelperClient::handleEvent(const json& message)
{
    const QString event = messageText(message, "event");
    if (event == QLatin1String(blehelper::eventNotification)) {
        BleNotificationEvent notification{messageText(message, "address"),
                                          messageText(message, "service"),
                                          messageText(message, "characteristic"),
                                          {}};
        // "hex" wins when both fields are present. The value is passed on undecoded;
        // bleValueToBytes() turns it into bytes.
        if (const auto hex = message.find("hex"); hex != message.end()) {
            notification.value = *hex;
        } else if (const auto value = message.find("value"); value != message.end()) {
            notification.value = *value;
        }
        m_notifications.add(notification);
    } else if (event == QLatin1String(blehelper::eventScanResult)) {
        BleScanEvent scan{
            messageText(message, "address"), messageText(message, "name"), messageText(message, "rssi"), {}};
        if (const auto uuids = message.find("serviceUuids"); uuids != message.end() && uuids->is_array()) {
            for (const auto& uuid : *uuids) {
                // An entry that is not a string is skipped, and the rest of the advert is kept.
                if (uuid.is_string()) {
                    scan.serviceUuids.append(QString::fromStdString(uuid.get<std::string>()));
                }
            }
        }
        m_scanResults.add(scan);
    } else if (event == QLatin1String(blehelper::eventDisconnected)) {
        m_linkLosses.add(
            {messageText(message, "address"), messageText(message, "code"), messageText(message, "message")});
    } else {
        refuseLine(QStringLiteral("unknown event"));
    }
}

void BleHelperClient::refuseLine(const QString& reason)
{
    logLine(QStringLiteral("refused helper output: ") + reason);
    m_protocolErrors.add(reason);
}

void BleHelperClient::failAllPending(const QString& code, const QString& message)
{
    // The map is emptied before any gate opens, so a call made by resumed code cannot disturb this
    // loop or be failed by it.
    auto pending = std::exchange(m_pending, {});
    for (auto& [id, entry] : pending) {
        entry->failure = std::make_exception_ptr(BleHelperError(code, message));
        entry->answered.open();
    }
}

} // namespace qv

namespace qv {

QByteArray bleValueToBytes(const nlohmann::ordered_json& value)
{
    if (value.is_string()) {
        // fromHex() skips characters that are not hex digits, so "01 ff" and "01ff" both give two
        // bytes.
        return QByteArray::fromHex(QByteArray::fromStdString(value.get<std::string>()));
    }
    if (!value.is_array()) {
        return {};
    }
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(value.size()));
    for (const auto& element : value) {
        // Stays 0 for null, booleans and nested values, so the result has one byte per element.
        std::int64_t number = 0;
        if (element.is_number_integer()) {
            number = element.get<std::int64_t>();
        } else if (element.is_number()) {
            number = static_cast<std::int64_t>(element.get<double>());
        } else if (element.is_string()) {
            number = QString::fromStdString(element.get<std::string>()).trimmed().toLongLong();
        }
        // Keeps the low eight bits: -1 becomes 0xFF, 256 becomes 0x00, and 3.9 was already cut to
        // 3.
        bytes.append(static_cast<char>(number & 0xFF));
    }
    return bytes;
}

} // namespace qv
