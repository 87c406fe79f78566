/*
 * Shows the manual as a horizontal strip of page images with a toolbar, a contents list and zoom.
 * HelpPage builds a ManualReader when it becomes active and deletes it when it is hidden, while
 * the controller keeps the page index in between. A page request goes from the reader to the
 * controller and back to ManualPageView, whose setPosition reports the nearest page; that report
 * writes the index, and the index listener refreshes the reader. Images are decoded when painted
 * or prepared as neighbours and dropped again when far away. A zoomed page locks swiping through a
 * callback set by the reader.
 */
#include "manual_reader.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/app_button.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/elided_label.h"
#include "engine/app_host.h"
#include "global/global.h"
#include "help_controller.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QDir>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <QCoroSignal>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Holds the root set through setAssetsRoot; while it is empty, resolveAsset asks the host for its
// path instead.
QString& assetsRootSetting()
{
    static QString root;
    return root;
}

QString pageKey(const char* prefix, int pageNumber)
{
    return QString::fromLatin1(prefix) + QString::number(pageNumber);
}

} // namespace

ManualPageImage::ManualPageImage(QString assetPath, QString manualTitle, int pageNumber, QWidget* parent)
    : QWidget(parent)
    , m_assetPath(std::move(assetPath))
    , m_title(std::move(manualTitle))
    , m_pageNumber(pageNumber)
{
    setObjectName(pageKey("manual-page-interactive-", pageNumber));
    setAccessibleName(m_title + QStringLiteral("第") + QString::number(pageNumber) + QStringLiteral("页"));
    // A widget has one object name, so this zero-size child carries the second one without drawing
    // anything or taking the mouse.
    auto* imageKey = new QWidget(this);
    imageKey->setObjectName(pageKey("manual-page-image-", pageNumber));
    imageKey->setAttribute(Qt::WA_TransparentForMouseEvents);
    imageKey->resize(0, 0);
}

int ManualPageImage::decodeWidth(double availableWidth, double devicePixelRatio)
{
    // Works in device pixels, so a width of 800 at a ratio of 1.5 asks for 1200 before the limits
    // apply.
    const double pixels = std::round(availableWidth * devicePixelRatio);
    return static_cast<int>(std::clamp(pixels, kMinDecodeWidth, kMaxDecodeWidth));
}

void ManualPageImage::setAssetsRoot(const QString& root)
{
    assetsRootSetting() = root;
}

QString ManualPageImage::resolveAsset(const QString& assetPath)
{
    QString root = assetsRootSetting();
    if (root.isEmpty() && Global::host() != nullptr) {
        root = QString::fromStdString(Global::host()->assetsPath());
    }
    static const QString prefix = QStringLiteral("assets/");
    // The root stands for the assets folder itself, so the prefix is cut: with the root /data,
    // assets/manuals/x.webp becomes /data/manuals/x.webp. Without a root the path stays as it was
    // given.
    const QString relative = assetPath.startsWith(prefix) ? assetPath.mid(prefix.size()) : assetPath;
    return root.isEmpty() ? assetPath : QDir(root).filePath(relative);
}

void ManualPageImage::setLoadAllowed(bool allowed)
{
    // Barring a page stops later decoding but keeps an image it already has. Allowing it asks for
    // a repaint, because paintEvent is what calls ensureLoaded.
    m_loadAllowed = allowed;
    if (allowed) {
        update();
    }
}

void ManualPageImage::ensureLoaded()
{
    // Decoding runs synchronously in the caller, so this guard keeps repeated paints cheap. A
    // failed page keeps its flag, even through release(), and is not read again at the next paint.
    if (!m_image.isNull() || m_failed || !m_loadAllowed) {
        return;
    }
    QImageReader reader(resolveAsset(m_assetPath));
    // The size is asked for before decoding so that the reader can scale while it reads. A 1000 by
    // 1414 page at width 1200 gets the height 1414 * 1200 / 1000 = 1696; multiplying first keeps
    // the integer division from losing the ratio.
    const QSize natural = reader.size();
    const int width = decodeWidth(std::max(1, this->width()), devicePixelRatioF());
    if (natural.isValid() && natural.width() > 0) {
        reader.setScaledSize(QSize(width, std::max(1, natural.height() * width / natural.width())));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        m_failed = true; // the other pages and the navigation keep working
    } else {
        m_image = std::move(image);
    }
    update();
}

