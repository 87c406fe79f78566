#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace qv {

// A legend pill without any action: a white body with a coloured border, the icon in a ringed
// circle on the left and the label in the remaining width, all sized from the pill's height.
class PillButton : public QWidget
{
    Q_OBJECT

public:
    PillButton(QString label, QString iconAsset, QColor color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    QString m_iconAsset;
    QColor m_color;
    // The tinted icon of the last size drawn: the pill repaints with every frame of a page
    // around it, its icon only changes with its height.
    QPixmap m_icon;
    int m_iconSize = -1;
};

// The image at asset (a Qt resource under ":/"), its opaque pixels in color, at size x size.
[[nodiscard]] QPixmap tintedIcon(const QString& asset, QColor color, int size);

} // namespace qv
