// A page of 1000 devices and a page of 1000 patients as the organisation lists receive them: from
// the reply's JSON text (parse + records) and from parsed JSON (records alone). The "per_record"
// counter is the time for one record.
#include "common/entities/org/org_records.h"
#include "common/entities/org/pager.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using Json = nlohmann::ordered_json;

// Both page builders loop this many times and setCounters divides by it, so a page built with
// another count would make "per_record" wrong.
constexpr int recordsPerPage = 1000;

// The values vary with i but stay well formed. The month runs from 1 to 9 and the day from 10 to
// 19, so i = 25 gives "1960-08-15", and no i can give an impossible date.
Json patientJson(int i)
{
    // ordered_json keeps the keys in the order written here, so the dumped text has them in this
    // order too.
    return Json{{"id", i + 1},
                {"wardId", 2},
                {"wardName", "心内一病区"},
                {"patientNumber", "P" + std::to_string(100000 + i)},
                {"name", "患者" + std::to_string(i)},
                {"birthDay", "1960-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10)},
                {"gender", 1 + i % 2},
                {"remark", ""},
                {"createTime", "2024-03-05 08:30:00"},
                {"updateTime", "2024-03-06 09:00:00"},
                {"deleteTime", 0},
                {"latestExperimentTime", "2024-03-06 22:00:00"},
                {"dataSessionCount", i % 7},
                {"deviceId", i + 1},
                {"deviceNumber", "QV" + std::to_string(200000 + i)}};
}

// Four devices share a room: i = 6 gives roomId 11, roomName "301" and bedNumber "3". Each device
// also carries a whole patient object, so a device page holds all the data of a patient page as
// well.
Json devicePage()
{
    Json list = Json::array();
    for (int i = 0; i < recordsPerPage; ++i) {
        list.push_back(
            Json{{"id", i + 1},
                 {"deviceNumber", "QV" + std::to_string(200000 + i)},
                 {"displayName", "床旁监护 " + std::to_string(i)},
                 {"activatedAt", "2024-01-01 00:00:00"},
                 {"roomId", 10 + i / 4},
                 {"roomName", std::to_string(300 + i / 4)},
                 {"wardId", 2},
                 {"wardName", "心内一病区"},
                 {"managerUserId", 5},
                 {"managerUserName", "护士长"},
                 {"patientId", std::to_string(i + 1)},
                 {"bedNumber", std::to_string(1 + i % 4)},
                 {"createTime", "2024-01-01 00:00:00"},
                 {"updateTime", "2024-03-05 08:30:00"},
                 {"deleteTime", 0},
                 {"managers", Json::array({Json{{"id", 5}, {"userName", "nurse5"}, {"nickName", "护士长"}}})},
                 {"patient", patientJson(i)},
                 {"alive", true},
                 {"lastTickTime", "2024-03-05T00:30:00.123Z"},
                 {"rssi", -55}});
    }
    // Moving the list hands the finished array over instead of copying a thousand records.
    return Json{{"total", recordsPerPage}, {"pageIndex", 0}, {"pageSize", recordsPerPage}, {"list", std::move(list)}};
}

Json patientPage()
{
    Json list = Json::array();
    for (int i = 0; i < recordsPerPage; ++i) {
        list.push_back(patientJson(i));
    }
    return Json{{"total", recordsPerPage}, {"pageIndex", 0}, {"pageSize", recordsPerPage}, {"list", std::move(list)}};
}

// The invariant rate is records times iterations divided by time, and kInvert turns that into
// seconds per record. A page that takes 2 ms thus shows 2 us.
void setCounters(benchmark::State& state)
{
    state.counters["per_record"] =
        benchmark::Counter(static_cast<double>(recordsPerPage),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <typename Record>
void fromParsedJson(benchmark::State& state, const Json& page)
{
    // The result dies at the end of each pass, so freeing the records is part of the measured
    // time. DoNotOptimize keeps the compiler from dropping the conversion as unused.
    for (auto _ : state) {
        auto result = qv::PagerResponseModel<Record>::fromMap(page, &Record::fromMap);
        benchmark::DoNotOptimize(result.list.data());
    }
    setCounters(state);
}

template <typename Record>
void fromText(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        // Parsing sits inside the loop, so building and freeing the JSON tree counts here, unlike
        // in fromParsedJson.
        const Json page = Json::parse(text);
        auto result = qv::PagerResponseModel<Record>::fromMap(page, &Record::fromMap);
        benchmark::DoNotOptimize(result.list.data());
    }
    // The size is in UTF-8 bytes, so a Chinese character counts as three.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    setCounters(state);
}

void devicesFromJson(benchmark::State& state)
{
    // The library may call this function several times while it settles the iteration count. The
    // static page is built once, before the timed loop.
    static const Json page = devicePage();
    fromParsedJson<qv::DeviceModel>(state, page);
}

void devicesFromText(benchmark::State& state)
{
    // dump() without an indent gives compact text, so no time goes into skipping whitespace.
    static const std::string text = devicePage().dump();
    fromText<qv::DeviceModel>(state, text);
}

void patientsFromJson(benchmark::State& state)
{
    static const Json page = patientPage();
    fromParsedJson<qv::PatientModel>(state, page);
}

void patientsFromText(benchmark::State& state)
{
    static const std::string text = patientPage().dump();
    fromText<qv::PatientModel>(state, text);
}

BENCHMARK(devicesFromJson)->Unit(benchmark::kMillisecond);
BENCHMARK(devicesFromText)->Unit(benchmark::kMillisecond);
BENCHMARK(patientsFromJson)->Unit(benchmark::kMillisecond);
BENCHMARK(patientsFromText)->Unit(benchmark::kMillisecond);

} // namespace

// main has to be in the global namespace. The BENCHMARK lines above have registered their
// functions during static initialisation, before it runs.
BENCHMARK_MAIN();
