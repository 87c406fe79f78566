/*
 * Gives home tests a visible window whose toasts and dialogs can be read back and clicked. The
 * screen size is set before the window exists, and the window then becomes the toast host, so the
 * helpers find what is shown by searching below it. Toast host, display time and screen size go
 * through static calls and would outlive a test, hence the destructor resets them.
 */
#pragma once

#include "api_test_fixture.h"
#include "common/utils/app_scale.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/toast_service.h"
#include "test_support.h"

#include <QLabel>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <memory>
#include <optional>

namespace qv::test {

// The fake ward over HTTPS with a signed-in nurse of ward 3, and a shown window of the design size
// that hosts dialogs and toasts.
class HomeWindowFixture : public WardApiFixture
{
protected:
    HomeWindowFixture()
    {
        AppScale::setScreenSize(QSizeF(2560, 1600));
        window = std::make_unique<QWidget>();
        window->resize(2560, 1600);
        window->show();
        ToastService::setHost(window.get());
        // A minute keeps earlier toasts in the window, so a test can compare toast counts before
        // and after a step.
        ToastService::setDisplayDuration(std::chrono::minutes(1));
        ToastService::setAnimationDuration(std::chrono::milliseconds(1));
    }

    ~HomeWindowFixture() override
    {
        // The host is cleared while the widget still exists, before window.reset() destroys it.
        ToastService::setHost(nullptr);
        ToastService::setDisplayDuration(std::chrono::milliseconds(3000));
        window.reset();
        AppScale::setScreenSize(std::nullopt);
    }

    [[nodiscard]] QStringList toastTexts() const
    {
        QStringList texts;
        for (QWidget* toast : window->findChildren<QWidget*>(QStringLiteral("toast"))) {
            if (auto* label = toast->findChild<QLabel*>(QStringLiteral("toastText"))) {
                texts << label->text().remove(QLatin1Char('\n'));
            }
        }
        return texts;
    }

    [[nodiscard]] AppModalDialog* topDialog() const
    {
        const auto dialogs = AppModalDialog::openDialogs(window.get());
        return dialogs.isEmpty() ? nullptr : dialogs.back();
    }

    // Presses a named button of the topmost dialog once it is open.
    bool pressInTopDialog(const QString& buttonName)
    {
        QWidget* button = nullptr;
        // A button that exists but is not yet visible counts as not found; if the wait gives up,
        // nothing is clicked and the caller gets false.
        const bool found = waitUntil([&] {
            AppModalDialog* dialog = topDialog();
            button = dialog != nullptr ? dialog->findChild<QWidget*>(buttonName) : nullptr;
            return button != nullptr && button->isVisible();
        });
        if (found) {
            QTest::mouseClick(button, Qt::LeftButton);
        }
        return found;
    }

    std::unique_ptr<QWidget> window;
};

} // namespace qv::test
