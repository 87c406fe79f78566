#pragma once

#include "dropdown_menu.h"
#include "input_look.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace qv {

class DebouncedInkWell;

// A choice of a drop-down: its value (an invalid QVariant is "no value": choosing it does nothing)
// and how it looks. The view is built anew wherever the item shows: in the closed drop-down and in
// its menu row.
struct DropdownItem
{
    QVariant value;
    std::function<QWidget*()> buildView;
};

// The text style of drop-down texts: the base style (or the field text style) at its size, in the
// given colour and weight. Without a base style, colour and weight are left to the surrounding
// control (the drop-down's enabled or disabled colour, the menu row's weight) unless given.
[[nodiscard]] FieldTextStyle dropdownTextStyle(std::optional<FieldTextStyle> baseStyle = std::nullopt,
                                               std::optional<QColor> color = std::nullopt,
                                               std::optional<QFont::Weight> weight = std::nullopt);

// An item that shows its label on one line with an ellipsis.
[[nodiscard]] DropdownItem
buildDropdownTextItem(const QString& label, QVariant value, std::optional<FieldTextStyle> style = std::nullopt);

struct DropdownOptions
{
    // Design units, width-scaled.
    double contentHorizontalPadding = 35;
    bool isEnable = true;
    // Absent: balanced(360, min 220).
    std::optional<double> menuMaxHeight;
};

// The drop-down: a grey box showing the current item (or the hint when no item has the current
// value) and a down arrow; a tap or Enter, Space, F4 or Alt+Down open its menu. Choosing an item
// with a value shows it and reports it through the change action.
class AppDropdown : public QWidget
{
    Q_OBJECT

public:
    AppDropdown(std::vector<DropdownItem> items,
                QString hintText,
                std::function<void(const QVariant&)> onChanged,
                QVariant value = {},
                DropdownOptions options = {},
                QWidget* parent = nullptr);
    ~AppDropdown() override;

    [[nodiscard]] QVariant value() const
    {
        return m_value;
    }

    void setValue(const QVariant& value);
    void setItems(std::vector<DropdownItem> items);

    [[nodiscard]] const std::vector<DropdownItem>& items() const
    {
        return m_items;
    }

    // The item whose value equals the current value, or -1.
    [[nodiscard]] int currentIndex() const;

    [[nodiscard]] bool isEnable() const
    {
        return m_options.isEnable;
    }

    void setEnable(bool enable);

    // Does nothing when disabled or without items.
    void openMenu();
    void closeMenu();

    [[nodiscard]] DropdownMenu* menu() const
    {
        return m_menu;
    }

    [[nodiscard]] bool isMenuOpen() const
    {
        return m_menu != nullptr;
    }

    [[nodiscard]] DebouncedInkWell* tapSurface() const
    {
        return m_tap;
    }

    // Geometry of the menu for a closed view of a width and an overlay of a width: at least the
    // view's width, at most twice it and at most the overlay less 32 (but never below the view).
    [[nodiscard]] static double menuMaxWidth(double viewWidth, double overlayWidth);
    [[nodiscard]] double menuMaxHeight() const;
    [[nodiscard]] static double menuRowHeight();

    [[nodiscard]] const DropdownOptions& options() const
    {
        return m_options;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class DropdownMenu;

    void rebuildContent();
    void choose(int index);

    std::vector<DropdownItem> m_items;
    QString m_hintText;
    std::function<void(const QVariant&)> m_onChanged;
    QVariant m_value;
    DropdownOptions m_options;
    DebouncedInkWell* m_tap;
    QWidget* m_content;
    QPointer<DropdownMenu> m_menu;
};

[[nodiscard]] AppDropdown* buildDropdown(std::vector<DropdownItem> items,
                                         const QString& hintText,
                                         std::function<void(const QVariant&)> onChanged,
                                         const QVariant& value,
                                         DropdownOptions options = {},
                                         QWidget* parent = nullptr);

} // namespace qv
