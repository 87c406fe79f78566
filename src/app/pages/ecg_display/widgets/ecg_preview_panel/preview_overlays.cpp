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

QLabel* makeWhiteText(QWidget* parent, const QString& name, const QFont& font)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

DeviceStatusOverlay::DeviceStatusOverlay(QWidget* parent)
    : QWidget(parent)
    , m_text(makeWhiteText(this, QStringLiteral("deviceStatusText"), AppTheme::font(44, QFont::Bold)))
{
    setObjectName(QStringLiteral("deviceStatusOverlay"));
}

void DeviceStatusOverlay::setMessage(const QString& message)
{
    m_text->setText(message);
}

QString DeviceStatusOverlay::message() const
{
    return m_text->text();
}

void DeviceStatusOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_text->setGeometry(rect().adjusted(40, 0, -40, 0));
}

void DeviceStatusOverlay::paintEvent(QPaintEvent* /*event*/)
{
    ++m_paints;
    QPainter painter(this);
    painter.fillRect(rect(), statusShade);
}

void DeviceStatusOverlay::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void DeviceStatusOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void DeviceStatusOverlay::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

PreviewLoadingOverlay::PreviewLoadingOverlay(QWidget* parent)
    : QWidget(parent)
    , m_text(makeWhiteText(this, QStringLiteral("ecg-preview-loading-text"), AppTheme::font(32, QFont::Bold)))
    , m_spinner(new BusySpinner(this))
{
    setObjectName(QStringLiteral("ecg-preview-loading-overlay"));
    m_spinner->setSpinning(true);
}

void PreviewLoadingOverlay::setMessage(const QString& message)
{
    m_text->setText(message);
    layoutText();
}

QString PreviewLoadingOverlay::message() const
{
    return m_text->text();
}

bool PreviewLoadingOverlay::isSpinning() const
{
    return m_spinner->isTurning();
}

QRectF PreviewLoadingOverlay::ringBox() const
{
    const double textHeight = m_text->height();
    const double columnHeight = ringSize + ringGap + textHeight;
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
    m_spinner->paint(painter, ringBox(), Qt::white, ringStroke);
}

void PreviewLoadingOverlay::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void PreviewLoadingOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void PreviewLoadingOverlay::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

} // namespace qv
