#pragma once

#include "common/widgets/buttons/tap_action.h"

#include <QAbstractButton>
#include <QColor>

#include <chrono>
#include <optional>

namespace qv {

class BusySpinner;
class Clock;
class TapGuard;

struct EditFrameActionButtonOptions
{
    QString label;
    TapAction action;
    // Used when there is no gradient; absent: white.
    std::optional<QColor> backgroundColor;
    // Label and spinner colour.
    QColor textColor{0x11, 0x18, 0x27};
    // Filled with the accent gradient instead of the colour.
    bool accentGradient = false;
    std::chrono::milliseconds lockDuration{600};
    // Design pixels; the height is balanced(height; min, max).
    double height = 64;
    double minHeight = 42;
    double maxHeight = 64;
    // Design pixels; balanced(radius; min 12).
    double radius = 22;
    // Design pixels; the label size is balanced(size; min, max).
    double fontSize = 24;
    double minFontSize = 14;
    double maxFontSize = 24;
    bool enabled = true;
    // Shows a spinner instead of the label and refuses presses.
    bool loading = false;
    // Design pixels; absent: as wide as the label needs.
    std::optional<double> width;
};

// The buttons of the edit card and of the dialogs' action rows. A press is accepted only while the
// button is enabled and not loading, when no action of it runs and the lock of the last accepted
// press has passed. While busy or loading it shows a spinner in place of the label.
class EditFrameActionButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit EditFrameActionButton(EditFrameActionButtonOptions options, QWidget* parent = nullptr);

    [[nodiscard]] const EditFrameActionButtonOptions& options() const
    {
        return m_options;
    }

    void setAction(TapAction action);
    void setLoading(bool loading);
    void setButtonEnabled(bool enabled);
    // Logical pixels; the row of the edit card shares its width between two buttons.
    void setButtonWidth(int width);
    void setLabel(const QString& label);

    [[nodiscard]] bool isBusy() const;
    [[nodiscard]] bool isSpinnerShown() const;
    // Whether a press would be considered at all (drawn enabled).
    [[nodiscard]] bool isActive() const;

    // The fill for the current state (the gradient's first colour when filled with the accent).
    [[nodiscard]] QColor currentBackground() const;
    [[nodiscard]] QColor currentTextColor() const;

    // Tests: the lock is measured on this clock (nullptr: the process clock).
    void setClock(const Clock* clock);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    EditFrameActionButtonOptions m_options;
    TapGuard* m_guard;
    BusySpinner* m_spinner;
    std::optional<int> m_width;
};

} // namespace qv
