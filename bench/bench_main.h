#pragma once

#include <benchmark/benchmark.h>

namespace qv::bench {

// Runs the registered benchmarks after the program has made its Qt application object; false when
// the command line holds an argument the benchmark library does not know.
inline bool runBenchmarks(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return false;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

} // namespace qv::bench
