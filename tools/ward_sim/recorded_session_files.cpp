/*
 * Serves synthetic recordings through three routes of a fake backend: two POST routes answer with
 * lists of download links, and a GET route returns the bytes behind a link. All three look
 * sessions up in one shared store, which makes a session on its first request and keeps it. The
 * sizes and hashes in a list therefore match the bytes downloaded later, and a download also works
 * when no list was requested first.
 */
#include "recorded_session_files.h"

#include "fake_backend.h"
#include "session_recorder.h"
#include "toolkit/utf8.h"

#include <QCryptographicHash>
#include <QHash>

#include <map>
#include <memory>
#include <mutex>

namespace ward_sim {

namespace {

using qv::test::FakeBackend;
using qv::test::FakeReply;
using qv::test::FakeRequest;
using Json = qv::json::Json;

struct SessionFiles
{
    std::map<QString, QByteArray> files;
    QStringList names;
};

// Sessions are made on first use, on the server's thread.
class RecordedSessions
{
public:
    std::shared_ptr<const SessionFiles> of(const QString& sessionId)
    {
        // Held while a recording is made, so two requests for a new id cannot make it twice;
        // requests for other ids wait as well. The stored files are const, so callers read them
        // after the lock is released.
        const std::lock_guard lock(m_mutex);
        // A new id gets a null entry here, and null means not made yet: if the recorder throws,
        // the next request tries again.
        auto& entry = m_sessions[sessionId];
        if (!entry) {
            qv::test::SessionRecorder recorder({.seed = static_cast<std::uint32_t>(qHash(sessionId)),
                                                .startTs = 1'741'010'700, // 2025-03-03 22:05 in Shanghai
                                                .fileCount = 2,
                                                .framesPerFile = 600});
            entry = std::make_shared<SessionFiles>(SessionFiles{recorder.files(), recorder.fileNames()});
        }
        return entry;
    }

private:
    std::mutex m_mutex;
    std::map<QString, std::shared_ptr<const SessionFiles>> m_sessions;
};

QString textArg(const Json& json, const char* key)
{
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? qv::fromUtf8(it->get<std::string>()) : QString();
}

} // namespace

void installRecordedSessionFiles(FakeBackend& backend)
{
    // The handlers outlive this call, so each one holds a share of the store.
    auto sessions = std::make_shared<RecordedSessions>();
    const std::string base = qv::toUtf8(backend.baseUrl());
    const auto links = [sessions, base](bool metricsOnly) {
        return [sessions, base, metricsOnly](const FakeRequest& request) {
            const QString sessionId = textArg(request.json, "sessionId");
            // The id becomes one segment of the object key and must match {session} in the GET
            // route; a slash would split it in two. A refusal is still HTTP 200, with the failure
            // told by code 1.
            if (sessionId.isEmpty() || sessionId.contains(QLatin1Char('/'))) {
                return FakeReply::json(200, {{"code", 1}, {"data", nullptr}, {"message", "会话不存在"}});
            }
            const auto session = sessions->of(sessionId);
            Json files = Json::array();
            for (const QString& name : session->names) {
                const bool isMetric = name == QStringLiteral("hrlist.bin") || name == QStringLiteral("resplist.bin");
                if (metricsOnly && !isMetric) {
                    continue;
                }
                const QByteArray& bytes = session->files.at(name);
                // For session "S1" and "hrlist.bin" the key is "sessions/sim/S1/hrlist.bin" and
                // the kind "hrlist". The path "/files/" + key must keep the shape of the GET route
                // below, or the links lead nowhere.
                const std::string key = "sessions/sim/" + qv::toUtf8(sessionId) + "/" + qv::toUtf8(name);
                files.push_back(
                    {{"kind",
                      name.startsWith(QStringLiteral("ecgdata_")) ? "ecg" : qv::toUtf8(name.section('.', 0, 0))},
                     {"fileName", qv::toUtf8(name)},
                     {"objectKey", key},
                     {"url", base + "/files/" + key},
                     {"partNo", nullptr},
                     {"size", bytes.size()},
                     {"sha256", QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString()}});
            }
            return FakeReply::json(200, {{"code", 0}, {"data", std::move(files)}, {"message", "success"}});
        };
    };
    backend.onJson(QStringLiteral("POST"), QStringLiteral("/uploads/files/download-urls"), links(false));
    backend.onJson(QStringLiteral("POST"), QStringLiteral("/uploads/files/metric-download-urls"), links(true));
    backend.onRaw(QStringLiteral("GET"),
                  QStringLiteral("/files/sessions/sim/{session}/{name}"),
                  [sessions](const FakeRequest& request) {
                      const auto session = sessions->of(request.pathParams.value(QStringLiteral("session")));
                      const auto it = session->files.find(request.pathParams.value(QStringLiteral("name")));
                      return it == session->files.end() ? FakeReply::text(404, "no such object")
                                                        : FakeReply::bytes(it->second);
                  });
}

} // namespace ward_sim
