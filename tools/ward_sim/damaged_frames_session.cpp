/*
 * Adds a five-minute recorded session whose raw files are damaged on purpose. One record describes
 * the session and serves both steps: it tells the recorder which session's frames to damage, and
 * it is then entered in the ward's list.
 */
#include "damaged_frames_session.h"

#include "fake_ward_data.h"
#include "recorded_ward_sessions.h"
#include "toolkit/json.h"

namespace ward_sim {

qv::json::Json damagedFramesSessionRecord()
{
    constexpr std::int64_t start = 1'741'440'600; // 2025-03-08 21:30 in the wards' zone
    return {{"sessionId", kDamagedFramesSessionId.toStdString()},
            {"wardId", 3},
            {"wardName", "心内科"},
            {"roomId", 301},
            {"roomNumber", "301"},
            {"roomName", "301"},
            {"deviceId", 1},
            {"deviceSN", "QV2401000101"},
            {"sessionName", "张伟 夜间监测（存储卡异常）"},
            {"patientId", 1001},
            {"patientNumber", "ZY2025030101"},
            {"patientName", "张伟"},
            {"gender", 1},
            {"startTime", start},
            {"endTime", start + 5 * 60},
            {"createTime", "2025-03-08T14:05:00Z"},
            {"updateTime", "2025-03-08T14:05:00Z"},
            {"analysisStatus", 1}};
}

void addDamagedFramesSession(qv::test::FakeWardData& ward)
{
    using qv::test::RawFrameFault;
    const qv::json::Json record = damagedFramesSessionRecord();
    // Each fault gets a file of its own, so the effects can be told apart in the replay. The
    // faults are registered before addSession, so the session is not listed before its damage is
    // set.
    qv::test::damageRecordedSessionFrames(record,
                                          {{.fileIndex = 2, .frame = 120, .fault = RawFrameFault::GapGoodCrc},
                                           {.fileIndex = 3, .frame = 60, .fault = RawFrameFault::GapBadCrc},
                                           {.fileIndex = 4, .frame = 0, .fault = RawFrameFault::LeadingGarbage}});
    ward.addSession(record);
}

} // namespace ward_sim
