#pragma once

#include "common/entities/session/storage_session_records.h"
#include "toolkit/subscription.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;

namespace qv {

class DebouncedInkWell;
class ElidedLabel;
class ReportGlyph;
class ReportMainController;

// Up to two lines of plain text; the second is cut with an ellipsis when the text goes on.
class TwoLineElidedLabel : public QWidget
{
    Q_OBJECT

public:
    TwoLineElidedLabel(QString text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

    [[nodiscard]] QString text() const
    {
        return m_text;
    }

    // The lines as drawn at the current width.
    [[nodiscard]] QStringList shownLines() const;

    [[nodiscard]] bool hasHeightForWidth() const override
    {
        return true;
    }

    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] QStringList linesFor(int width) const;

    QString m_text;
    QColor m_color;
};

// One recorded session of the replay drawer: title, times, length, size and whether it is the one
// chosen for replay. A tap asks the page controller to switch to it.
class ReplaySessionCard : public QWidget
{
    Q_OBJECT

public:
    ReplaySessionCard(ReportMainController& controller, StorageSessionModel session, QWidget* parent = nullptr);

    [[nodiscard]] const StorageSessionModel& session() const
    {
        return m_session;
    }

    // New marks of the same session: the look follows them over 180 ms.
    void setSession(StorageSessionModel session);
    // The loaded and chosen session cannot be tapped again.
    void syncTappable();

    [[nodiscard]] bool isTappable() const
    {
        return m_tappable;
    }

    [[nodiscard]] DebouncedInkWell* inkWell() const
    {
        return m_inkWell;
    }

    // 0 unselected .. 1 selected, as drawn now.
    [[nodiscard]] double selectedLook() const
    {
        return m_look;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fill();
    void tap();

    QPointer<ReportMainController> m_controller;
    StorageSessionModel m_session;
    DebouncedInkWell* m_inkWell;
    QWidget* m_body;
    TwoLineElidedLabel* m_title = nullptr;
    QWidget* m_cachedChip = nullptr;
    ElidedLabel* m_startValue = nullptr;
    ElidedLabel* m_endValue = nullptr;
    ElidedLabel* m_durationValue = nullptr;
    ElidedLabel* m_sizeValue = nullptr;
    QWidget* m_hint = nullptr;
    QVariantAnimation* m_lookAnimation;
    double m_look = 0;
    bool m_tappable = false;
};

// The replay drawer's content: the chosen patient's summary card over the cards of the chosen
// sessions. It reads the page state of the registered ReportMainController and follows its changes.
class PatientInfoWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PatientInfoWidget(QWidget* parent = nullptr);
    ~PatientInfoWidget() override;

    [[nodiscard]] std::vector<ReplaySessionCard*> cards() const
    {
        return m_cards;
    }

private:
    void rebuildSummary();
    void rebuildSessions();
    void syncTappable();

    QPointer<ReportMainController> m_controller;
    QVBoxLayout* m_column;
    QWidget* m_summary = nullptr;
    QWidget* m_sessionArea = nullptr;
    QVBoxLayout* m_cardColumn = nullptr;
    QLabel* m_countPill = nullptr;
    std::vector<ReplaySessionCard*> m_cards;
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv
