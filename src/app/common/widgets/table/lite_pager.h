#pragma once

#include "common/entities/org/pager.h"
#include "common/widgets/buttons/tap_action.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;

namespace qv {

class Clock;
class DebouncedInkWell;
class TapGuard;

// The page numbers the pager shows for a current page (counted from 1) and a page count: every page
// up to seven pages, else a window of seven around the current page held inside the range.
[[nodiscard]] std::vector<std::int64_t> pagerChipPages(std::int64_t currentPage, std::int64_t pageCount);

// The page index (counted from 0) a jump entry asks for, or nothing when the entry is not a whole
// number from 1 to the page count.
[[nodiscard]] std::optional<std::int64_t> pagerJumpIndex(const QString& entry, std::int64_t pageCount);

// "共 35 条  每页 10 条".
[[nodiscard]] QString pagerSummary(const PagerModel& model);

// A square cell of the pager: a page number or an arrow on a white or dark face.
class PagerCell : public QWidget
{
    Q_OBJECT

public:
    enum class Glyph
    {
        Text,
        PreviousArrow,
        NextArrow,
    };

    struct Look
    {
        QColor fill = Qt::white;
        QColor border{0xE4, 0xE6, 0xED};
        QColor foreground{0x4F, 0x51, 0x62};
        bool bold = false;
    };

    explicit PagerCell(Glyph glyph, QWidget* parent = nullptr);

    void setText(const QString& text);
    void setLook(const Look& look);

    [[nodiscard]] QString text() const
    {
        return m_text;
    }

    [[nodiscard]] const Look& look() const
    {
        return m_look;
    }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Glyph m_glyph;
    QString m_text;
    Look m_look;
};

// "前往 [ ] 页 跳转": jumps to a typed page. Enter and the button share one 600 ms lock, so the two
// together give one jump. A refused entry stays in the field and nothing is shown.
class PagerJumpSection : public QWidget
{
    Q_OBJECT

public:
    PagerJumpSection(std::int64_t pageCount,
                     std::function<void(std::int64_t)> onJump,
                     double rightPadding,
                     QWidget* parent = nullptr);

    void setPageCount(std::int64_t pageCount);
    void setOnJump(std::function<void(std::int64_t)> onJump);

    [[nodiscard]] QLineEdit* input() const
    {
        return m_input;
    }

    [[nodiscard]] DebouncedInkWell* jumpButton() const
    {
        return m_button;
    }

    // Tests: the lock and the button are measured on this clock (nullptr: the process clock).
    void setClock(const Clock* clock);

    void submitJump();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t m_pageCount;
    std::function<void(std::int64_t)> m_onJump;
    QLineEdit* m_input;
    DebouncedInkWell* m_button;
    TapGuard* m_lock;
};

struct LitePagerOptions
{
    TapAction onNext;
    TapAction onPrevious;
    // Called with a page index counted from 0; absent: chips and the jump do nothing.
    std::function<void(std::int64_t)> onJump;
    double jumpSectionRightPadding = 0;
};

// The pager row under a table: totals, the previous arrow, up to seven page chips, the next arrow
// and the jump section. It never changes the page's model; it only calls the page back.
class LitePager : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxChips = 7;

    LitePager(LitePagerOptions options, const PagerModel& model, QWidget* parent = nullptr);

    // Redraws for the page's model; the jump field keeps its text and lock.
    void setModel(const PagerModel& model);

    [[nodiscard]] const PagerModel& model() const
    {
        return m_model;
    }

    // The page numbers of the visible chips.
    [[nodiscard]] std::vector<std::int64_t> shownPages() const;
    [[nodiscard]] PagerCell* chip(int slot) const;
    [[nodiscard]] DebouncedInkWell* chipWell(int slot) const;

    [[nodiscard]] DebouncedInkWell* previousArrow() const
    {
        return m_previous;
    }

    [[nodiscard]] DebouncedInkWell* nextArrow() const
    {
        return m_next;
    }

    [[nodiscard]] QLabel* summary() const
    {
        return m_summary;
    }

    [[nodiscard]] PagerJumpSection* jumpSection() const
    {
        return m_jump;
    }

    // Tests: every tap guard of the pager is measured on this clock (nullptr: the process clock).
    void setClock(const Clock* clock);

private:
    void refresh();

    LitePagerOptions m_options;
    PagerModel m_model;
    QLabel* m_summary;
    DebouncedInkWell* m_previous;
    DebouncedInkWell* m_next;
    std::array<DebouncedInkWell*, kMaxChips> m_chips{};
    std::array<std::int64_t, kMaxChips> m_chipPages{};
    PagerJumpSection* m_jump;
};

[[nodiscard]] LitePager* litePagerWidget(TapAction onNext,
                                         TapAction onPrevious,
                                         const PagerModel& model,
                                         std::function<void(std::int64_t)> onJump = {},
                                         double jumpSectionRightPadding = 0);

} // namespace qv
