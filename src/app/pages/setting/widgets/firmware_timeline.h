#pragma once

#include "pages/setting/models/firmware_policies.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;

namespace qv {

// The part of a text's box that the fill colour covers: from the left, the share of the width
// (limited to 0..1). None when nothing is drawn over the text: a share of 0 or less, or a width
// that is not a finite number.
[[nodiscard]] std::optional<QRectF> firmwareTextFillClip(const QSizeF& size, double fraction);

// The colours and weight of a timeline line in a state.
struct FirmwareTimelineLook
{
    QColor text;
    QColor fill;
    QFont::Weight weight = QFont::Medium;
};

[[nodiscard]] FirmwareTimelineLook firmwareTimelineLook(FirmwareOtaTimelineItemState state);

// The share of an item's text that is filled; for the active line at the clock's value t.
[[nodiscard]] double firmwareTimelineFill(FirmwareOtaTimelineItemState state, double t);

// A line of text drawn in its base colour and, over it, in the fill colour up to a share of its
// width: the progress of one update step.
class FirmwareProgressiveText : public QWidget
{
    Q_OBJECT

public:
    explicit FirmwareProgressiveText(QWidget* parent = nullptr);

    void setContent(const QString& text, const QColor& base, const QColor& fill, QFont::Weight weight);
    void setFraction(double fraction);

    [[nodiscard]] double fraction() const
    {
        return m_fraction;
    }

    [[nodiscard]] QString text() const
    {
        return m_text;
    }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] QFont textFont() const;

    QString m_text;
    QColor m_base;
    QColor m_fill;
    QFont::Weight m_weight = QFont::Medium;
    double m_fraction = 0;
};

// One item of the timeline; the active one fills from 0.18 to 0.94 of its width every 3.6 s.
class FirmwareTimelineLine : public QWidget
{
    Q_OBJECT

public:
    explicit FirmwareTimelineLine(QWidget* parent = nullptr);

    void setItem(const FirmwareOtaTimelineItem& item);

    [[nodiscard]] const FirmwareOtaTimelineItem& item() const
    {
        return m_item;
    }

    [[nodiscard]] bool isAnimating() const;

    [[nodiscard]] FirmwareProgressiveText* textView() const
    {
        return m_text;
    }

private:
    void sync();

    FirmwareOtaTimelineItem m_item;
    bool m_hasItem = false;
    FirmwareProgressiveText* m_text;
    QVariantAnimation* m_clock;
};

// The timeline under a device tile and the hint below it.
class FirmwareProgressPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxTimelineHeight = 180;

    explicit FirmwareProgressPanel(QWidget* parent = nullptr);

    void setContent(const QStringList& logs, const QString& tone, const QString& footerText);
    [[nodiscard]] std::vector<FirmwareOtaTimelineItem> items() const;
    [[nodiscard]] QString footerText() const;

    [[nodiscard]] QScrollArea* scrollArea() const
    {
        return m_scroll;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fitHeight();
    void jumpToEnd();

    QScrollArea* m_scroll;
    QWidget* m_lines;
    QVBoxLayout* m_lineLayout;
    std::vector<FirmwareTimelineLine*> m_lineViews;
    QLabel* m_footer;
    qsizetype m_lastLineCount = -1;
    QString m_lastTone;
};

// The small rounded status label of a device: offline, success, failure, updating or online.
class FirmwareStatusPill : public QWidget
{
    Q_OBJECT

public:
    explicit FirmwareStatusPill(QWidget* parent = nullptr);

    void setStatus(bool online, const QString& tone);

    [[nodiscard]] QString text() const
    {
        return m_text;
    }

    [[nodiscard]] QColor textColor() const
    {
        return m_textColor;
    }

    [[nodiscard]] QColor background() const
    {
        return m_background;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_textColor;
    QColor m_background;
};

} // namespace qv
