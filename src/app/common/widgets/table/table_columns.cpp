/*
 * Turns a list of column settings and a row width into one width per column, in list order. The
 * settings are scaled first; the width left beside the fixed columns then decides whether the
 * flexible ones share it, the fixed ones give some up, or all shrink to below their minimums.
 * Nothing is kept between calls.
 */
#include "table_columns.h"

#include "common/utils/app_scale.h"

#include <algorithm>

namespace qv {

namespace {

bool isFixed(const TableColumns& column)
{
    return column.width > 0;
}

// Shares the free width among the flexible columns by flex; a column whose share falls below its
// minimum keeps its minimum and the others share the rest.
void shareFlexible(const std::vector<TableColumns>& columns,
                   const std::vector<double>& minimums,
                   double free,
                   std::vector<double>& widths)
{
    std::vector<bool> pinned(columns.size(), false);
    // Pinning a column takes width from the others, so the sharing repeats until a pass pins none.
    // With 300 free, equal flex and minimums 150, 0 and 0, the first pass gives 100 each and pins
    // the first column; the second gives the others 75 each.
    for (;;) {
        double rest = free;
        double flexSum = 0;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (isFixed(columns[i])) {
                continue;
            }
            if (pinned[i]) {
                rest -= minimums[i];
            } else {
                flexSum += std::max(0.0, columns[i].flex);
            }
        }
        rest = std::max(0.0, rest);
        bool pinnedMore = false;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (isFixed(columns[i]) || pinned[i]) {
                continue;
            }
            widths[i] = flexSum > 0 ? rest * std::max(0.0, columns[i].flex) / flexSum : 0;
            if (widths[i] < minimums[i]) {
                pinned[i] = true;
                pinnedMore = true;
            }
        }
        if (!pinnedMore) {
            break;
        }
    }
    // A pinned column still holds the share that was too small for it.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!isFixed(columns[i]) && pinned[i]) {
            widths[i] = minimums[i];
        }
    }
}

} // namespace

std::vector<double> tableColumnWidths(const std::vector<TableColumns>& columns, double rowWidth)
{
    std::vector<double> widths(columns.size(), 0);
    std::vector<double> minimums(columns.size(), 0);
    double fixed = 0;
    double fixedFloor = 0;
    double flexFloor = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const TableColumns& column = columns[i];
        minimums[i] = AppScale::w(std::max(0.0, column.minWidth));
        if (isFixed(column)) {
            widths[i] = AppScale::w(column.width);
            // A minimum above the column's own width would make its slack negative.
            minimums[i] = std::min(minimums[i], widths[i]);
            fixed += widths[i];
            fixedFloor += minimums[i];
        } else {
            flexFloor += minimums[i];
        }
    }
    const double free = rowWidth - fixed;
    // Without flexible minimums the fixed columns keep their full width, even if they exceed the
    // row.
    if (free >= flexFloor || flexFloor <= 0) {
        shareFlexible(columns, minimums, std::max(0.0, free), widths);
        return widths;
    }

    const double needed = flexFloor - free;
    const double slack = fixed - fixedFloor;
    // At scale 1, row 500 with fixed 300 and 200 (minimums 100 each) and a flexible minimum of 100
    // needs 100 of a slack of 300, so the fixed columns become 233.3 and 166.7.
    if (slack >= needed) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (isFixed(columns[i])) {
                widths[i] -= needed * (widths[i] - minimums[i]) / slack;
            } else {
                widths[i] = minimums[i];
            }
        }
        return widths;
    }

    const double floor = fixedFloor + flexFloor;
    // The floor is above 0 here because flexFloor is.
    const double factor = std::max(0.0, rowWidth) / floor;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        widths[i] = minimums[i] * factor;
    }
    return widths;
}

} // namespace qv
