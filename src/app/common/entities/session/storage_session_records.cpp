#include "storage_session_records.h"

#include "common/entities/record_json.h"
#include "common/utils/date_util.h"
#include "common/utils/date_util_json.h"
#include "toolkit/utf8.h"

#include <QDateTime>

namespace qv {

using namespace records;

StorageSessionModel StorageSessionModel::fromMap(const Json& map)
{
    StorageSessionModel s;
    s.isChecked = boolOr(map, "isChecked");
    s.isCached = boolOr(map, "isCached");
    s.sessionId = textOr(map, "sessionId");
    s.wardId = intOr(map, "wardId");
    s.wardName = textOr(map, "wardName");
    s.roomId = intOr(map, "roomId");
    s.roomNumber = textOr(map, "roomNumber");
    s.roomName = textOr(map, "roomName");
    s.deviceId = intOr(map, "deviceId");
    s.deviceSN = textOr(map, "deviceSN");
    s.sessionName = textOr(map, "sessionName");
    s.patientId = intOr(map, "patientId");
    s.patientNumber = textOr(map, "patientNumber");
    s.patientName = textOr(map, "patientName");
    s.gender = intOr(map, "gender");
    // A birthday is a calendar date: converting "1990-01-01T00:00:00Z" to local time could move it.
    s.birthDay = dateutil::formatIso2Time(json::member(map, "birthDay"), false);
    s.totalSize = intOr(map, "totalSize");
    s.partSize = intOr(map, "partSize");
    s.expectedParts = json::strictInt(map, "expectedParts");
    s.prefixKey = textOr(map, "prefixKey");
    s.finalSha256 = json::strictString(map, "finalSha256");
    s.manifestSize = json::strictInt(map, "manifestSize");
    s.manifestSha256 = json::strictString(map, "manifestSha256");
    s.hasStatus = boolOr(map, "hasStatus");
    s.statusFileName = json::strictString(map, "statusFileName");
    s.statusSize = json::strictInt(map, "statusSize");
    s.statusSha256 = json::strictString(map, "statusSha256");
    s.hrFileName = json::strictString(map, "hrFileName");
    s.hrSize = json::strictInt(map, "hrSize");
    s.hrSha256 = json::strictString(map, "hrSha256");
    s.respFileName = json::strictString(map, "respFileName");
    s.respSize = json::strictInt(map, "respSize");
    s.startTime = json::strictInt(map, "startTime");
    s.endTime = json::strictInt(map, "endTime");
    s.respSha256 = json::strictString(map, "respSha256");
    s.createTime = dateutil::formatIso2Time(json::member(map, "createTime"));
    s.updateTime = dateutil::formatIso2Time(json::member(map, "updateTime"));
    s.analysisStatus = intOr(map, "analysisStatus");
    return s;
}

Json StorageSessionModel::toMap() const
{
    Json map = Json::object();
    map["isChecked"] = isChecked;
    map["isCached"] = isCached;
    map["sessionId"] = textJson(sessionId);
    map["wardId"] = wardId;
    map["wardName"] = textJson(wardName);
    map["roomId"] = roomId;
    map["roomNumber"] = textJson(roomNumber);
    map["roomName"] = textJson(roomName);
    map["deviceId"] = deviceId;
    map["deviceSN"] = textJson(deviceSN);
    map["sessionName"] = textJson(sessionName);
    map["patientId"] = patientId;
    map["patientNumber"] = textJson(patientNumber);
    map["patientName"] = textJson(patientName);
    map["gender"] = gender;
    map["birthDay"] = dateTimeJson(birthDay);
    map["totalSize"] = totalSize;
    map["partSize"] = partSize;
    map["expectedParts"] = optionalJson(expectedParts);
    map["prefixKey"] = textJson(prefixKey);
    map["finalSha256"] = optionalJson(finalSha256);
    map["manifestSize"] = optionalJson(manifestSize);
    map["manifestSha256"] = optionalJson(manifestSha256);
    map["hasStatus"] = hasStatus;
    map["statusFileName"] = optionalJson(statusFileName);
    map["statusSize"] = optionalJson(statusSize);
    map["statusSha256"] = optionalJson(statusSha256);
    map["hrFileName"] = optionalJson(hrFileName);
    map["hrSize"] = optionalJson(hrSize);
    map["hrSha256"] = optionalJson(hrSha256);
    map["respFileName"] = optionalJson(respFileName);
    map["respSize"] = optionalJson(respSize);
    map["startTime"] = optionalJson(startTime);
    map["endTime"] = optionalJson(endTime);
    map["respSha256"] = optionalJson(respSha256);
    map["createTime"] = dateTimeJson(createTime);
    map["updateTime"] = dateTimeJson(updateTime);
    map["analysisStatus"] = analysisStatus;
    return map;
}

QString StorageSessionModel::toJson() const
{
    return jsonText(toMap());
}

std::vector<StorageSessionModel> StorageSessionModel::listFromJson(const Json& data)
{
    return requiredList<StorageSessionModel>(&data, "data", &StorageSessionModel::fromMap);
}

StorageSessionPage StorageSessionPage::fromData(const Json& data)
{
    StorageSessionPage page;
    page.list = requiredList<StorageSessionModel>(json::member(data, "list"), "list", &StorageSessionModel::fromMap);
    page.total = intOr(data, "total");
    return page;
}

SessionDownloadUrlDto SessionDownloadUrlDto::fromMap(const Json& map)
{
    SessionDownloadUrlDto d;
    d.kind = textOr(map, "kind");
    d.fileName = textOr(map, "fileName");
    d.objectKey = textOr(map, "objectKey");
    d.url = textOr(map, "url");
    d.partNo = json::strictInt(map, "partNo");
    d.size = json::strictInt(map, "size");
    d.sha256 = json::strictString(map, "sha256");
    return d;
}

Json SessionDownloadUrlDto::toMap() const
{
    Json map = Json::object();
    map["kind"] = textJson(kind);
    map["fileName"] = textJson(fileName);
    map["objectKey"] = textJson(objectKey);
    map["url"] = textJson(url);
    map["partNo"] = optionalJson(partNo);
    map["size"] = optionalJson(size);
    map["sha256"] = optionalJson(sha256);
    return map;
}

QString SessionDownloadUrlDto::toJson() const
{
    return jsonText(toMap());
}

std::vector<SessionDownloadUrlDto> SessionDownloadUrlDto::listFromJson(const Json& data)
{
    return requiredList<SessionDownloadUrlDto>(&data, "data", &SessionDownloadUrlDto::fromMap);
}

Json StorageSessionGroup::toMap() const
{
    Json list = Json::array();
    for (const StorageSessionModel& session : sessions) {
        list.push_back(session.toMap());
    }
    Json map = Json::object();
    map["date"] = date.msecsSinceEpoch();
    map["sessions"] = std::move(list);
    return map;
}

QString StorageSessionGroup::toJson() const
{
    return jsonText(toMap());
}

Json SessionDownloadProgress::toMap() const
{
    Json map = Json::object();
    map["sessionId"] = textJson(sessionId);
    map["currentFile"] = optionalJson(currentFile);
    map["currentReceived"] = currentReceived;
    map["currentTotal"] = currentTotal;
    map["currentPercent"] = currentPercent;
    map["finishedCount"] = finishedCount;
    map["totalCount"] = totalCount;
    map["overallPercent"] = overallPercent;
    map["savedPath"] = optionalJson(savedPath);
    map["error"] = optionalJson(error);
    return map;
}

QString SessionDownloadProgress::toJson() const
{
    return jsonText(toMap());
}

namespace sessionrequest {

Json searchSessions(std::int64_t pageIndex,
                    std::int64_t pageSize,
                    const QString& patientName,
                    const QString& patientNumber,
                    const QString& deviceSn,
                    std::optional<std::int64_t> wardId,
                    std::optional<std::int64_t> roomId)
{
    Json body = Json::object();
    body["pageIndex"] = pageIndex;
    body["pageSize"] = pageSize;
    body["patientName"] = textJson(patientName);
    body["patientNumber"] = textJson(patientNumber);
    body["wardId"] = wardId.value_or(0);
    body["roomId"] = roomId.value_or(0);
    body["deviceSn"] = textJson(deviceSn);
    body["onlyUnAnalyze"] = false;
    return body;
}

Json sessionsByPatient(std::int64_t patientId, const DateTime& start, const DateTime& end)
{
    // The calendar date of start as it is written (its own zone), at local midnight.
    const QDateTime startDay(start.toQDateTime().date(), QTime(0, 0), Qt::LocalTime);
    Json body = Json::object();
    body["patientId"] = patientId;
    body["start"] = textJson(dateutil::toUtcIsoString(DateTime::fromQDateTime(startDay)));
    body["end"] = textJson(dateutil::toUtcIsoString(dateutil::localDayEndExclusive(end)));
    return body;
}

Json patient(std::int64_t patientId)
{
    return Json{{"patientId", patientId}};
}

Json session(const QString& sessionId)
{
    return Json{{"sessionId", textJson(sessionId)}};
}

QStringList activeDatesFromJson(const Json& data)
{
    if (!data.is_array()) {
        throw json::JsonTypeError("data", "List<dynamic>", data);
    }
    QStringList dates;
    dates.reserve(static_cast<qsizetype>(data.size()));
    for (const Json& element : data) {
        if (!element.is_string()) {
            throw json::JsonTypeError("data", "String", element);
        }
        dates.append(fromUtf8(element.get_ref<const std::string&>()));
    }
    return dates;
}

} // namespace sessionrequest

} // namespace qv
