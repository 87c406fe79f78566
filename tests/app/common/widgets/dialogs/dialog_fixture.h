#pragma once

#include "captured_errors.h"
#include "common/utils/app_scale.h"
#include "save_picture.h"
#include "scoped_clock.h"
#include "toolkit/clock.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace qv::test {

// A shown 1280 × 720 window that scales like the station's window, a fake process clock, and the
// global error records caught in a list.
class WindowFixture : public ::testing::Test
{
protected:
    static inline const QColor kWindowBackground{0xEE, 0xF1, 0xF8};

    void SetUp() override
    {
        qv::AppScale::setScreenSize(QSizeF(1280, 720));
        window = std::make_unique<QWidget>();
        window->resize(1280, 720);
        // Scoped to the window: an unscoped rule would paint every child of every dialog too.
        window->setObjectName(QStringLiteral("testWindow"));
        window->setStyleSheet(QStringLiteral("#testWindow { background: %1; }").arg(kWindowBackground.name()));
        window->show();
    }

    void TearDown() override
    {
        window.reset();
        qv::AppScale::setScreenSize(std::nullopt);
    }

    qv::FakeClock clock;
    ScopedClock clockScope{clock};
    CapturedErrors errors;
    std::unique_ptr<QWidget> window;
};

} // namespace qv::test
