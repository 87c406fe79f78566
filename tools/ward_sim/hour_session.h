#pragma once

#include <QtGlobal>

#include <thread>

namespace qv::test {
class FakeWardData;
}

namespace ward_sim {

// An hour-long recorded session of 张伟 (sixty raw files, about 116 MB): big enough that its download
// shows the progress card and can be cancelled. Its files are made once into "ward_sim_sessions"
// beside the program and served from there; at start a worker makes or reads them, so the first
// listing does not wait for them; the returned thread is that worker.
[[nodiscard]] std::jthread addHourLongSession(qv::test::FakeWardData& ward);

} // namespace ward_sim
