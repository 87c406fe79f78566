#pragma once

#include <QtGlobal>

#include <thread>

namespace qv::test {
class FakeWardData;
}

namespace ward_sim {

// An hour-long recorded session of 张伟 (sixty raw files, about 116 MB): big enough that its download
// shows the progress card and can be cancelled. Its files are made on a worker at start, so the
// first listing does not wait for them; the returned thread makes them.
[[nodiscard]] std::jthread addHourLongSession(qv::test::FakeWardData& ward);

} // namespace ward_sim
