#pragma once

#include <thread>

namespace qv::test {
class FakeWardData;
}

namespace ward_sim {

// A recorded session of 王芳 of twenty minutes (twenty raw files, about 39 MB): long enough that the
// ECG review's rows scroll and its selection window pans through many minutes. Its files are made
// on a worker at start; the returned thread makes them.
[[nodiscard]] std::jthread addTwentyMinuteReviewSession(qv::test::FakeWardData& ward);

// A five-minute session of 王芳 on another day whose raw files hold damaged stretches (lost packets
// in two files, stray bytes before the first frame of a third), so the ECG review shows its
// frame-issue strip.
void addDamagedReviewSession(qv::test::FakeWardData& ward);

} // namespace ward_sim