void ManualPageImage::release()
{
    if (m_image.isNull()) {
        return;
    }
    // Zoom and the failure flag are left alone; a later paint or prepareNeighbours decodes the
    // file again.
    m_image = QImage();
    update();
}

void ManualPageImage::setCurrent(bool current)
{
    if (m_current == current) {
        return;
    }
    m_current = current;
    if (!current) {
        resetZoom();
    }
}

void ManualPageImage::resetZoom()
{
    // The scale has to be back at 1 before updateZoomed runs, since the zoomed flag is worked out
    // from it.
    m_scale = 1;
    m_pan = {};
    updateZoomed(); // tells the reader, which unlocks swiping
    update();
}

void ManualPageImage::setZoomChanged(std::function<void(bool)> callback)
{
    m_zoomChanged = std::move(callback);
}

void ManualPageImage::zoomBy(double factor, QPointF anchor)
{
    if (!m_current) {
        return; // only the current page scales
    }
    const double next = std::clamp(m_scale * factor, 1.0, kMaxScale);
    // The step really taken after clamping, not the requested factor: at the largest scale it is
    // 1, so the pan stays still when the wheel is turned further.
    const double applied = next / m_scale;
    const QPointF centre = QRectF(rect()).center();
    // Keeps the point under the anchor in place. With the centre at 400, an anchor at 600, no pan
    // and a step of 2, the new pan is (0 - 200) * 2 + 200 = -200; the point at 600 is then painted
    // at 400 - 200 + 2 * 200 = 600.
    m_pan = (m_pan - (anchor - centre)) * applied + (anchor - centre);
    m_scale = next;
    if (m_scale <= 1.0) {
        m_pan = {};
    }
    updateZoomed();
    update();
}

void ManualPageImage::updateZoomed()
{
    // The small tolerance lets a scale such as 1.005 count as fitted, so swiping stays unlocked.
    // The callback runs just when the flag flips, not at each wheel step.
    const bool zoomed = m_scale > 1.01;
    if (zoomed == m_zoomed) {
        return;
    }
    m_zoomed = zoomed;
    update();
    if (m_zoomChanged) {
        m_zoomChanged(zoomed);
    }
}

void ManualPageImage::wheelEvent(QWheelEvent* event)
{
    if (!m_current) {
        event->ignore();
        return;
    }
    // A usual wheel notch of 120 scales by about 1.2 and -120 by about 0.83. As a power, equal
    // turns in opposite directions cancel out unless a scale limit cuts one short.
    zoomBy(std::pow(1.0015, event->angleDelta().y()), event->position());
    event->accept();
}

void ManualPageImage::mousePressEvent(QMouseEvent* event)
{
    // An ignored press climbs through the white item widget to ManualPageView, which starts its
    // own drag. An accepted one keeps the following moves here for panning.
    if (!m_zoomed) {
        event->ignore(); // the page view swipes
        return;
    }
    m_dragging = true;
    m_dragFrom = event->position();
}

void ManualPageImage::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging) {
        event->ignore();
        return;
    }
    m_pan += event->position() - m_dragFrom;
    // Moving the reference point along makes each event add just its own step to the pan, so the
    // clamping below can cut the pan without the drag start needing a correction.
    m_dragFrom = event->position();
    // Panning keeps a margin of 80 of the page in view.
    const double limitX = width() * (m_scale - 1) / 2 + 80;
    // At a height of 800 and scale 2 the enlarged area overhangs by 400 on either side, so the pan
    // may reach 480 in both directions. The limit is derived from the current scale and shrinks as
    // the page is zoomed out.
    const double limitY = height() * (m_scale - 1) / 2 + 80;
    m_pan.setX(std::clamp(m_pan.x(), -limitX, limitX));
    m_pan.setY(std::clamp(m_pan.y(), -limitY, limitY));
    update();
}

void ManualPageImage::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging) {
        event->ignore();
        return;
    }
    m_dragging = false;
}

