#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

class QScrollArea;

namespace qv {

class AppDropdown;
class DropdownMenu;

// One row of an open menu: the item's view over a light grey band when it holds the current value,
// and a darker band while highlighted.
class DropdownMenuRow : public QWidget
{
    Q_OBJECT

public:
    DropdownMenuRow(QWidget* view, bool isCurrent, double horizontalPadding, DropdownMenu* menu, int index);

    [[nodiscard]] bool isCurrent() const
    {
        return m_isCurrent;
    }

    void setHighlighted(bool highlighted);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    DropdownMenu* m_menu;
    int m_index;
    bool m_isCurrent;
    bool m_highlighted = false;
};

// The open list of a drop-down, laid over the window at the closed view's top-left corner. Up,
// Down, Home and End move the highlight, Enter or Space choose it, Escape or a press outside
// close it without a choice.
class DropdownMenu : public QWidget
{
    Q_OBJECT

public:
    DropdownMenu(AppDropdown* owner, QWidget* overlay);

    [[nodiscard]] int rowCount() const;
    [[nodiscard]] QWidget* row(int index) const;

    [[nodiscard]] int highlightedRow() const
    {
        return m_highlighted;
    }

    void setHighlightedRow(int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class DropdownMenuRow;

    void choose(int index);
    void place();

    QPointer<AppDropdown> m_owner;
    QScrollArea* m_scroll;
    std::vector<DropdownMenuRow*> m_rows;
    int m_highlighted = -1;
};

} // namespace qv
