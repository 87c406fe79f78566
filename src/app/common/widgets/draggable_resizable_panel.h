#pragma once

#include "draggable_panel_geometry.h"

#include <QMarginsF>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace qv {

class DebouncedInkWell;
class ElidedLabel;

struct DraggableResizablePanelOptions
{
    QSizeF initialSize;
    QSizeF minSize;
    QMarginsF margin{24, 24, 24, 24};
    QString title;
    // Shown instead of the title while the title area is narrow.
    std::optional<QString> compactTitle;
    std::optional<QString> semanticLabel;
    std::function<void()> onClose;
    // The host flips its maximised flag and calls setHostState again.
    std::function<void()> onToggleMaximize;
    bool showMinimize = true;
    bool showMaximize = true;
    // (1, 1) bottom-right, (-1, 1) bottom-left.
    QPointF initialAlignment{1, 1};
};

// A floating window inside an area of a page: dark title bar with the title and window buttons,
// moved by its title bar, resized by eight edge and corner handles, scaled by a two-finger pinch on
// its content. It owns only its geometry; the host decides whether it is shown and maximised.
class DraggableResizablePanel : public QWidget
{
    Q_OBJECT

public:
    DraggableResizablePanel(QWidget* child, DraggableResizablePanelOptions options, QWidget* area);

    // A build by the host: its maximised flag and the size of the area the panel floats in.
    void setHostState(bool isMaximized, QSizeF parentSize);

    // The host's current texts: the title, the compact title and the tooltip and accessible name
    // follow what the panel shows.
    void setTitles(const QString& title,
                   const std::optional<QString>& compactTitle,
                   const std::optional<QString>& semanticLabel);

    [[nodiscard]] const DraggablePanelGeometry& panelGeometry() const
    {
        return m_geometry;
    }

    [[nodiscard]] bool isMaximized() const
    {
        return m_isMaximized;
    }

    [[nodiscard]] QWidget* content() const
    {
        return m_content;
    }

    // Title-bar and handle thickness, in pixels, for the current screen scale.
    [[nodiscard]] static int titleBarHeight();
    [[nodiscard]] static int handleThickness();
    [[nodiscard]] static int handleCornerSize();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyGeometry();
    void layoutChildren();
    void handleMinimize();
    void updateTitleText();
    void applyTitleHints();
    [[nodiscard]] QRect surfaceRect() const;
    bool handleTitleBarEvent(QEvent* event);
    bool handleWindowButtonEvent(DebouncedInkWell* button, QEvent* event);
    bool handleContentEvent(QEvent* event);

    DraggableResizablePanelOptions m_options;
    DraggablePanelGeometry m_geometry;
    bool m_isMaximized = false;
    bool m_hasBuilt = false;
    QSizeF m_parentSize;

    QWidget* m_titleBar = nullptr;
    ElidedLabel* m_titleLabel = nullptr;
    DebouncedInkWell* m_minimizeButton = nullptr;
    DebouncedInkWell* m_maximizeButton = nullptr;
    DebouncedInkWell* m_closeButton = nullptr;
    QWidget* m_content = nullptr;
    std::vector<QWidget*> m_handles;
    std::optional<QPointF> m_dragLast;
    // A press on the minimise or maximise button: past the drag distance it moves the panel.
    std::optional<QPointF> m_buttonPressAt;
    bool m_buttonDragging = false;
};

} // namespace qv
