/*
 * Turns JSON from the server into session and download-link records, writes those and the progress
 * and group records back to JSON, and builds request bodies. One static field table per parsed
 * type drives both reading and writing, so a key and its rule are stated once for both directions.
 * Lists go element by element through the type's fromMap, and each toJson is the text of its
 * toMap. Groups and progress are only written here, key by key. The functions keep no state
 * between calls; the tables are constant.
 */
#include "storage_session_records.h"

#include "common/entities/record_json.h"
#include "common/utils/date_util.h"
#include "common/utils/date_util_json.h"
#include "toolkit/utf8.h"

#include <QDateTime>

namespace qv {

namespace {

using records::Json;

// Times that do not read give none; they never fail the record.
struct SessionTimeRule
{
    // Only reading looks at this; write puts out whatever time the record holds, so a birthday and
    // a creation time are written the same way.
    bool toLocal = true;

    // out is assigned on every read, so a time set beforehand does not survive a key that is
    // absent or unreadable.
    void read(const Json& map, std::string_view key, std::optional<DateTime>& out) const
    {
        out = dateutil::formatIso2Time(json::member(map, key), toLocal);
    }

    [[nodiscard]] Json write(const std::optional<DateTime>& time) const
    {
        return records::dateTimeJson(time);
    }
};

// A member added to the model needs an entry here as well: without one it is neither read nor
// written, yet the defaulted operator== still compares it, so a record read back from its own JSON
// could differ.
const auto& storageSessionFields()
{
    using records::field, records::strict;
    using S = StorageSessionModel;
    // startTime and endTime use the plain strict rule because the model holds them as integers;
    // SessionTimeRule serves only the three members of type DateTime.
    static constexpr std::tuple fields{
        field<&S::isChecked>("isChecked", strict),
        field<&S::isCached>("isCached", strict),
        field<&S::sessionId>("sessionId", strict),
        field<&S::wardId>("wardId", strict),
        field<&S::wardName>("wardName", strict),
        field<&S::roomId>("roomId", strict),
        field<&S::roomNumber>("roomNumber", strict),
        field<&S::roomName>("roomName", strict),
        field<&S::deviceId>("deviceId", strict),
        field<&S::deviceSN>("deviceSN", strict),
        field<&S::sessionName>("sessionName", strict),
        field<&S::patientId>("patientId", strict),
        field<&S::patientNumber>("patientNumber", strict),
        field<&S::patientName>("patientName", strict),
        field<&S::gender>("gender", strict),
        // A birthday is a calendar date: converting "1990-01-01T00:00:00Z" to local time could move it.
        field<&S::birthDay>("birthDay", SessionTimeRule{false}),
        field<&S::totalSize>("totalSize", strict),
        field<&S::partSize>("partSize", strict),
        field<&S::expectedParts>("expectedParts", strict),
        field<&S::prefixKey>("prefixKey", strict),
        field<&S::finalSha256>("finalSha256", strict),
        field<&S::manifestSize>("manifestSize", strict),
        field<&S::manifestSha256>("manifestSha256", strict),
        field<&S::hasStatus>("hasStatus", strict),
        field<&S::statusFileName>("statusFileName", strict),
        field<&S::statusSize>("statusSize", strict),
        field<&S::statusSha256>("statusSha256", strict),
        field<&S::hrFileName>("hrFileName", strict),
        field<&S::hrSize>("hrSize", strict),
        field<&S::hrSha256>("hrSha256", strict),
        field<&S::respFileName>("respFileName", strict),
        field<&S::respSize>("respSize", strict),
        field<&S::startTime>("startTime", strict),
        field<&S::endTime>("endTime", strict),
        field<&S::respSha256>("respSha256", strict),
        field<&S::createTime>("createTime", SessionTimeRule{}),
        field<&S::updateTime>("updateTime", SessionTimeRule{}),
        field<&S::analysisStatus>("analysisStatus", strict),
    };
    return fields;
}

const auto& sessionDownloadUrlFields()
{
    using records::field, records::strict;
    using D = SessionDownloadUrlDto;
    static constexpr std::tuple fields{
        field<&D::kind>("kind", strict),
        field<&D::fileName>("fileName", strict),
        field<&D::objectKey>("objectKey", strict),
        field<&D::url>("url", strict),
        field<&D::partNo>("partNo", strict),
        field<&D::size>("size", strict),
        field<&D::sha256>("sha256", strict),
    };
    return fields;
}

} // namespace

StorageSessionModel StorageSessionModel::fromMap(const Json& map)
{
    return records::fromFields<StorageSessionModel>(map, storageSessionFields());
}

Json StorageSessionModel::toMap() const
{
    return records::writeFields(*this, storageSessionFields());
}

QString StorageSessionModel::toJson() const
{
    return records::jsonText(toMap());
}

// requiredList takes a pointer, since elsewhere it receives the result of a key lookup; here the
// array is the whole argument, hence its address.
std::vector<StorageSessionModel> StorageSessionModel::listFromJson(const Json& data)
{
    return records::requiredList<StorageSessionModel>(&data, "data", &StorageSessionModel::fromMap);
}

StorageSessionPage StorageSessionPage::fromData(const Json& data)
{
    StorageSessionPage page;
    // The list is read before the total, so a bad element throws and no half-filled page reaches
    // the caller.
    page.list =
        records::requiredList<StorageSessionModel>(json::member(data, "list"), "list", &StorageSessionModel::fromMap);
    page.total = records::intOr(data, "total");
    return page;
}

SessionDownloadUrlDto SessionDownloadUrlDto::fromMap(const Json& map)
{
    return records::fromFields<SessionDownloadUrlDto>(map, sessionDownloadUrlFields());
}

Json SessionDownloadUrlDto::toMap() const
{
    return records::writeFields(*this, sessionDownloadUrlFields());
}

QString SessionDownloadUrlDto::toJson() const
{
    return records::jsonText(toMap());
}

std::vector<SessionDownloadUrlDto> SessionDownloadUrlDto::listFromJson(const Json& data)
{
    return records::requiredList<SessionDownloadUrlDto>(&data, "data", &SessionDownloadUrlDto::fromMap);
}

// Sessions are written in the order the group holds them; nothing here sorts them or checks that
// they belong to the date.
Json StorageSessionGroup::toMap() const
{
    Json list = Json::array();
    for (const StorageSessionModel& session : sessions) {
        list.push_back(session.toMap());
    }
    Json map = Json::object();
    // A number, unlike the times inside each session, which are ISO text: one day after the epoch
    // is 86400000.
    map["date"] = date.msecsSinceEpoch();
    map["sessions"] = std::move(list);
    return map;
}

QString StorageSessionGroup::toJson() const
{
    return records::jsonText(toMap());
}

// The three optional members go through optionalJson, so their keys are present in each object,
// set or not. Percentages are copied from the record, not worked out from the byte and file
// counts.
Json SessionDownloadProgress::toMap() const
{
    Json map = Json::object();
    map["sessionId"] = records::textJson(sessionId);
    map["currentFile"] = records::optionalJson(currentFile);
    map["currentReceived"] = currentReceived;
    // An unknown size goes out as -1, so a reader must test for it before dividing by it.
    map["currentTotal"] = currentTotal;
    map["currentPercent"] = currentPercent;
    map["finishedCount"] = finishedCount;
    map["totalCount"] = totalCount;
    map["overallPercent"] = overallPercent;
    map["savedPath"] = records::optionalJson(savedPath);
    map["error"] = records::optionalJson(error);
    return map;
}

QString SessionDownloadProgress::toJson() const
{
    return records::jsonText(toMap());
}

namespace sessionrequest {

// All eight keys are sent whatever the filters are; an empty filter text is passed on, not left
// out. The parameters put deviceSn before the two optional ids, while the body has it after them.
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
    body["patientName"] = records::textJson(patientName);
    body["patientNumber"] = records::textJson(patientNumber);
    // A ward that was not given and a ward given as 0 produce the same body, so 0 cannot be used
    // to search for a particular ward. The room works the same way.
    body["wardId"] = wardId.value_or(0);
    body["roomId"] = roomId.value_or(0);
    body["deviceSn"] = records::textJson(deviceSn);
    body["onlyUnAnalyze"] = false;
    return body;
}

// Example for a station at UTC+8: start on 5 March at 22:30 and end on 7 March at 09:00, both
// local, give 4 March 16:00 UTC and 7 March 16:00 UTC. That covers the local days 5, 6 and 7 March
// in full, with the end instant itself left out.
Json sessionsByPatient(std::int64_t patientId, const DateTime& start, const DateTime& end)
{
    // The calendar date of start as it is written (its own zone), at local midnight.
    const QDateTime startDay(start.toQDateTime().date(), QTime(0, 0), Qt::LocalTime);
    Json body = Json::object();
    body["patientId"] = patientId;
    body["start"] = records::textJson(dateutil::toUtcIsoString(DateTime::fromQDateTime(startDay)));
    body["end"] = records::textJson(dateutil::toUtcIsoString(dateutil::localDayEndExclusive(end)));
    return body;
}

Json patient(std::int64_t patientId)
{
    // The double braces matter: a list of key and value pairs becomes an object, while single
    // braces would build the array ["patientId", 7].
    return Json{{"patientId", patientId}};
}

Json session(const QString& sessionId)
{
    return Json{{"sessionId", records::textJson(sessionId)}};
}

QStringList activeDatesFromJson(const Json& data)
{
    // Without this check a null would loop zero times and pass as a patient with no active days,
    // and an object would have its values read as if they were elements.
    if (!data.is_array()) {
        throw json::JsonTypeError("data", "List<dynamic>", data);
    }
    QStringList dates;
    dates.reserve(static_cast<qsizetype>(data.size()));
    for (const Json& element : data) {
        // Tested before get_ref, which would otherwise throw the JSON library's own type error
        // instead of JsonTypeError. One wrong element drops the whole list.
        if (!element.is_string()) {
            throw json::JsonTypeError("data", "String", element);
        }
        dates.append(fromUtf8(element.get_ref<const std::string&>()));
    }
    return dates;
}

} // namespace sessionrequest

} // namespace qv
