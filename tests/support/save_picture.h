#pragma once

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

class QWidget;

namespace qv::test {

// The folder that collects the pictures tests draw for a person to look at: "test_pictures" in the
// build folder, beside the folder of the test programs. Created on first use.
[[nodiscard]] QString pictureFolder();

// Grabs the widget and writes it as a PNG of the given file name to the picture folder. Use it as
//     ASSERT_TRUE(qv::test::savePicture(window, QStringLiteral("edit_dialog.png")));
// a failure names the path.
[[nodiscard]] ::testing::AssertionResult savePicture(QWidget& widget, const QString& fileName);

// What the screen holds where a shown widget is, as its window drew it change by change (grab()
// draws the widget afresh instead).
[[nodiscard]] QImage shownPixels(QWidget& widget);

} // namespace qv::test
