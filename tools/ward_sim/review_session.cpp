#include "review_session.h"

#include "fake_ward_data.h"
#include "recorded_ward_sessions.h"
#include "toolkit/json.h"

namespace ward_sim {

std::jthread addTwentyMinuteReviewSession(qv::test::FakeWardData& ward)
{
    constexpr std::int64_t start = 1'741'354'200; // 2025-03-07 21:30 in the wards' zone
    const qv::json::Json record = {{"sessionId", "S20250307-0102"},
                                   {"wardId", 3},
                                   {"wardName", "心内科"},
                                   {"roomId", 301},
                                   {"roomNumber", "301"},
                                   {"roomName", "301"},
                                   {"deviceId", 2},
                                   {"deviceSN", "QV2401000102"},
                                   {"sessionName", "王芳 夜间监测"},
                                   {"patientId", 1002},
                                   {"patientNumber", "ZY2025030102"},
                                   {"patientName", "王芳"},
                                   {"gender", 1},
                                   {"startTime", start},
                                   {"endTime", start + 20 * 60},
                                   {"createTime", "2025-03-07T14:05:00Z"},
                                   {"updateTime", "2025-03-07T14:05:00Z"},
                                   {"analysisStatus", 1}};
    ward.addSession(record);
    // The files are kept by the fixture for the process's life; this only makes them early.
    return std::jthread([record] { (void)qv::test::recordedSessionFiles(record); });
}

void addDamagedReviewSession(qv::test::FakeWardData& ward)
{
    constexpr std::int64_t start = 1'741'266'000; // 2025-03-06 21:00 in the wards' zone
    const QString sessionId = QStringLiteral("S20250306-0102");
    qv::test::setRecordedSessionFaults(
        sessionId,
        {{.fileIndex = 2, .frame = 120, .fault = qv::test::RawFrameFault::GapGoodCrc},
         {.fileIndex = 3, .frame = 40, .fault = qv::test::RawFrameFault::GapBadCrc},
         {.fileIndex = 4, .frame = 200, .fault = qv::test::RawFrameFault::LeadingGarbage}});
    ward.addSession({{"sessionId", sessionId.toStdString()},
                     {"wardId", 3},
                     {"wardName", "心内科"},
                     {"roomId", 301},
                     {"roomNumber", "301"},
                     {"roomName", "301"},
                     {"deviceId", 2},
                     {"deviceSN", "QV2401000102"},
                     {"sessionName", "王芳 夜间监测"},
                     {"patientId", 1002},
                     {"patientNumber", "ZY2025030102"},
                     {"patientName", "王芳"},
                     {"gender", 1},
                     {"startTime", start},
                     {"endTime", start + 5 * 60},
                     {"createTime", "2025-03-06T13:05:00Z"},
                     {"updateTime", "2025-03-06T13:05:00Z"},
                     {"analysisStatus", 1}});
}

} // namespace ward_sim
