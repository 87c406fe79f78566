#pragma once

#include <QSize>
#include <QSizeF>
#include <QWidget>

#include <memory>

namespace qv {

class PatientSessionPickerController;
class SwitchFrameWidget;

// The content of the picker dialog: the card in a box of the picker's size. It makes a new
// controller, registered under its type while the dialog is open, and removes it when it goes.
class PatientSessionPickerPage : public QWidget
{
    Q_OBJECT

public:
    explicit PatientSessionPickerPage(QWidget* parent = nullptr);
    ~PatientSessionPickerPage() override;

    // The picker's size on a screen (logical pixels): at most the screen less a gap, and at most
    // 1800 by 1200 scaled (not below 960 by 640).
    [[nodiscard]] static QSize pickerSize(const QSizeF& screen);

    [[nodiscard]] PatientSessionPickerController& controller() const
    {
        return *m_controller;
    }

    [[nodiscard]] SwitchFrameWidget* frame() const
    {
        return m_frame;
    }

    [[nodiscard]] QSize sizeHint() const override;

private:
    std::shared_ptr<PatientSessionPickerController> m_controller;
    SwitchFrameWidget* m_frame;
};

} // namespace qv