void ManualPageImage::paintEvent(QPaintEvent*)
{
    // Painting is what triggers decoding, so a page that is hidden or outside the view costs
    // nothing. Afterwards the page is failed, still waiting or ready, and the three cases are
    // drawn in that order.
    ensureLoaded();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor error = AppTheme::current().colors.error;
    if (m_failed) {
        const QPointF c = QRectF(rect()).center();
        painter.setPen(QPen(error, 3));
        painter.setBrush(Qt::NoBrush);
        const QRectF icon(c.x() - 24, c.y() - 44, 48, 48);
        painter.drawRoundedRect(icon.adjusted(4, 6, -4, -6), 4, 4);
        painter.drawLine(icon.topLeft() + QPointF(8, 38), icon.topLeft() + QPointF(40, 10));
        painter.setFont(AppTheme::font(16));
        painter.setPen(QColor(0x6B, 0x72, 0x80));
        painter.drawText(QRectF(0, c.y() + 12, width(), 30),
                         Qt::AlignCenter,
                         QStringLiteral("说明书第") + QString::number(m_pageNumber) + QStringLiteral("页加载失败"));
        return;
    }
    if (m_image.isNull()) {
        const QPointF c = QRectF(rect()).center();
        painter.setPen(QPen(AppTheme::current().colors.primary, 3, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, so this starts at the top and runs 270 degrees
        // clockwise. It stands in while the page may not be loaded yet.
        painter.drawArc(QRectF(c.x() - 16, c.y() - 16, 32, 32), 90 * 16, -270 * 16);
        return;
    }
    // Fits the whole page and centres it: a 1200 by 1600 image in an 800 by 600 widget becomes 450
    // by 600 and starts at x = 175.
    const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    // The last translation applies to the page first: the centre moves to the origin, the page is
    // scaled there, then it goes back to the centre plus the pan. The pan is therefore in unscaled
    // widget units, which the anchor calculation in zoomBy relies on.
    painter.translate(QRectF(rect()).center() + m_pan);
    painter.scale(m_scale, m_scale);
    painter.translate(-QRectF(rect()).center());
    painter.drawImage(target, m_image);
}

// The position is a page index with a fraction, so 2.25 means a quarter of the way from page 2 to
// page 3; m_current is the nearest whole page. Widgets for the whole manual are made here, but no
// image is decoded yet.
ManualPageView::ManualPageView(const ManualDefinition& definition, int initialPage, QWidget* parent)
    : QWidget(parent)
    , m_position(initialPage)
    , m_current(initialPage)
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("manual-page-view"));
    m_animation->setDuration(kAnimationMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // Animation steps take the same route as drags, so page changes are reported alike for both.
    connect(
        m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setPosition(v.toDouble()); });
    for (int i = 0; i < definition.pageCount; ++i) {
        auto* item = new QWidget(this);
        item->setObjectName(pageKey("manual-page-", i + 1));
        item->setAttribute(Qt::WA_StyledBackground);
        item->setStyleSheet(QStringLiteral("background: white; border-radius: 12px;"));
        auto* layout = new QVBoxLayout(item);
        layout->setContentsMargins(8, 8, 8, 8);
        auto* image = new ManualPageImage(definition.assetForPageIndex(i), definition.title, i + 1, item);
        image->setCurrent(i == initialPage);
        layout->addWidget(image);
        m_items.push_back(item);
        m_images.push_back(image);
    }
    // The nearest page already equals m_current here, so this lays out the items without emitting
    // a change.
    setPosition(initialPage);
}

ManualPageImage* ManualPageView::image(int pageIndex) const
{
    return pageIndex >= 0 && pageIndex < static_cast<int>(m_images.size()) ? m_images[pageIndex] : nullptr;
}

void ManualPageView::setPosition(double position)
{
    m_position = position;
    // The switch comes halfway: 2.4 still counts as page 2 and 2.6 as page 3. A long animation can
    // therefore report pages it passes on the way.
    const int nearest = static_cast<int>(std::lround(position));
    if (nearest != m_current && nearest >= 0 && nearest < static_cast<int>(m_items.size())) {
        // Leaving a page resets its zoom, which can call back into the reader. m_current must
        // change before releaseFarPages, which measures distance from it, and before the signal,
        // whose receivers should find the new page in place.
        m_images[m_current]->setCurrent(false);
        m_current = nearest;
        m_images[m_current]->setCurrent(true);
        releaseFarPages();
        emit currentPageChanged(nearest);
    }
    layoutItems();
}

