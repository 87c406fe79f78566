/*
 * Builds a table's paging row out of a summary text, a grey pill with two arrows and seven
 * reusable page cells, and a second pill with a number field and a button. State flows one way:
 * the owner supplies a PagerModel, refresh() rewrites texts, looks and tap actions from it, and
 * taps only call the owner back. The highlighted page therefore moves only once the owner hands a
 * new model to LitePager::setModel(). Pages count from 1 on screen and in the chip list but from 0
 * in the model and in onJump, and refresh() and pagerJumpIndex() convert between the two.
 */
#include "lite_pager.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/buttons/tap_guard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpressionValidator>

#include <algorithm>

namespace qv {

namespace {

// The whole pager is drawn at 1.2 times its base sizes.
constexpr double pagerScale = 1.2;
// Odd, so the current page can have three neighbours on each side; the 3 in pagerChipPages() is
// this half. refresh() draws at most LitePager::kMaxChips pages, so a window larger than that
// constant would lose its last pages.
constexpr int pageWindowSize = 7;
// Used for the wells of arrows and chips, for the jump button and for the lock that Enter and the
// button share.
constexpr auto tapThrottle = std::chrono::milliseconds(600);

const QColor pillGrey{0xF5, 0xF5, 0xF5};
const QColor darkCell{0x08, 0x0A, 0x14};
const QColor cellBorder{0xE4, 0xE6, 0xED};
const QColor chipText{0x4F, 0x51, 0x62};
const QColor summaryText{0x2D, 0x2D, 0x2F};
const QColor arrowIcon{0x33, 0x33, 0x33};
const QColor arrowIconDisabled{0xB0, 0xB3, 0xBF};

double pw(double value)
{
    return AppScale::w(value * pagerScale);
}

double ph(double value)
{
    return AppScale::h(value * pagerScale);
}

// Layout margins, spacings and fixed sizes take whole pixels, so the scaled value is rounded once,
// after both scale factors are applied.
int pxw(double value)
{
    return qRound(pw(value));
}

int pxh(double value)
{
    return qRound(ph(value));
}

// Takes the base size and applies pagerScale itself, so callers must not scale first: 15 reaches
// AppScale::sp() as 18.
QFont pagerFont(double size, QFont::Weight weight)
{
    return AppTheme::font(AppScale::sp(size * pagerScale), weight);
}

// The label is created without a parent; the layout it is added to gives it one and with that its
// owner.
QLabel* pagerText(const QString& text, QFont::Weight weight)
{
    auto* label = new QLabel(text);
    // Keeps QLabel from detecting markup in the string and rendering it as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(pagerFont(15, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, summaryText);
    label->setPalette(palette);
    return label;
}

// A light grey pill behind a row of pager controls.
class PagerPill : public QWidget
{
    Q_OBJECT

public:
    PagerPill()
    {
        setObjectName(QStringLiteral("pagerPill"));
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath pill;
        // A corner radius of half the height turns the two short ends into half circles at
        // whatever height the layout gives.
        pill.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.fillPath(pill, pillGrey);
    }
};

// The tap action is left unset here because refresh() assigns it per model. refresh() and chip()
// cast the well's child() back to PagerCell without a check, so wells used there must be built
// around a PagerCell.
DebouncedInkWell* pagerWell(PagerCell* cell)
{
    DebouncedInkWellOptions options;
    options.throttle = tapThrottle;
    options.radius = AppScale::r(12 * pagerScale);
    options.hoverColor = QColor(0, 0, 0, 10);
    options.highlightColor = QColor(0, 0, 0, 18);
    return new DebouncedInkWell(cell, options);
}

} // namespace

// Picks the window in two steps: start three pages before the current one, then shift the window
// back if it runs past the end. The result is ascending and without gaps, and it holds at most
// seven pages.
std::vector<std::int64_t> pagerChipPages(std::int64_t currentPage, std::int64_t pageCount)
{
    std::vector<std::int64_t> pages;
    // An empty list makes refresh() hide all the chips.
    if (pageCount <= 0) {
        return pages;
    }
    std::int64_t start = 1;
    std::int64_t end = pageCount;
    if (pageCount > pageWindowSize) {
        // Page 5 of 20 gives 2 to 8. Near the front the start is held at 1, so page 2 of 20 gives
        // 1 to 7 rather than a shorter window.
        start = std::max<std::int64_t>(1, currentPage - 3);
        end = start + pageWindowSize - 1;
        // Page 19 of 20 first gives 16 to 22; the end is pulled back to 20 and the start to 14,
        // which keeps seven pages. The start cannot fall below 1 here because this branch needs
        // more than seven pages.
        if (end > pageCount) {
            end = pageCount;
            start = pageCount - pageWindowSize + 1;
        }
    }
    for (std::int64_t page = start; page <= end; ++page) {
        pages.push_back(page);
    }
    return pages;
}

// With 5 pages, "3" gives index 2, while "0", "6" and an empty entry give nothing. With a page
// count of 0 no number passes.
std::optional<std::int64_t> pagerJumpIndex(const QString& entry, std::int64_t pageCount)
{
    bool ok = false;
    // toLongLong() clears ok for empty text, for non-digits and for numbers too large for 64 bits,
    // so the one test below covers them together with the range.
    const qlonglong page = entry.trimmed().toLongLong(&ok);
    if (!ok || page <= 0 || page > pageCount) {
        return std::nullopt;
    }
    return page - 1;
}

QString pagerSummary(const PagerModel& model)
{
    // Each arg() call fills the lowest numbered marker still left, so the total has to come before
    // the page size.
    return QStringLiteral("共 %1 条  每页 %2 条").arg(model.total).arg(model.pageSize);
}

PagerCell::PagerCell(Glyph glyph, QWidget* parent)
    : QWidget(parent)
    , m_glyph(glyph)
{
    setObjectName(QStringLiteral("pagerCell"));
    // Both dimensions are fixed, so a layout cannot stretch the cell out of its square shape.
    setFixedSize(sizeHint());
    setFont(pagerFont(14, QFont::Normal));
}

void PagerCell::setText(const QString& text)
{
    if (m_text == text) {
        return;
    }
    m_text = text;
    update();
}

// Repaints on each call without comparing, unlike setText(), so callers can pass a complete Look
// without tracking the previous one.
void PagerCell::setLook(const Look& look)
{
    m_look = look;
    update();
}

QSize PagerCell::sizeHint() const
{
    // Both sides use the horizontal scale; taking the height from pxh() could make the cell oblong
    // when the two scales differ.
    const int side = pxw(40);
    return {side, side};
}

void PagerCell::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double borderWidth = 1.2 * pagerScale;
    // A pen stroke is centred on its path, so the box is inset by half the border. The border is
    // 1.2 × 1.2 = 1.44 wide and the inset 0.72; without it the outer half of the stroke would be
    // clipped at the widget edge.
    const QRectF box = QRectF(rect()).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    const double radius = AppScale::r(12 * pagerScale);
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    painter.fillPath(shape, m_look.fill);
    painter.setPen(QPen(m_look.border, borderWidth));
    painter.drawPath(shape);

