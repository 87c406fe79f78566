/*
 * Declares the picker's session page and the small pill that it shows while dates are loading. The
 * page keeps pointers to the parts it changes later, and Qt's parent-child tree owns those
 * widgets. What it displays comes from the controller's state, reached through the subscriptions
 * it stores.
 */
#pragma once

#include "common/entities/session/storage_session_records.h"
#include "toolkit/subscription.h"

#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QStackedWidget;
class QVariantAnimation;

namespace qv {

class ElidedLabel;
class PatientSessionPickerController;
class RangePickerCalendar;

// "日期加载中" with a small spinner, floated over the calendar's top right corner.
class DatesLoadingPill : public QWidget
{
    Q_OBJECT

public:
    explicit DatesLoadingPill(QWidget* parent = nullptr);

    // The pill is in no layout, so SessionWidget::placePill() applies this size itself.
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* m_spinner;
};

// The picker's session page: the patient, the range calendar with its active days, and the
// sessions of the picked range by day with their selection.
class SessionWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SessionWidget(PatientSessionPickerController& controller, QWidget* parent = nullptr);
    ~SessionWidget() override;

    [[nodiscard]] RangePickerCalendar* calendar() const
    {
        return m_calendar;
    }

    // "2025年3月7日".
    [[nodiscard]] static QString formatDate(const QDate& day);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildPatientHeader();
    void rebuildPanel();
    QWidget* buildPanelContent();
    QWidget* buildTableHeader();
    QWidget* buildGroupBlock(const StorageSessionGroup& group, bool alone);
    QWidget* buildGroupHeader(const StorageSessionGroup& group);
    QWidget* buildSessionRow(const StorageSessionModel& session);
    [[nodiscard]] QString formatRangeTitle() const;
    [[nodiscard]] QString formatSummaryText() const;
    [[nodiscard]] bool isSingleDayRange() const;
    void placePill();

    PatientSessionPickerController& m_controller;
    QWidget* m_leftColumn = nullptr;
    ElidedLabel* m_patientLabel = nullptr;
    RangePickerCalendar* m_calendar = nullptr;
    DatesLoadingPill* m_pill = nullptr;
    QStackedWidget* m_panel = nullptr;
    // Permanent page of m_panel, shown while sessions load.
    QWidget* m_loadingView = nullptr;
    // The replaceable page of m_panel, null while sessions load. rebuildPanel() is the one place
    // that sets it.
    QWidget* m_content = nullptr;
    // The listeners capture this. Declared last, the subscriptions are destroyed before the other
    // members and before QWidget deletes the child widgets.
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv
