#pragma once

#include "pages/report/report_main/state/report_module.h"
#include "toolkit/subscription.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <chrono>
#include <vector>

class QVariantAnimation;

namespace qv {

class DebouncedInkWell;
class ReportMainController;

// The report page's module switcher: a rounded track with one segment per module of the edition
// and a white thumb behind the chosen one that slides to a new choice. A tap on a segment asks the
// controller to show that module.
class ReportModuleSwitcher : public QWidget
{
    Q_OBJECT

public:
    explicit ReportModuleSwitcher(ReportMainController& controller, QWidget* parent = nullptr);
    ~ReportModuleSwitcher() override;

    // The segments of this edition, in order: the simple edition has no replay.
    [[nodiscard]] static std::vector<ReportModule> entries();
    // The segment of the module; the first one when the module has none.
    [[nodiscard]] static int selectedIndexFor(const std::vector<ReportModule>& entries, ReportModule module);

    [[nodiscard]] int selectedIndex() const
    {
        return m_selected;
    }

    [[nodiscard]] const std::vector<ReportModule>& modules() const
    {
        return m_entries;
    }

    [[nodiscard]] DebouncedInkWell* segment(int index) const;
    // The thumb where it is drawn now (in the middle of a slide, between two segments).
    [[nodiscard]] QRectF thumbRect() const;
    // The thumb resting behind a segment.
    [[nodiscard]] QRectF thumbRectAt(double index) const;
    // How selected a segment's label looks now: 0 regular and grey, 1 bold and dark.
    [[nodiscard]] double labelEmphasis(int index) const;

    // Tests shorten the slide and the label change.
    void setDurations(std::chrono::milliseconds slide, std::chrono::milliseconds labelStyle);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    [[nodiscard]] double segmentWidth() const;

    QPointer<ReportMainController> m_controller;
    std::vector<ReportModule> m_entries;
    std::vector<DebouncedInkWell*> m_segments;
    int m_selected = 0;
    int m_previous = 0;
    double m_thumbIndex = 0;
    double m_styleProgress = 1;
    QVariantAnimation* m_slide;
    QVariantAnimation* m_labelStyle;
    Subscription m_moduleSubscription;
};

} // namespace qv
