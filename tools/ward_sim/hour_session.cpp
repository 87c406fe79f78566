#include "hour_session.h"

#include "fake_ward_data.h"
#include "recorded_ward_sessions.h"
#include "toolkit/json.h"

#include <QCoreApplication>

namespace ward_sim {

std::jthread addHourLongSession(qv::test::FakeWardData& ward)
{
    constexpr std::int64_t start = 1'741'266'000; // 2025-03-06 21:00 in the wards' zone
    const qv::json::Json record = {{"sessionId", "S20250306-0101"},
                                   {"wardId", 3},
                                   {"wardName", "心内科"},
                                   {"roomId", 301},
                                   {"roomNumber", "301"},
                                   {"roomName", "301"},
                                   {"deviceId", 1},
                                   {"deviceSN", "QV2401000101"},
                                   {"sessionName", "张伟 整夜监测"},
                                   {"patientId", 1001},
                                   {"patientNumber", "ZY2025030101"},
                                   {"patientName", "张伟"},
                                   {"gender", 1},
                                   {"startTime", start},
                                   {"endTime", start + 3600},
                                   {"createTime", "2025-03-06T14:05:00Z"},
                                   {"updateTime", "2025-03-06T14:05:00Z"},
                                   {"analysisStatus", 1}};
    // Made once into the build folder and read back by later starts; the raw parts stay on disk.
    qv::test::keepRecordedSessionOnDisk(record,
                                        QCoreApplication::applicationDirPath() + QStringLiteral("/ward_sim_sessions"));
    ward.addSession(record);
    // This only makes or reads them early, so the first listing does not wait.
    return std::jthread([record] { (void)qv::test::recordedSessionFiles(record); });
}

} // namespace ward_sim