void ManualPageView::releaseFarPages()
{
    for (int i = 0; i < static_cast<int>(m_images.size()); ++i) {
        // Bounds the memory held by decoded pages, however far the user reads.
        if (std::abs(i - m_current) > kDecodedRadius) {
            m_images[i]->release();
        }
    }
}

void ManualPageView::prepareNeighbours()
{
    // At rest the neighbours lie just outside the view and get no paint event, so they are decoded
    // here by a direct call. At the first or last page the missing neighbour is skipped.
    for (int i = m_current - 1; i <= m_current + 1; ++i) {
        if (i != m_current && i >= 0 && i < static_cast<int>(m_images.size())) {
            m_images[i]->ensureLoaded();
        }
    }
}

void ManualPageView::layoutItems()
{
    const int w = width();
    for (int i = 0; i < static_cast<int>(m_items.size()); ++i) {
        // With a width of 800 and a position of 2.25, page 2 starts at -200 and page 3 at 600. The
        // item is then inset by 8 on every side, giving x = -192 and 608.
        const double offset = (i - m_position) * w;
        // Only the pages near the shown one are laid out, so the others are never decoded.
        const bool near = std::abs(i - m_position) < 1.5;
        m_items[i]->setVisible(near);
        if (near) {
            m_items[i]->setGeometry(
                static_cast<int>(std::round(offset)) + 8, 8, std::max(0, w - 16), std::max(0, height() - 16));
        }
    }
}

QCoro::Task<> ManualPageView::animateToPage(int pageIndex)
{
    // The view can be deleted while the coroutine is suspended, so members may be used after the
    // wait just when this pointer still holds.
    const QPointer<ManualPageView> self(this);
    const int from = m_current;
    for (int i = 0; i < static_cast<int>(m_images.size()); ++i) {
        // A jump from page 2 to page 20 allows loading for 1 to 3 and 19 to 21. Pages passed in
        // between show the waiting arc unless already decoded, since decoding each one would stall
        // the animation.
        m_images[i]->setLoadAllowed(std::abs(i - from) <= 1 || std::abs(i - pageIndex) <= 1);
    }
    m_animation->stop();
    // Starting from the fractional position, not from m_current, lets the movement go on from
    // where a drag or an earlier animation left the strip.
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(static_cast<double>(pageIndex));
    m_animation->start();
    co_await qCoro(m_animation, &QVariantAnimation::finished);
    if (self) {
        setPosition(pageIndex);
        // Loading must be allowed again before prepareNeighbours, because ensureLoaded returns at
        // once on a barred page.
        for (ManualPageImage* image : m_images) {
            image->setLoadAllowed(true);
        }
        prepareNeighbours(); // the next swipe finds its page ready
    }
}

void ManualPageView::setSwipeLocked(bool locked)
{
    m_swipeLocked = locked;
}

void ManualPageView::resetZoom()
{
    for (ManualPageImage* image : m_images) {
        if (image->isZoomed()) {
            image->resetZoom();
        }
    }
}

void ManualPageView::resizeEvent(QResizeEvent*)
{
    layoutItems();
}

void ManualPageView::mousePressEvent(QMouseEvent* event)
{
    if (m_swipeLocked) {
        return;
    }
    m_dragging = true;
    m_dragStartX = event->position().x();
    m_dragStartPosition = m_position;
    // A running animation would keep setting the position and pull against the drag.
    m_animation->stop();
}

void ManualPageView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging || width() <= 0) {
        return;
    }
    // Measured in page widths: dragging 200 to the left in a width of 800 gives 0.25, towards
    // later pages. The width check above also prevents a division by zero.
    const double moved = (m_dragStartX - event->position().x()) / width();
    setPosition(std::clamp(m_dragStartPosition + moved, 0.0, static_cast<double>(m_items.size() - 1)));
}

void ManualPageView::mouseReleaseEvent(QMouseEvent*)
{
    if (!m_dragging) {
        return;
    }
    m_dragging = false;
    const double moved = m_position - m_dragStartPosition;
    // The target is counted from where the drag began, so one swipe turns at most one page. From
    // page 5, releasing at 5.2 goes to 6, while 4.9 falls short of the 0.15 threshold and slides
    // back to 5.
    int target = static_cast<int>(std::lround(m_dragStartPosition));
    if (moved > 0.15) {
        target += 1;
    } else if (moved < -0.15) {
        target -= 1;
    }
    target = std::clamp(target, 0, static_cast<int>(m_items.size()) - 1);
    detach(animateToPage(target));
}

