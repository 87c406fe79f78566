#pragma once

#include <QWidget>

class QLabel;

namespace qv {

class BusySpinner;

// What both preview layers share: a white message over a shade on the whole panel, and every
// pointer event that reaches the layer ends there, so nothing under it can be pressed.
class PreviewShadeOverlay : public QWidget
{
    Q_OBJECT

public:
    [[nodiscard]] QString message() const;

    [[nodiscard]] int paintCount() const
    {
        return m_paints;
    }

protected:
    PreviewShadeOverlay(QWidget* parent, const QString& textName, const QFont& textFont);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

    QLabel* m_text;
    int m_paints = 0;
};

// The device status layer of a preview: grey at half opacity over the whole panel, the message in
// large white type in the middle. It takes every pointer event that reaches it.
class DeviceStatusOverlay : public PreviewShadeOverlay
{
    Q_OBJECT

public:
    explicit DeviceStatusOverlay(QWidget* parent = nullptr);

    void setMessage(const QString& message);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

// The connection progress layer: black at 36 % over the whole panel, a turning ring 64 wide above
// the text in bold white. It takes every pointer event that reaches it.
class PreviewLoadingOverlay : public PreviewShadeOverlay
{
    Q_OBJECT

public:
    explicit PreviewLoadingOverlay(QWidget* parent = nullptr);

    void setMessage(const QString& message);

    [[nodiscard]] bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] QRectF ringBox() const;
    void layoutText();

    BusySpinner* m_spinner;
};

} // namespace qv
