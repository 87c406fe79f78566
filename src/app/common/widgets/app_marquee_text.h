#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <chrono>

class QVariantAnimation;

namespace qv {

struct AppMarqueeTextOptions
{
    QString text;
    // Where the text sits while it fits (horizontal part; it is always centred vertically).
    Qt::Alignment alignment = Qt::AlignLeading;
    // Scroll speed in logical pixels per second.
    double speed = 42;
    double leftInset = 0;
    double rightInset = 0;
    // Blank space after the text while it scrolls, so the end does not run into the clip edge.
    double gap = 40;
    // Fractions of one cycle: the text rests at its start until startHoldEnd, moves evenly until
    // scrollEnd and rests at its end for the remainder.
    double startHoldEnd = 0.16;
    double scrollEnd = 0.78;
};

// One line of text that scrolls back and forth when it does not fit and otherwise shows still,
// elided at the right when cut. The style is the widget's font and the text colour. Text is always
// plain text.
class AppMarqueeText : public QWidget
{
    Q_OBJECT

public:
    explicit AppMarqueeText(const AppMarqueeTextOptions& options = {}, QWidget* parent = nullptr);

    [[nodiscard]] const AppMarqueeTextOptions& options() const
    {
        return m_options;
    }

    [[nodiscard]] QString text() const
    {
        return m_options.text;
    }

    // A new text restarts the scrolling with the new length.
    void setText(const QString& text);

    // Invalid: the palette's text colour.
    [[nodiscard]] QColor textColor() const
    {
        return m_textColor;
    }

    // A new style restarts the scrolling, as a new font does.
    void setTextColor(const QColor& color);

    // Whether the current layout overflows (the text moves) and whether the cycle is running.
    [[nodiscard]] bool isOverflowing() const
    {
        return m_overflowing;
    }

    [[nodiscard]] bool isScrolling() const;

    // The text as painted: all of it while scrolling, elided to the available width while still.
    [[nodiscard]] QString shownText() const;

    // Scroll distance of the current layout (text + gap - available width), 0 while still.
    [[nodiscard]] double scrollDistance() const
    {
        return m_overflowing ? m_distance : 0;
    }

    [[nodiscard]] std::chrono::milliseconds cycleLength() const;

    // Progress within the current cycle, 0..1. Setting it moves the running cycle to that point, so
    // the text can be checked at any phase without waiting.
    [[nodiscard]] double progress() const
    {
        return m_progress;
    }

    void setProgress(double progress);

    // Horizontal shift of the text at the current progress (0 or negative).
    [[nodiscard]] double scrollOffset() const;

    // Cycle length for a scroll distance: distance / speed, in whole milliseconds, 1,800 to 8,000.
    [[nodiscard]] static std::chrono::milliseconds cycleLengthFor(double distance, double speed);

    // Shift at progress p: 0 during the start hold, -distance after the scroll, linear between.
    [[nodiscard]] static double scrollOffsetAt(double progress, double distance, double startHoldEnd, double scrollEnd);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void relayout();
    void startScrolling(double distance);
    void stopScrolling();
    void restart();
    [[nodiscard]] double availableWidth() const;
    [[nodiscard]] double textWidth() const;

    AppMarqueeTextOptions m_options;
    QColor m_textColor;
    QVariantAnimation* m_animation = nullptr;
    double m_progress = 0;
    bool m_overflowing = false;
    double m_distance = 0;
    // The rounded distance that started the running cycle; 0 forces the next layout to restart.
    long m_lastDistance = 0;
};

} // namespace qv