    if (m_glyph == Glyph::Text) {
        // Only the weight comes from the look; the size stays the one set on the widget in the
        // constructor.
        QFont face = font();
        face.setWeight(m_look.bold ? QFont::Bold : QFont::Normal);
        painter.setFont(face);
        painter.setPen(m_look.foreground);
        painter.drawText(box, Qt::AlignCenter, m_text);
        return;
    }
    // A chevron the size of a 22 text glyph.
    const double half = AppScale::sp(22 * pagerScale) * 0.22;
    const QPointF centre = box.center();
    // The sign mirrors one shape for both arrows. For the previous arrow the tip lies half/2 left
    // of the centre and the arms end half/2 right of it; with -1 the same sums give the opposite
    // picture, so both stay centred in the cell.
    const double direction = m_glyph == Glyph::PreviousArrow ? 1 : -1;
    // The lower bound of 1.5 keeps the stroke visible when the scaled glyph gets small.
    QPen pen(m_look.foreground, qMax(1.5, half * 0.35));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    const QPointF tip = centre - QPointF(direction * half / 2, 0);
    painter.drawPolyline(QPolygonF{tip + QPointF(direction * half, -half), tip, tip + QPointF(direction * half, half)});
}

// Enter and the button both end in submitJump(), so entry checks and the shared lock live in one
// place. The lock is a child of this widget and goes away with it.
PagerJumpSection::PagerJumpSection(std::int64_t pageCount,
                                   std::function<void(std::int64_t)> onJump,
                                   double rightPadding,
                                   QWidget* parent)
    : QWidget(parent)
    , m_pageCount(pageCount)
    , m_onJump(std::move(onJump))
    , m_input(new QLineEdit)
    , m_lock(new TapGuard(TapGuardRule::Throttle, tapThrottle, this))
{
    setObjectName(QStringLiteral("pagerJumpSection"));
    m_input->setObjectName(QStringLiteral("pagerJumpInput"));
    // QLineEdit emits returnPressed only for input its validator accepts. Zero digits are
    // accepted, so Enter on an empty field still reaches submitJump(), where pagerJumpIndex()
    // refuses it. Six digits limit a typed page to 999999.
    m_input->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), m_input));
    m_input->setMaxLength(6);
    m_input->setAlignment(Qt::AlignCenter);
    m_input->setFrame(false);
    m_input->setInputMethodHints(Qt::ImhDigitsOnly);
    m_input->setFont(pagerFont(15, QFont::Medium));
    m_input->setFixedSize(pxw(64), pxh(40));
    m_input->setStyleSheet(QStringLiteral("QLineEdit { background: white; border: %1px solid #E4E6ED; border-radius: "
                                          "%2px; color: #2D2D2F; }")
                               .arg(qRound(1.2 * pagerScale))
                               .arg(qRound(AppScale::r(12 * pagerScale))));
    connect(m_input, &QLineEdit::returnPressed, this, &PagerJumpSection::submitJump);

    auto* face = new QLabel(QStringLiteral("跳转"));
    face->setObjectName(QStringLiteral("pagerJumpButtonLabel"));
    face->setAlignment(Qt::AlignCenter);
    face->setFont(pagerFont(15, QFont::Bold));
    face->setFixedSize(pxw(64), pxh(40));
    face->setStyleSheet(QStringLiteral("QLabel { background: #080A14; color: white; border-radius: %1px; }")
                            .arg(qRound(AppScale::r(12 * pagerScale))));
    // The button's own throttle comes in addition to m_lock; the button alone could not hold back
    // an Enter press that follows a click.
    DebouncedInkWellOptions buttonOptions;
    buttonOptions.throttle = tapThrottle;
    buttonOptions.onTap = [this] { submitJump(); };
    buttonOptions.radius = AppScale::r(12 * pagerScale);
    m_button = new DebouncedInkWell(face, buttonOptions);
    m_button->setObjectName(QStringLiteral("pagerJumpButton"));

    // The layout belongs to this widget, so each addWidget() below also makes the added widget its
    // child, including those created without a parent.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(pxw(8), pxh(6), qRound(rightPadding * pagerScale), pxh(6));
    row->setSpacing(pxw(8));
    row->addWidget(pagerText(QStringLiteral("前往"), QFont::Medium));
    row->addWidget(m_input);
    row->addWidget(pagerText(QStringLiteral("页"), QFont::Medium));
    row->addWidget(m_button);
}

