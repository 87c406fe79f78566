#include "table_columns.h"

#include "common/utils/app_scale.h"

#include <algorithm>

namespace qv {

std::vector<double> tableColumnWidths(const std::vector<TableColumns>& columns, double rowWidth)
{
    double fixed = 0;
    double flexSum = 0;
    for (const auto& column : columns) {
        if (column.width > 0) {
            fixed += AppScale::w(column.width);
        } else {
            flexSum += std::max(0.0, column.flex);
        }
    }
    const double free = std::max(0.0, rowWidth - fixed);
    std::vector<double> widths;
    widths.reserve(columns.size());
    for (const auto& column : columns) {
        if (column.width > 0) {
            widths.push_back(AppScale::w(column.width));
        } else {
            widths.push_back(flexSum > 0 ? free * std::max(0.0, column.flex) / flexSum : 0);
        }
    }
    return widths;
}

} // namespace qv
