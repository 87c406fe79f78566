#pragma once

#include "common/widgets/buttons/tap_action.h"
#include "input_look.h"

#include <QWidget>

namespace qv {

class DebouncedInkWell;

// The grey surface of a tap-to-pick box: the value when its trimmed form is not empty, else the
// hint, on one line with an ellipsis.
class TapSearchSurface : public QWidget
{
    Q_OBJECT

public:
    TapSearchSurface(QString hint, FieldTextStyle valueStyle, QWidget* parent = nullptr);

    void setValue(const QString& value);

    // The text drawn now (before eliding).
    [[nodiscard]] QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_hint;
    QString m_value;
    FieldTextStyle m_valueStyle;
};

struct TapSearchFieldOptions
{
    QString hint;
    TapAction onTap;
    TapAction onIconTap;
    QString value;
    FieldTextStyle valueStyle = inputLook::queryTextStyle();
    QString label;
    FieldTextStyle labelStyle = inputLook::editFieldTextStyle(inputLook::kDarkGrey);
    // Owned by the row from then on; may be null.
    QWidget* icon = nullptr;
};

// A search box that is not typed into: a tap on it runs the tap action (a picker opens), a tap on
// the icon after it runs the icon's action. Both taps are throttled to one per 200 ms.
class TapSearchField : public QWidget
{
    Q_OBJECT

public:
    explicit TapSearchField(TapSearchFieldOptions options, QWidget* parent = nullptr);

    void setValue(const QString& value);

    [[nodiscard]] TapSearchSurface* surface() const
    {
        return m_surface;
    }

    [[nodiscard]] DebouncedInkWell* surfaceTap() const
    {
        return m_surfaceTap;
    }

    [[nodiscard]] DebouncedInkWell* iconTap() const
    {
        return m_iconTap;
    }

private:
    TapSearchSurface* m_surface;
    DebouncedInkWell* m_surfaceTap;
    DebouncedInkWell* m_iconTap = nullptr;
};

[[nodiscard]] TapSearchField* buildTapSearchField(TapSearchFieldOptions options, QWidget* parent = nullptr);

} // namespace qv
