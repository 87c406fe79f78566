#pragma once

#include <QWidget>

class QLabel;

namespace qv {

class BusySpinner;

// The device status layer of a preview: grey at half opacity over the whole panel, the message in
// large white type in the middle. It takes every pointer event that reaches it.
class DeviceStatusOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit DeviceStatusOverlay(QWidget* parent = nullptr);

    void setMessage(const QString& message);
    [[nodiscard]] QString message() const;

    [[nodiscard]] int paintCount() const
    {
        return m_paints;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QLabel* m_text;
    int m_paints = 0;
};

// The connection progress layer: black at 36 % over the whole panel, a turning ring 64 wide above
// the text in bold white. It takes every pointer event that reaches it.
class PreviewLoadingOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit PreviewLoadingOverlay(QWidget* parent = nullptr);

    void setMessage(const QString& message);
    [[nodiscard]] QString message() const;

    [[nodiscard]] bool isSpinning() const;

    [[nodiscard]] int paintCount() const
    {
        return m_paints;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    [[nodiscard]] QRectF ringBox() const;
    void layoutText();

    QLabel* m_text;
    BusySpinner* m_spinner;
    int m_paints = 0;
};

} // namespace qv
