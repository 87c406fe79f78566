/*
 * Maps each report module to its fixed Chinese display label; a value outside the enum yields a
 * null string.
 */
#include "report_module.h"

namespace qv {

QString reportModuleLabel(ReportModule module)
{
    switch (module) {
    case ReportModule::stagedReport:
        return QStringLiteral("数据报告");
    case ReportModule::replay:
        return QStringLiteral("数据回放");
    }
    return {};
}

} // namespace qv