ManualContentsList::ManualContentsList(const ManualDefinition& definition,
                                       int currentPageIndex,
                                       std::function<void(int)> onChapterChosen,
                                       QWidget* parent)
    : QWidget(parent)
    , m_definition(definition)
{
    setObjectName(QStringLiteral("manual-contents-list"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (const ManualChapter& chapter : definition.chapters) {
        auto* face = new QWidget;
        auto* row = new QHBoxLayout(face);
        row->setContentsMargins(12, 6, 12, 6);
        auto* title = new ElidedLabel(chapter.title, face);
        title->setObjectName(QStringLiteral("chapterTitle"));
        auto* page = new QLabel(QString::number(chapter.startPage), face);
        page->setTextFormat(Qt::PlainText);
        row->addWidget(title, 1);
        row->addWidget(page);
        DebouncedInkWellOptions options;
        options.throttle = std::chrono::milliseconds(200);
        // Chapter pages count from 1 and page indexes from 0, so a chapter on page 26 opens index
        // 25.
        const int start = chapter.startPage - 1;
        options.onTap = [onChapterChosen, start] { onChapterChosen(start); };
        auto* well = new DebouncedInkWell(face, options, this);
        well->setObjectName(QStringLiteral("manual-chapter-") + QString::number(chapter.startPage));
        well->setAttribute(Qt::WA_StyledBackground);
        layout->addWidget(well);
        // Rows are kept in chapter order, which lets setCurrentPage use the result of
        // activeChapterIndex as a row number.
        m_rows.push_back(well);
    }
    layout->addStretch(1);
    m_current = -1;
    setCurrentPage(currentPageIndex);
}

void ManualContentsList::setCurrentPage(int pageIndex)
{
    const int active = m_definition.activeChapterIndex(pageIndex);
    const QColor primary = AppTheme::current().colors.primary;
    for (int i = 0; i < static_cast<int>(m_rows.size()); ++i) {
        const bool highlighted = i == active;
        QWidget* row = m_rows[i];
        row->setProperty("active", highlighted);
        row->setStyleSheet(highlighted ? QStringLiteral("background: rgba(0, 123, 199, 24); border-radius: 8px;")
                                       : QStringLiteral("background: transparent;"));
        // The lookup depends on the name the constructor gives the title, so the two strings must
        // change together.
        auto* title = row->findChild<ElidedLabel*>(QStringLiteral("chapterTitle"));
        title->setFont(AppTheme::font(16, highlighted ? QFont::DemiBold : QFont::Normal));
        title->setColor(highlighted ? std::optional<QColor>(primary) : std::nullopt);
    }
    m_current = pageIndex;
}

void ManualContentsList::follow(const Observable<int>& currentPageIndex)
{
    // Used for the list in the sheet; the one in the side panel is updated by
    // ManualReader::refresh instead.
    m_followed = currentPageIndex.listen([this](const int& page) { setCurrentPage(page); });
}

namespace {

AppButton* toolbarButton(const char* key, AppButtonVariant variant, QWidget* parent)
{
    AppButtonOptions options;
    options.variant = variant;
    options.lockDuration = std::chrono::milliseconds(200);
    auto* button = new AppButton(options, parent);
    button->setObjectName(QString::fromLatin1(key));
    return button;
}

} // namespace

// The list and the view start from the controller's index, so a reader built after the page was
// hidden opens where the last one stopped. Child widgets made without a parent get one when the
// layouts take them in.
ManualReader::ManualReader(HelpController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_title(
          new ElidedLabel(controller.definition().title, AppTheme::font(20, QFont::DemiBold), QColor(0x1F, 0x29, 0x37)))
    , m_indicator(new QLabel)
    , m_contentsButton(toolbarButton("manual-contents-button", AppButtonVariant::Outlined, nullptr))
    , m_fitButton(toolbarButton("manual-reset-zoom-button", AppButtonVariant::Text, nullptr))
    , m_previousButton(toolbarButton("manual-previous-button", AppButtonVariant::Text, nullptr))
    , m_nextButton(toolbarButton("manual-next-button", AppButtonVariant::Text, nullptr))
    , m_contentsPanel(new QWidget)
    , m_contentsList(new ManualContentsList(
          controller.definition(), controller.state().currentPageIndex.get(), [this](int page) { goToPage(page); }))
    , m_pageView(new ManualPageView(controller.definition(), controller.state().currentPageIndex.get()))
{
    setObjectName(QStringLiteral("manual-reader"));
    setFocusPolicy(Qt::StrongFocus);
    m_title->setObjectName(QStringLiteral("manual-title"));
    m_indicator->setObjectName(QStringLiteral("manual-page-indicator"));
    m_indicator->setTextFormat(Qt::PlainText);
    m_indicator->setFont(AppTheme::font(16));

    auto* toolbar = new QWidget;
    toolbar->setObjectName(QStringLiteral("manual-toolbar"));
    toolbar->setMinimumHeight(static_cast<int>(std::max(AppScale::h(68), 48.0)));
    toolbar->setAttribute(Qt::WA_StyledBackground);
    toolbar->setStyleSheet(QStringLiteral("#manual-toolbar { background: white; border-radius: 12px; }"));
    auto* bar = new QHBoxLayout(toolbar);
    bar->setContentsMargins(16, 6, 16, 6);
    bar->addWidget(m_title, 1);
    bar->addWidget(m_indicator);
    for (AppButton* button : {m_contentsButton, m_fitButton, m_previousButton, m_nextButton}) {
        bar->addWidget(button);
    }
    // A wide reader shows or hides the side panel through the shared state; a narrow one has no
    // room for it and opens the sheet over the window.
    m_contentsButton->setOnPressed([this] {
        if (isWide()) {
            m_controller.toggleContents();
        } else {
            openContentsSheet();
        }
    });
    m_fitButton->setOnPressed([this] {
        m_pageView->resetZoom();
        m_zoomed = false;
        m_pageView->setSwipeLocked(false);
    });
    m_previousButton->setOnPressed([this] { goToPage(m_controller.state().currentPageIndex.get() - 1); });
    m_nextButton->setOnPressed([this] { goToPage(m_controller.state().currentPageIndex.get() + 1); });

    m_contentsPanel->setObjectName(QStringLiteral("manual-contents-panel"));
    m_contentsPanel->setFixedWidth(static_cast<int>(std::max(AppScale::w(260), 200.0)));
    m_contentsPanel->setAttribute(Qt::WA_StyledBackground);
    m_contentsPanel->setStyleSheet(
        QStringLiteral("#manual-contents-panel { background: white; border-radius: 12px; }"));
    auto* panel = new QVBoxLayout(m_contentsPanel);
    auto* heading = new QLabel(QStringLiteral("目录"));
    heading->setFont(AppTheme::font(18, QFont::Bold));
    panel->addWidget(heading);
    panel->addWidget(m_contentsList, 1);

    auto* body = new QHBoxLayout;
    body->setSpacing(12);
    body->addWidget(m_contentsPanel);
    body->addWidget(m_pageView, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(12);
    layout->addWidget(toolbar);
    layout->addLayout(body, 1);

    // The page just left has already reset its zoom, so the lock is lifted for the new one.
    // Passing the page to the controller changes the index and so brings about the refresh.
    connect(m_pageView, &ManualPageView::currentPageChanged, this, [this](int page) {
        m_zoomed = false;
        m_pageView->setSwipeLocked(false);
        m_controller.onPageChanged(page);
    });
    for (int i = 0; i < m_controller.definition().pageCount; ++i) {
        // The view made one image per page of the same definition, so the lookup finds one for
        // each index in this loop.
        m_pageView->image(i)->setZoomChanged([this](bool zoomed) {
            m_zoomed = zoomed;
            m_pageView->setSwipeLocked(zoomed); // no swiping while a page is zoomed
        });
    }
    // From here on the controller's goToPage can animate this view instead of just setting the
    // index.
    m_controller.attachPageView(m_pageView);
    HelpState& state = m_controller.state();
    m_subscriptions.push_back(state.currentPageIndex.listen([this](const int&) { refresh(); }));
    m_subscriptions.push_back(state.contentsVisible.listen([this](const bool&) { refresh(); }));
    refresh();
}

ManualReader::~ManualReader()
{
    // The view is a child and is deleted after this body, in the QWidget destructor, so the
    // pointer still matches the one that was attached.
    m_controller.detachPageView(m_pageView);
}

void ManualReader::goToPage(int pageIndex)
{
    // Buttons, keys and chapters come through here. The zoom is reset before the controller is
    // asked, so Home on the first page still fits the page although the controller then has
    // nothing to move.
    m_zoomed = false;
    m_pageView->resetZoom();
    m_pageView->setSwipeLocked(false);
    detach(m_controller.goToPage(pageIndex));
}

void ManualReader::refresh()
{
    const int current = m_controller.state().currentPageIndex.get();
    const int count = m_controller.definition().pageCount;
    m_indicator->setText(QString::number(current + 1) + QStringLiteral(" / ") + QString::number(count));
    // Labels and panel depend on the available width as well as on the state, which is why
    // resizing and showing also call refresh.
    const bool labels = window() != nullptr && window()->width() >= kLabelWindowWidth;
    const bool panelShown = isWide() && m_controller.state().contentsVisible.get();
    m_contentsButton->setContent((panelShown ? QStringLiteral("⟨☰") : QStringLiteral("☰"))
                                 + (labels ? QStringLiteral(" 目录") : QString()));
    m_fitButton->setContent(QStringLiteral("⤢") + (labels ? QStringLiteral(" 适应窗口") : QString()));
    m_previousButton->setContent(QStringLiteral("‹") + (labels ? QStringLiteral(" 上一页") : QString()));
    m_nextButton->setContent((labels ? QStringLiteral("下一页 ") : QString()) + QStringLiteral("›"));
    m_previousButton->setEnabled(current > 0);
    // With 22 pages the button goes off at index 21, where the indicator reads 22 / 22.
    m_nextButton->setEnabled(current < count - 1);
    m_contentsPanel->setVisible(panelShown);
    m_contentsList->setCurrentPage(current);
}

void ManualReader::keyPressEvent(QKeyEvent* event)
{
    if (m_contentsSheet) {
        event->accept(); // the open sheet owns the keys; the pages beneath stay put
        return;
    }
    const int current = m_controller.state().currentPageIndex.get();
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_PageUp:
        // No bounds check is needed here, as the controller clamps: Left on the first page asks
        // for -1, gets 0 and stays.
        goToPage(current - 1);
        break;
    case Qt::Key_Right:
    case Qt::Key_PageDown:
        goToPage(current + 1);
        break;
    case Qt::Key_Home:
        goToPage(0);
        break;
    case Qt::Key_End:
        goToPage(m_controller.definition().pageCount - 1);
        break;
    default:
        // The base class ignores the key, so a parent widget can still handle it.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ManualReader::resizeEvent(QResizeEvent*)
{
    refresh();
}

void ManualReader::showEvent(QShowEvent*)
{
    // Without the focus the reader would not receive the page keys.
    setFocus(Qt::OtherFocusReason);
    refresh();
}

void ManualReader::openContentsSheet()
{
    if (m_contentsSheet) {
        return;
    }
    // The window is the parent, so the sheet covers the whole window and can outlive this reader;
    // the callbacks below therefore check a guarded pointer to each.
    auto* scrim = new ContentsSheetScrim(window());
    m_contentsSheet = scrim;
    const QPointer<ContentsSheetScrim> closable(scrim);
    const QPointer<ManualReader> self(this);
    auto* list = new ManualContentsList(
        m_controller.definition(), m_controller.state().currentPageIndex.get(), [closable, self](int page) {
            if (closable) {
                // Closing deletes the sheet later, from the event loop, so the list and this
                // callback still exist while the tap is being handled.
                closable->close(); // the sheet closes first
            }
            if (self) {
                self->goToPage(page);
            }
        });
    scrim->sheetLayout()->addWidget(list, 1);
    list->follow(m_controller.state().currentPageIndex); // ends with the sheet
    // Gives the keys back to the reader however the sheet was closed. With the reader as context,
    // the connection ends if the reader goes first.
    connect(scrim, &QObject::destroyed, this, [self] {
        if (self) {
            self->setFocus(Qt::OtherFocusReason);
        }
    });
    scrim->show();
    scrim->raise();
    scrim->setFocus(Qt::OtherFocusReason);
}

ContentsSheetScrim::ContentsSheetScrim(QWidget* host)
    : QWidget(host)
    , m_sheet(new QWidget(this))
{
    setObjectName(QStringLiteral("manual-contents-sheet-scrim"));
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setStyleSheet(QStringLiteral("#manual-contents-sheet-scrim { background: rgba(0, 0, 0, 80); }"));
    m_sheet->setObjectName(QStringLiteral("manual-contents-sheet"));
    m_sheet->setAttribute(Qt::WA_StyledBackground);
    m_sheet->setStyleSheet(QStringLiteral("#manual-contents-sheet { background: white; border-top-left-radius: 16px;"
                                          " border-top-right-radius: 16px; }"));
    m_layout = new QVBoxLayout(m_sheet);
    auto* heading = new QLabel(QStringLiteral("目录"));
    heading->setFont(AppTheme::font(18, QFont::Bold));
    m_layout->addWidget(heading);
    // A child is not told when its parent is resized, so the scrim watches the host's events. Qt
    // drops the filter by itself when the scrim is destroyed.
    host->installEventFilter(this);
    fitToHost();
}

void ContentsSheetScrim::fitToHost()
{
    const QWidget* host = parentWidget();
    setGeometry(host->rect());
    // A host 768 high gives 552.96, cut to 552, so the sheet starts at y = 216 and ends at the
    // bottom edge.
    const int height = static_cast<int>(host->height() * 0.72);
    m_sheet->setGeometry(0, host->height() - height, host->width(), height);
}

bool ContentsSheetScrim::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        fitToHost();
    }
    // The resize is observed but not consumed, so the host still handles it.
    return QWidget::eventFilter(watched, event);
}

void ContentsSheetScrim::mousePressEvent(QMouseEvent* event)
{
    // Presses on the sheet's own gaps land here too: only the dimmed area outside closes it.
    if (!m_sheet->geometry().contains(event->position().toPoint())) {
        close();
    }
    event->accept();
}

void ContentsSheetScrim::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
    }
    // Other keys are swallowed too, so they do not travel up to the window beneath.
    event->accept();
}

HelpPage::HelpPage(const Observable<bool>& active, QWidget* parent)
    : QWidget(parent)
    , m_hidden(new QWidget(this))
{
    // The page registers its controller when it is first built; it goes with the page.
    if (!registry().isRegistered<HelpController>()) {
        registry().put(std::make_shared<HelpController>());
    }
    // Sharing ownership keeps the controller alive for the reader's reference even if the registry
    // entry is removed earlier.
    m_controller = registry().findShared<HelpController>();
    m_hidden->setObjectName(QStringLiteral("help-page-hidden"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_hidden);
    m_activeSub = active.listen([this](const bool& isActive) { sync(isActive); });
    // Covers a page that is already active when it is built.
    sync(active.get());
}

HelpPage::~HelpPage()
{
    // The reader holds a reference to the controller and detaches from it in its destructor. Left
    // to the QWidget destructor, it would be deleted after the m_controller member had been
    // released.
    delete m_reader;
    m_reader = nullptr;
    // Removes the entry just when it is still this page's controller, so one registered in its
    // place stays.
    if (registry().tryFind<HelpController>() == m_controller.get()) {
        registry().remove<HelpController>();
    }
}

void HelpPage::sync(bool active)
{
    // The reader's existence is the active state itself, so a repeated value neither rebuilds nor
    // deletes it.
    if (active == (m_reader != nullptr)) {
        return;
    }
    if (!active) {
        // Deleting the reader frees the decoded pages and closes its view, while the page index
        // and the panel setting stay in the controller for the next time.
        delete m_reader;
        m_reader = nullptr;
        m_hidden->show();
        setObjectName(QString());
        return;
    }
    m_hidden->hide();
    m_reader = new ManualReader(*m_controller, this);
    m_reader->setObjectName(QStringLiteral("help-page"));
    layout()->addWidget(m_reader);
    m_reader->setFocus(Qt::OtherFocusReason);
}

} // namespace qv
