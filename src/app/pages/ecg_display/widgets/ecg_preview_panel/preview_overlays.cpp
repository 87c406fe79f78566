/*
 * Translucent covers with centred white text, laid over other content to show a state and take the
 * mouse input aimed at it. The shared base sets up the label and accepts presses, releases and
 * wheel turns; the two overlays add their shade and layout. The loading one also draws a turning
 * ring and keeps ring and text centred as one column, so a new message or size lays the text out
 * again.
 */
#include "preview_overlays.h"

#include "common/style/app_theme.h"
#include "common/widgets/busy_spinner.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace qv {

namespace {

constexpr double ringSize = 64;
constexpr double ringStroke = 5;
constexpr double ringGap = 28;
const QColor statusShade(128, 128, 128, 128);
const QColor loadingShade(0, 0, 0, 92);

} // namespace

PreviewShadeOverlay::PreviewShadeOverlay(QWidget* parent, const QString& textName, const QFont& textFont)
    : QWidget(parent)
    , m_text(new QLabel(this))
{
    m_text->setObjectName(textName);
    // The message is shown literally, even if it contains something that looks like markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    m_text->setFont(textFont);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    m_text->setPalette(palette);
    // Clicks on the text pass through the label to the overlay, which accepts them below.
    m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString PreviewShadeOverlay::message() const
{
    return m_text->text();
}

void PreviewShadeOverlay::mousePressEvent(QMouseEvent* event)
{
    // Qt passes an ignored mouse event on to the parent widget; accepting it ends its way here.
    event->accept();
}

void PreviewShadeOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void PreviewShadeOverlay::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

DeviceStatusOverlay::DeviceStatusOverlay(QWidget* parent)
    : PreviewShadeOverlay(parent, QStringLiteral("deviceStatusText"), AppTheme::font(44, QFont::Bold))
{
    setObjectName(QStringLiteral("deviceStatusOverlay"));
}

void DeviceStatusOverlay::setMessage(const QString& message)
{
    m_text->setText(message);
}

void DeviceStatusOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Keeps 40 px free on both sides; the label fills the full height and centres its text itself.
    m_text->setGeometry(rect().adjusted(40, 0, -40, 0));
}

void DeviceStatusOverlay::paintEvent(QPaintEvent* /*event*/)
{
    ++m_paints;
    QPainter painter(this);
    painter.fillRect(rect(), statusShade);
}

PreviewLoadingOverlay::PreviewLoadingOverlay(QWidget* parent)
    : PreviewShadeOverlay(parent, QStringLiteral("ecg-preview-loading-text"), AppTheme::font(32, QFont::Bold))
    , m_spinner(new BusySpinner(this))
{
    setObjectName(QStringLiteral("ecg-preview-loading-overlay"));
    m_spinner->setSpinning(true);
}

void PreviewLoadingOverlay::setMessage(const QString& message)
{
    m_text->setText(message);
    // A longer message may wrap onto more lines, which changes the height of the column and so
    // moves the ring as well.
    layoutText();
}

bool PreviewLoadingOverlay::isSpinning() const
{
    return m_spinner->isTurning();
}

QRectF PreviewLoadingOverlay::ringBox() const
{
    const double textHeight = m_text->height();
    const double columnHeight = ringSize + ringGap + textHeight;
    // With height 600 and a text 48 high the column is 64 + 28 + 48 = 140, so the ring starts at
    // 230 and ends at 294, the text runs from 322 to 370, and 230 remain below.
    const double top = (height() - columnHeight) / 2;
    return {(width() - ringSize) / 2, top, ringSize, ringSize};
}

void PreviewLoadingOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutText();
}

void PreviewLoadingOverlay::layoutText()
{
    const int textHeight = m_text->heightForWidth(width() - 80);
    // The text gets its size before ringBox() is called, because that reads the label's height;
    // the other way round the ring would be placed for the previous message. The 80 is the margin
    // of 40 on both sides.
    m_text->resize(width() - 80, qMax(textHeight, m_text->sizeHint().height()));
    const QRectF ring = ringBox();
    m_text->move(40, qRound(ring.bottom() + ringGap));
}

void PreviewLoadingOverlay::paintEvent(QPaintEvent* /*event*/)
{
    ++m_paints;
    QPainter painter(this);
    painter.fillRect(rect(), loadingShade);
    painter.setRenderHint(QPainter::Antialiasing);
    // The ring is drawn with the overlay's own painter after the shade, so it lies on top of it,
    // in the same box that layoutText used to place the text.
    m_spinner->paint(painter, ringBox(), Qt::white, ringStroke);
}

} // namespace qv