// Only the upper bound changes. The typed text is checked against it at the next submit, not now.
void PagerJumpSection::setPageCount(std::int64_t pageCount)
{
    m_pageCount = pageCount;
}

void PagerJumpSection::setOnJump(std::function<void(std::int64_t)> onJump)
{
    m_onJump = std::move(onJump);
}

// A click passes through the button's throttle and then through m_lock, so both must read the same
// clock to agree on when the interval is over.
void PagerJumpSection::setClock(const Clock* clock)
{
    m_lock->setClock(clock);
    m_button->setClock(clock);
}

// The steps are ordered so that a refused entry costs nothing: ask whether the lock is free, check
// the entry, and only then press the lock. Pressing first would make a user who mistyped wait
// before the corrected number is taken.
void PagerJumpSection::submitJump()
{
    if (!m_lock->admitsPress() || !m_onJump) {
        return;
    }
    const auto index = pagerJumpIndex(m_input->text(), m_pageCount);
    if (!index) {
        return;
    }
    // The lock starts only for an accepted entry; the typed number stays in the field.
    const auto onJump = m_onJump;
    // The action holds its own copies of the callback and the index, so it does not read this
    // widget's members while the owner's callback runs, even if that callback replaces m_onJump.
    m_lock->press([onJump, page = *index] { onJump(page); });
}

