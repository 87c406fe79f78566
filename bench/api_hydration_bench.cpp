// Completing the patients of a ward's 1000 devices from its 1000 patients, as the home's fallback
// load does after the room and device lists: half the devices are found by their id, half only by
// their SN. The reference copies the devices alone, which every hydration run also does; the
// "per_record" counter is the time for one device.
#include "common/apis/main_api.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int recordsPerWard = 1000;

std::vector<qv::DeviceModel> wardDevices()
{
    std::vector<qv::DeviceModel> devices(recordsPerWard);
    for (int i = 0; i < recordsPerWard; ++i) {
        qv::DeviceModel& device = devices[static_cast<std::size_t>(i)];
        device.id = i + 1;
        device.deviceNumber = QStringLiteral("QV%1").arg(200000 + i);
        device.roomId = 10 + i / 4;
        device.wardId = 2;
    }
    return devices;
}

std::vector<qv::PatientModel> wardPatients()
{
    std::vector<qv::PatientModel> patients(recordsPerWard);
    for (int i = 0; i < recordsPerWard; ++i) {
        qv::PatientModel& patient = patients[static_cast<std::size_t>(i)];
        patient.id = 5000 + i;
        patient.wardId = 2;
        patient.name = QStringLiteral("患者%1").arg(i);
        patient.patientNumber = QStringLiteral("ZY%1").arg(100000 + i);
        // Odd patients know only the SN, with the blanks some servers leave around it.
        patient.deviceId = i % 2 == 0 ? i + 1 : 0;
        patient.deviceNumber = QStringLiteral(" QV%1 ").arg(200000 + i);
    }
    return patients;
}

void setCounters(benchmark::State& state)
{
    state.counters["per_record"] =
        benchmark::Counter(static_cast<double>(recordsPerWard),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void copyDevicesReference(benchmark::State& state)
{
    const std::vector<qv::DeviceModel> devices = wardDevices();
    for (auto _ : state) {
        std::vector<qv::DeviceModel> copy = devices;
        benchmark::DoNotOptimize(copy.data());
    }
    setCounters(state);
}

void hydrateWardPatients(benchmark::State& state)
{
    const std::vector<qv::DeviceModel> devices = wardDevices();
    const std::vector<qv::PatientModel> patients = wardPatients();
    std::vector<qv::DeviceModel> check = devices;
    qv::assignWardPatients(check, patients);
    for (const qv::DeviceModel& device : check) {
        if (!device.patient) {
            state.SkipWithError("a device was left without its patient");
            return;
        }
    }
    for (auto _ : state) {
        std::vector<qv::DeviceModel> copy = devices;
        qv::assignWardPatients(copy, patients);
        benchmark::DoNotOptimize(copy.data());
    }
    setCounters(state);
}

} // namespace

BENCHMARK(copyDevicesReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(hydrateWardPatients)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
