/*
 * Adds the record of one finished twenty-minute session to the fake ward, then has a worker thread
 * make its recording files in advance. The caller gets the thread and decides how long it lives.
 */
#include "review_session.h"

#include "fake_ward_data.h"
#include "recorded_ward_sessions.h"
#include "toolkit/json.h"

namespace ward_sim {

std::jthread addTwentyMinuteReviewSession(qv::test::FakeWardData& ward)
{
    // The end is derived from this value: 1741354200 + 20 * 60 = 1741355400, which is 21:50 local
    // time. The creation time below is in UTC, so its 14:05 is 22:05 local, fifteen minutes after
    // the end.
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
                                   {"gender", 2},
                                   {"startTime", start},
                                   {"endTime", start + 20 * 60},
                                   {"createTime", "2025-03-07T14:05:00Z"},
                                   {"updateTime", "2025-03-07T14:05:00Z"},
                                   {"analysisStatus", 1}};
    // The thread gets its own copy of the record, as the local one ends with this call. Destroying
    // the returned jthread waits until the files are made, because the worker takes no stop token.
    ward.addSession(record);
    // The files are kept by the fixture for the process's life; this only makes them early.
    return std::jthread([record] { (void)qv::test::recordedSessionFiles(record); });
}

} // namespace ward_sim