void PagerJumpSection::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.fillPath(pill, pillGrey);
}

// Creates the widgets once and leaves what they show to refresh(), so the first display and later
// model changes take the same path.
LitePager::LitePager(LitePagerOptions options, const PagerModel& model, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_model(model)
    , m_summary(pagerText(pagerSummary(model), QFont::Normal))
{
    setObjectName(QStringLiteral("litePager"));
    m_summary->setObjectName(QStringLiteral("pagerSummaryLabel"));

    auto* pill = new PagerPill;
    auto* pillRow = new QHBoxLayout(pill);
    pillRow->setContentsMargins(pxw(12), pxh(2), pxw(12), pxh(2));
    pillRow->setSpacing(0);
    m_previous = pagerWell(new PagerCell(PagerCell::Glyph::PreviousArrow));
    m_previous->setObjectName(QStringLiteral("pagerPreviousArrow"));
    pillRow->addWidget(m_previous);
    pillRow->addSpacing(pxw(8));
    // All seven chips are made up front and later only shown, hidden and relabelled. Replacing the
    // wells on each page change would also discard their running throttle.
    for (int slot = 0; slot < kMaxChips; ++slot) {
        m_chips[slot] = pagerWell(new PagerCell(PagerCell::Glyph::Text));
        m_chips[slot]->setObjectName(QStringLiteral("pagerChip%1").arg(slot));
        pillRow->addWidget(m_chips[slot]);
        // The gaps are separate spacer items between chips, with none after the last one, where
        // the wider gap before the arrow follows.
        if (slot + 1 < kMaxChips) {
            pillRow->addSpacing(pxw(4));
        }
    }
    pillRow->addSpacing(pxw(8));
    m_next = pagerWell(new PagerCell(PagerCell::Glyph::NextArrow));
    m_next->setObjectName(QStringLiteral("pagerNextArrow"));
    pillRow->addWidget(m_next);

    // The jump section keeps its own copy of onJump; the copy in m_options serves the chips.
    m_jump = new PagerJumpSection(model.pageCount, m_options.onJump, m_options.jumpSectionRightPadding);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // This stretch and the equal one at the end centre the row when it has spare width.
    row->addStretch(1);
    row->addWidget(m_summary);
    row->addSpacing(pxw(16));
    row->addWidget(pill);
    row->addSpacing(pxw(16));
    row->addWidget(m_jump);
    row->addStretch(1);
    // Must stay last. refresh() uses the summary, the jump section, both arrows and all chips, and
    // it calls show() on wells, which would open as separate windows if they had no parent yet.
    refresh();
}

void LitePager::setModel(const PagerModel& model)
{
    m_model = model;
    refresh();
}

std::vector<std::int64_t> LitePager::shownPages() const
{
    std::vector<std::int64_t> pages;
    for (int slot = 0; slot < kMaxChips; ++slot) {
        // isHidden() reports only an explicit hide, so the result is right even before the pager's
        // window is shown, when isVisible() would be false for all chips. Hidden slots must be
        // skipped because m_chipPages still holds their former page.
        if (!m_chips[slot]->isHidden()) {
            pages.push_back(m_chipPages[slot]);
        }
    }
    return pages;
}

// at() throws std::out_of_range for a slot outside 0 to 6. A slot inside the range has a cell even
// when its chip is hidden, and that cell keeps its former text.
PagerCell* LitePager::chip(int slot) const
{
    return static_cast<PagerCell*>(m_chips.at(slot)->child());
}

DebouncedInkWell* LitePager::chipWell(int slot) const
{
    return m_chips.at(slot);
}

void LitePager::setClock(const Clock* clock)
{
    m_previous->setClock(clock);
    m_next->setClock(clock);
    for (auto* well : m_chips) {
        well->setClock(clock);
    }
    m_jump->setClock(clock);
}

// Rebuilds the whole display from m_model and m_options without relying on what was shown before,
// so it can run again at no risk of leftovers in visible chips.
void LitePager::refresh()
{
    m_summary->setText(pagerSummary(m_model));
    m_jump->setPageCount(m_model.pageCount);

    // The model counts from 0, the chips from 1: pageIndex 4 highlights the chip labelled 5.
    const std::int64_t current = m_model.pageIndex + 1;
    const auto pages = pagerChipPages(current, m_model.pageCount);
    for (int slot = 0; slot < kMaxChips; ++slot) {
        DebouncedInkWell* well = m_chips[slot];
        if (slot >= static_cast<int>(pages.size())) {
            well->hide();
            // Dropping the action as well as hiding the well leaves no callback bound to a page of
            // the earlier model.
            well->setOnTap(nullptr);
            continue;
        }
        const std::int64_t page = pages[slot];
        m_chipPages[slot] = page;
        auto* cell = static_cast<PagerCell*>(well->child());
        cell->setText(QString::number(page));
        const bool isCurrent = page == current;
        PagerCell::Look look;
        if (isCurrent) {
            look = {.fill = darkCell, .border = darkCell, .foreground = Qt::white, .bold = true};
        } else {
            look = {.fill = Qt::white, .border = cellBorder, .foreground = chipText, .bold = false};
        }
        cell->setLook(look);
        // The chip of the current page gets no action, so tapping it does not ask the owner to
        // load the same page again.
        if (isCurrent || !m_options.onJump) {
            well->setOnTap(nullptr);
        } else {
            // Page and callback are captured by value, since the loop variable is gone when the
            // tap comes. The chip labelled 3 calls onJump(2).
            well->setOnTap([onJump = m_options.onJump, page] { onJump(page - 1); });
        }
        well->show();
    }

    // A disabled arrow stays visible with paler colours and an empty action, so the row does not
    // shift at the first or last page.
    const auto arrow = [](DebouncedInkWell* well, bool enabled, const TapAction& action) {
        auto* cell = static_cast<PagerCell*>(well->child());
        PagerCell::Look look;
        look.fill = Qt::white;
        look.border = enabled ? cellBorder : QColor(0xE4, 0xE6, 0xED, 0x80);
        look.foreground = enabled ? arrowIcon : arrowIconDisabled;
        cell->setLook(look);
        well->setOnTap(enabled ? action : TapAction());
    };
    // With no pages, pageIndex 0 gives current 1: 1 > 1 and 1 < 0 are both false, so both arrows
    // are disabled.
    arrow(m_previous, current > 1, m_options.onPrevious);
    arrow(m_next, current < m_model.pageCount, m_options.onNext);
}

// The pager is returned without a parent, so the caller has to place it in a layout or delete it.
LitePager* litePagerWidget(TapAction onNext,
                           TapAction onPrevious,
                           const PagerModel& model,
                           std::function<void(std::int64_t)> onJump,
                           double jumpSectionRightPadding)
{
    return new LitePager({.onNext = std::move(onNext),
                          .onPrevious = std::move(onPrevious),
                          .onJump = std::move(onJump),
                          .jumpSectionRightPadding = jumpSectionRightPadding},
                         model);
}

} // namespace qv

#include "lite_pager.moc"
