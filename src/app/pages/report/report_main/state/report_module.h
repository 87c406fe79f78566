#pragma once

#include <QString>

#include <array>

namespace qv {

// The two modules of the report page, in the module switcher's order.
enum class ReportModule
{
    stagedReport,
    replay,
};

inline constexpr std::array<ReportModule, 2> kReportModules = {ReportModule::stagedReport, ReportModule::replay};

// The module's label in the module switcher.
[[nodiscard]] QString reportModuleLabel(ReportModule module);

} // namespace qv
