#pragma once

#include <QWidget>

namespace qv {

class ApplicationController;

// The view of route "/application": the frame of the registered ApplicationController.
class ApplicationPage : public QWidget
{
    Q_OBJECT

public:
    explicit ApplicationPage(QWidget* parent = nullptr);

    [[nodiscard]] ApplicationController& controller() const
    {
        return m_controller;
    }

private:
    ApplicationController& m_controller;
};

// Registers the frame's controllers lazily, in order: ApplicationController, then the eight page
// controllers of the home, upload, administration centre and its lists.
class ApplicationBinding
{
public:
    ApplicationBinding() = delete;

    static void dependencies();
};

} // namespace qv
