#pragma once

#include <QString>
#include <QWidget>

namespace qv {

// The texts of the bed card: in, out of bed or unknown in large type on the left, the time of the
// last bed state and the out-of-bed count on the right. Drawn in design units times the scale.
class BedStatusView : public QWidget
{
    Q_OBJECT

public:
    struct Content
    {
        bool hasBedStatus = false;
        bool isInBed = false;
        QString timeText;
        int outOfBedCount = 0;

        friend bool operator==(const Content&, const Content&) = default;
    };

    explicit BedStatusView(QWidget* parent = nullptr);

    void setContent(const Content& content);
    void setScale(double scale);

    // The shown texts, in drawing order: large state, "床" or empty, time caption, time, count
    // caption, count.
    [[nodiscard]] QString stateText() const;
    [[nodiscard]] QString bedText() const;
    [[nodiscard]] QString timeCaption() const;
    [[nodiscard]] QString timeText() const;
    [[nodiscard]] QString countText() const;
    // Red while the patient is known to be out of bed.
    [[nodiscard]] bool isOutOfBedAlert() const;

    [[nodiscard]] int paintCount() const
    {
        return m_paints;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Content m_content;
    double m_scale = 1.0;
    int m_paints = 0;
};

} // namespace qv
