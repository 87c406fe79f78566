#pragma once

#include <QString>
#include <QWidget>

namespace qv {

// What the report page's module body shows while there is nothing to show: the faded
// illustration, a bold title under it and a grey hint, centred in a white, thinly bordered box.
class FramePlaceholder : public QWidget
{
    Q_OBJECT

public:
    FramePlaceholder(QString title, QString hint, QWidget* parent = nullptr);

    [[nodiscard]] const QString& title() const
    {
        return m_title;
    }

    [[nodiscard]] const QString& hint() const
    {
        return m_hint;
    }

    // The illustration as loaded (a null pixmap when the resource is missing).
    [[nodiscard]] const QPixmap& illustration() const
    {
        return m_illustration;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QString m_hint;
    QPixmap m_illustration;
};

} // namespace qv
