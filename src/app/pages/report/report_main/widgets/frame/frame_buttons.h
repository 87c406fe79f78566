#pragma once

#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace qv {

// The faces of the report page's header buttons; the tap surfaces around them decide what a tap does.

// The blue patient selection button: one bold white line cut with an ellipsis, and the add-person
// icon at its right end.
class PatientButtonFace : public QWidget
{
    Q_OBJECT

public:
    explicit PatientButtonFace(QWidget* parent = nullptr);

    void setText(const QString& text);

    [[nodiscard]] const QString& text() const
    {
        return m_text;
    }

    // The line as drawn at the current width.
    [[nodiscard]] QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] QRectF textRect() const;

    QString m_text;
};

// "生成报告", or while a report is made a white spinner beside "生成中..." over a faded fill.
class GenerateReportFace : public QWidget
{
    Q_OBJECT

public:
    explicit GenerateReportFace(QWidget* parent = nullptr);

    void setBusy(bool busy);

    [[nodiscard]] bool isBusy() const
    {
        return m_busy;
    }

    [[nodiscard]] QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncSpin();

    bool m_busy = false;
    double m_angle = 0;
    QVariantAnimation* m_spin;
};

// The clear-all icon and "清空"; disabled, icon and text turn light grey over a pale fill.
class ClearSelectionFace : public QWidget
{
    Q_OBJECT

public:
    explicit ClearSelectionFace(QWidget* parent = nullptr);

    void setActive(bool active);

    [[nodiscard]] bool isActive() const
    {
        return m_active;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_active = true;
};

} // namespace qv
