#pragma once

#include <QWidget>

namespace qv {

class SignInController;

// The narrow sign-in layout: the logo tile with the station's name, the 295-wide form and the
// footer. Enter submits nothing here.
class PhoneFrameWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kFormWidth = 295;

    explicit PhoneFrameWidget(SignInController& controller, QWidget* parent = nullptr);
};

} // namespace qv
