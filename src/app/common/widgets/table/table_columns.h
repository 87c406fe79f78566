#pragma once

#include <QString>

#include <vector>

namespace qv {

// One column of a table. Pages keep one ordered list for the header and every row, so header and
// cells line up. Content is centred in every column.
struct TableColumns
{
    QString title;
    // Share of the free width when the column has no fixed width.
    double flex = 1;
    // Design pixels; above 0 makes the column fixed (width-scaled), 0 makes it flexible.
    double width = 0;
    // Design pixels (width-scaled) the column's title and content need; 0: none.
    double minWidth = 0;
};

// Logical widths of the columns in a row of a logical width: fixed columns take their scaled width,
// flexible ones share what is left by their flex, none below its minimum. Where the fixed columns
// leave the flexible ones less than their minimums, the fixed columns give up width, each in
// proportion to what it has above its own minimum, so that the row fits; a row too narrow even
// for every minimum shares its width in proportion to them.
[[nodiscard]] std::vector<double> tableColumnWidths(const std::vector<TableColumns>& columns, double rowWidth);

} // namespace qv
