#pragma once

#include <chrono>
#include <memory>
#include <vector>

class QObject;

namespace qv::test {
class DeviceSimulator;
class FakeWardData;
class MosquittoBroker;
} // namespace qv::test

// Beds of the nurse's ward whose cards show each status panel next to the normal beds: one device
// in protection mode (low battery), one with its signal board detached, one recording, one on a
// weak network (a heartbeat every 5 s) and one that falls silent after a minute. They stand in
// rooms 302 and 303. Returns the running simulators; timers live on the owner.
std::vector<std::unique_ptr<qv::test::DeviceSimulator>> startStatusBeds(qv::test::FakeWardData& data,
                                                                        qv::test::MosquittoBroker& broker,
                                                                        std::chrono::milliseconds reportPeriod,
                                                                        QObject* timerOwner);
