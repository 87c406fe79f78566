#pragma once

#include "toolkit/date_time.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

// Recorded sessions that bedside devices uploaded to the server, their download links, the local
// grouping by day and the progress of a download; plus the request bodies and reply readers of
// the session operations. Parsing is strict: a value of the wrong JSON type throws JsonTypeError,
// absent or null gives the fallback, and a list with one bad element fails whole.
namespace qv {

struct StorageSessionModel
{
    bool isChecked = false;
    bool isCached = false; // the session's files are in the download cache
    QString sessionId;
    std::int64_t wardId = 0;
    QString wardName;
    std::int64_t roomId = 0;
    QString roomNumber;
    QString roomName;
    std::int64_t deviceId = 0;
    QString deviceSN;
    QString sessionName;
    std::int64_t patientId = 0;
    QString patientNumber;
    QString patientName;
    std::int64_t gender = 0;
    std::optional<DateTime> birthDay; // as written, not converted to local time
    std::int64_t totalSize = 0;
    std::int64_t partSize = 0;
    std::optional<std::int64_t> expectedParts;
    QString prefixKey;
    std::optional<QString> finalSha256;
    std::optional<std::int64_t> manifestSize;
    std::optional<QString> manifestSha256;
    bool hasStatus = false;
    std::optional<QString> statusFileName;
    std::optional<std::int64_t> statusSize;
    std::optional<QString> statusSha256;
    std::optional<QString> hrFileName;
    std::optional<std::int64_t> hrSize;
    std::optional<QString> hrSha256;
    std::optional<QString> respFileName;
    std::optional<std::int64_t> respSize;
    std::optional<std::int64_t> startTime; // Unix seconds, as the server sends them
    std::optional<std::int64_t> endTime;
    std::optional<QString> respSha256;
    std::optional<DateTime> createTime; // local time
    std::optional<DateTime> updateTime;
    std::int64_t analysisStatus = 0;

    // Times that do not read give none; they never fail the record.
    [[nodiscard]] static StorageSessionModel fromMap(const nlohmann::ordered_json& map);

    // The 38 keys; times as ISO-8601 that reads back to the same instant and zone.
    [[nodiscard]] nlohmann::ordered_json toMap() const;
    [[nodiscard]] QString toJson() const;

    // data must be an array of session objects.
    [[nodiscard]] static std::vector<StorageSessionModel> listFromJson(const nlohmann::ordered_json& data);

    friend bool operator==(const StorageSessionModel&, const StorageSessionModel&) = default;
};

// One page of the server's sessions: "list" required, "total" 0 when absent.
struct StorageSessionPage
{
    std::vector<StorageSessionModel> list;
    std::int64_t total = 0;

    [[nodiscard]] static StorageSessionPage fromData(const nlohmann::ordered_json& data);
};

// One downloadable file of a session.
struct SessionDownloadUrlDto
{
    QString kind; // "hr", "resp", ... as the server names it
    QString fileName;
    QString objectKey;
    QString url; // object-storage link, fetched without sign-in headers
    std::optional<std::int64_t> partNo;
    std::optional<std::int64_t> size;
    std::optional<QString> sha256;

    [[nodiscard]] static SessionDownloadUrlDto fromMap(const nlohmann::ordered_json& map);
    [[nodiscard]] nlohmann::ordered_json toMap() const;
    [[nodiscard]] QString toJson() const;

    // data must be an array of link objects; order kept.
    [[nodiscard]] static std::vector<SessionDownloadUrlDto> listFromJson(const nlohmann::ordered_json& data);

    friend bool operator==(const SessionDownloadUrlDto&, const SessionDownloadUrlDto&) = default;
};

// The sessions of one local calendar day.
struct StorageSessionGroup
{
    DateTime date;
    std::vector<StorageSessionModel> sessions;

    // "date" in milliseconds since the epoch, rounded toward minus infinity.
    [[nodiscard]] nlohmann::ordered_json toMap() const;
    [[nodiscard]] QString toJson() const;
};

struct SessionDownloadProgress
{
    QString sessionId;
    std::optional<QString> currentFile;
    std::int64_t currentReceived = 0;
    std::int64_t currentTotal = -1; // -1: size unknown
    double currentPercent = 0.0;    // 0.0 to 1.0
    std::int64_t finishedCount = 0;
    std::int64_t totalCount = 0;
    double overallPercent = 0.0;
    std::optional<QString> savedPath;
    std::optional<QString> error;

    [[nodiscard]] nlohmann::ordered_json toMap() const;
    [[nodiscard]] QString toJson() const;

    friend bool operator==(const SessionDownloadProgress&, const SessionDownloadProgress&) = default;
};

// Declared by the report page's state, which always keeps its list empty.
struct StorageSessionChunkModel
{
};

namespace sessionrequest {

// Body of the server's session search; wardId and roomId 0 when not given, "onlyUnAnalyze" false.
[[nodiscard]] nlohmann::ordered_json searchSessions(std::int64_t pageIndex,
                                                    std::int64_t pageSize,
                                                    const QString& patientName,
                                                    const QString& patientNumber,
                                                    const QString& deviceSn,
                                                    std::optional<std::int64_t> wardId = std::nullopt,
                                                    std::optional<std::int64_t> roomId = std::nullopt);

// "start": local midnight of start's calendar date, "end": the next local midnight after end's date,
// both as UTC text: whole local days, whatever the times of day.
[[nodiscard]] nlohmann::ordered_json
sessionsByPatient(std::int64_t patientId, const DateTime& start, const DateTime& end);

[[nodiscard]] nlohmann::ordered_json patient(std::int64_t patientId);

[[nodiscard]] nlohmann::ordered_json session(const QString& sessionId);

// The patient's active days: data must be an array of strings, kept as they are and in order.
[[nodiscard]] QStringList activeDatesFromJson(const nlohmann::ordered_json& data);

} // namespace sessionrequest

} // namespace qv
