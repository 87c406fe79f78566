/*
 * Paints one device as a card and turns a click on an online card into its tap action. lookOf()
 * copies everything the card draws into a Look, and setDevice() compares it with the last one and
 * marks the cached picture stale only on a difference. paintEvent() rebuilds that picture through
 * renderStatic() when it is stale or has the wrong size and otherwise just copies it, which keeps
 * repaints under the scrolling title cheap. Anything new that is drawn must therefore join Look
 * and its comparison, or the card keeps showing the old picture.
 */
#include "device_card.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/tap_guard.h"
#include "common/widgets/sd_card_status_icon.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace qv::upload {

namespace {

const QColor kOfflineTitleBar{0xB4, 0xB9, 0xC4};
const QColor kOnlineLabel{0x8A, 0x90, 0x9C};
const QColor kOnlineValue{0x25, 0x2B, 0x38};
const QColor kOfflineLabel{0xBE, 0xC2, 0xCA};
const QColor kOfflineValue{0xA4, 0xA9, 0xB3};
const QColor kOfflineStorage{0xC8, 0xCC, 0xD4};
const QColor kDisabledStorage{0x9E, 0xA3, 0xAD};
const QColor kStorageGreen{0x2E, 0xB8, 0x5C};
const QColor kStorageAmber{0xF2, 0xB1, 0x1B};
const QColor kStorageOrange{0xF5, 0x7C, 0x1F};
const QColor kStorageRed{0xE5, 0x39, 0x35};
const QColor kCardBorder{0xE4, 0xE7, 0xF0};

double cardRadius()
{
    return AppScale::r(16);
}

// The trimmed text must be a whole number: " 45 " gives "45岁", while an empty text or "45.5" gives
// the unknown text.
QString ageText(const PatientModel& patient)
{
    bool ok = false;
    const int age = patient.age.trimmed().toInt(&ok);
    return ok ? QString::number(age) + QStringLiteral("岁") : QStringLiteral("未知年龄");
}

// The status mark's icon, drawn in a square.
void drawHourglass(QPainter& painter, const QRectF& box, const QColor& color)
{
    // All points are fractions of the box, so the shape scales with it; the waist is 16% of the
    // width, 8% on each side of the centre. The pen is 12% of the width but not below 1.2, a floor
    // that applies to boxes less than 10 wide.
    QPainterPath path;
    const double l = box.left();
    const double r = box.right();
    const double t = box.top();
    const double b = box.bottom();
    const double cx = box.center().x();
    const double cy = box.center().y();
    path.moveTo(l, t);
    path.lineTo(r, t);
    path.lineTo(cx + box.width() * 0.08, cy);
    path.lineTo(r, b);
    path.lineTo(l, b);
    path.lineTo(cx - box.width() * 0.08, cy);
    path.closeSubpath();
    painter.setPen(QPen(color, std::max(1.2, box.width() * 0.12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    QPainterPath sand;
    sand.moveTo(l + box.width() * 0.25, b);
    sand.lineTo(cx, cy + box.height() * 0.2);
    sand.lineTo(r - box.width() * 0.25, b);
    sand.closeSubpath();
    painter.setBrush(color);
    painter.drawPath(sand);
}

void drawCheck(QPainter& painter, const QRectF& box, const QColor& color)
{
    // In a box of 10 by 10 the stroke runs from (0, 5) down to (3.8, 8.8) and up to (10, 1.2),
    // with a pen of 1.6.
    QPainterPath path;
    path.moveTo(box.left(), box.center().y());
    path.lineTo(box.left() + box.width() * 0.38, box.bottom() - box.height() * 0.12);
    path.lineTo(box.right(), box.top() + box.height() * 0.12);
    painter.setPen(QPen(color, std::max(1.5, box.width() * 0.16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

} // namespace

// Each patient field starts with its unknown text and is replaced only by a usable value, so the
// title keeps five parts. Device "D7" in bed "3" without a patient gives "D7_3床_未知病人_未知年龄_未知性别". A
// gender other than 1 or 2 stays unknown.
QString deviceCardTitle(const DeviceModel& device)
{
    const QString bed = device.bedNumber.value_or(QString()).trimmed() + QStringLiteral("床");
    QString name = QStringLiteral("未知病人");
    QString age = QStringLiteral("未知年龄");
    QString gender = QStringLiteral("未知性别");
    if (device.patient) {
        const PatientModel& patient = *device.patient;
        if (!patient.name.trimmed().isEmpty()) {
            name = patient.name.trimmed();
        }
        age = ageText(patient);
        if (patient.gender == 1) {
            gender = QStringLiteral("男");
        } else if (patient.gender == 2) {
            gender = QStringLiteral("女");
        }
    }
    return QStringList{device.deviceNumber, bed, name, age, gender}.join(QLatin1Char('_'));
}

StorageLine storageLine(const DeviceInfoMqtt& info, bool online)
{
    StorageLine line;
    // Only bit 0 is tested: a status of 3 counts as present, 2 as missing.
    line.missing = (info.sdCardStatus & 1) == 0;
    const std::int64_t total = info.sdTotalMB;
    // A total below 1 leaves both percentages empty and avoids a division by zero. The clamp keeps
    // them within 0 to 100 even if the reported remainder is negative or above the total. Both
    // divisions round down, so they need not add up to 100: 1 of 3 MB left gives 33 remaining and
    // 66 used.
    if (total >= 1) {
        const std::int64_t remaining = std::clamp<std::int64_t>(info.sdRemainMB, 0, total);
        line.remainingPercent = static_cast<int>(remaining * 100 / total);
        line.usedPercent = static_cast<int>((total - remaining) * 100 / total);
    }
    // The order sets the priority: offline grey wins over the error colour, which wins over the
    // usage level. The limits are inclusive, so 80% used is orange and 79% is amber. An offline
    // card without storage is thus grey but still reads "SD异常", as the text below ignores the
    // online state.
    if (!online) {
        line.color = kOfflineStorage;
    } else if (line.missing) {
        line.color = AppTheme::current().colors.error;
    } else if (line.usedPercent) {
        const int used = *line.usedPercent;
        line.color = used >= 90   ? kStorageRed
                     : used >= 80 ? kStorageOrange
                     : used >= 60 ? kStorageAmber
                                  : kStorageGreen;
    } else {
        line.color = kDisabledStorage;
    }
    if (line.missing) {
        line.text = QStringLiteral("SD异常");
    } else if (!line.remainingPercent) {
        line.text = QStringLiteral("--");
    } else {
        line.text = QString::number(*line.remainingPercent) + QStringLiteral("%");
    }
    return line;
}

bool DeviceCard::Look::operator==(const Look& other) const
{
    // usedPercent is left out because it reaches the picture only through the colour, which is
    // compared. A move from 61 to 62% used matters only if the remaining percent shown changes
    // too.
    const auto sameStorage = [](const std::optional<StorageLine>& a, const std::optional<StorageLine>& b) {
        if (a.has_value() != b.has_value()) {
            return false;
        }
        return !a
               || (a->missing == b->missing && a->remainingPercent == b->remainingPercent && a->text == b->text
                   && a->color == b->color);
    };
    return title == other.title && online == other.online && marked == other.marked && reading == other.reading
           && displayName == other.displayName && patientNumber == other.patientNumber
           && deviceNumber == other.deviceNumber && sameStorage(storage, other.storage);
}

DeviceCard::DeviceCard(DeviceRef device, bool isOnline, bool isReading, TapAction onTap, QWidget* parent)
    : QWidget(parent)
    , m_device(std::move(device))
    , m_online(isOnline)
    , m_reading(isReading)
    , m_onTap(std::move(onTap))
    , m_tapGuard(new TapGuard(TapGuardRule::Throttle, std::chrono::milliseconds(600), this))
{
    setObjectName(QStringLiteral("deviceCard_") + (m_device ? m_device->deviceNumber : QString()));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    AppMarqueeTextOptions options;
    options.leftInset = 8;
    options.rightInset = 12;
    m_title = new AppMarqueeText(options, this);
    m_title->setObjectName(QStringLiteral("deviceCardTitle"));
    m_title->setFont(AppTheme::font(AppScale::font(20, 11), QFont::Bold));
    m_title->setTextColor(Qt::white);
    // Without this the title would take the clicks on the title bar, and they are meant for the
    // card.
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Taking the first look here gives setDevice() something to compare with, so passing the same
    // unchanged state again causes no repaint.
    m_look = lookOf();
    m_title->setText(m_look.title);
    setCursor(m_online ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

DeviceCard::~DeviceCard() = default;

double DeviceCard::gridHeight()
{
    return AppScale::controlHeight(256, 160);
}

void DeviceCard::setTapLock(std::chrono::milliseconds lock)
{
    m_tapGuard->setWindow(lock);
}

// An offline card is never marked, even if its device is still checked or being read.
bool DeviceCard::isMarked() const
{
    return m_online && m_device && (m_device->isChecked || m_reading);
}

// The values are copied, not referenced, because the device object is shared and its flags are
// changed in place: the pointer can stay the same while the content differs. Without a device the
// default look remains, with empty texts and offline colours.
DeviceCard::Look DeviceCard::lookOf() const
{
    Look look;
    if (!m_device) {
        return look;
    }
    const DeviceModel& device = *m_device;
    look.title = deviceCardTitle(device);
    look.online = m_online;
    look.marked = isMarked();
    look.reading = m_reading;
    look.displayName = device.displayName;
    look.patientNumber = device.patient ? device.patient->patientNumber : QString();
    look.deviceNumber = device.deviceNumber;
    if (device.deviceInfoMqtt) {
        look.storage = storageLine(*device.deviceInfoMqtt, m_online);
    }
    return look;
}

void DeviceCard::setDevice(DeviceRef device, bool isOnline, bool isReading)
{
    m_device = std::move(device);
    m_online = isOnline;
    m_reading = isReading;
    setCursor(m_online ? Qt::PointingHandCursor : Qt::ArrowCursor);
    Look look = lookOf();
    if (look == m_look) {
        return;
    }
    const bool markChanged = look.marked != m_look.marked;
    m_look = std::move(look);
    // The marquee keeps a running scroll while its text and width stay the same.
    m_title->setText(m_look.title);
    // The mark changes both the bar height and the space left beside the title, so the title has
    // to move with it.
    if (markChanged) {
        placeTitle();
    }
    m_staticValid = false;
    update();
}

// Title placement and bar painting both take the height from here; separate values would let the
// text drift off the bar's centre.
double DeviceCard::titleBarHeight() const
{
    return m_look.marked ? AppScale::controlHeight(120, 38) : AppScale::controlHeight(104, 34);
}

void DeviceCard::placeTitle()
{
    const double bar = titleBarHeight();
    // Room for the status mark is taken off the title's width. With a scale of 1, a marked card
    // 300 wide leaves 300 - 24 - 46 = 230, and an unmarked one 276. The width is held at 0 or more
    // for very narrow cards.
    const double mark = m_look.marked ? AppScale::w(30) + AppScale::w(16) : 0;
    const double side = AppScale::w(12);
    const int textHeight = m_title->sizeHint().height();
    m_title->setGeometry(static_cast<int>(std::lround(side)),
                         static_cast<int>(std::lround((bar - textHeight) / 2)),
                         std::max(0, static_cast<int>(std::lround(width() - 2 * side - mark))),
                         textHeight);
}

void DeviceCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeTitle();
    m_staticValid = false;
}

void DeviceCard::renderStatic()
{
    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels, while its ratio lets the drawing below use widget
    // coordinates. At a ratio of 1.5, a card of 200 by 100 gets 300 by 150 pixels and stays sharp.
    QPixmap picture(size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const AppThemeData& theme = AppTheme::current();
    const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = cardRadius();
    // A soft shadow under the surface.
    for (int i = 3; i >= 1; --i) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1F, 0x2A, 0x44, 6 * i));
        painter.drawRoundedRect(card.adjusted(-i + 1, -i + 2, i - 1, i), radius, radius);
    }
    painter.setBrush(Qt::white);
    painter.setPen(QPen(m_look.marked ? theme.colors.primary : kCardBorder, m_look.marked ? 2 : 1));
    painter.drawRoundedRect(card, radius, radius);

    // Title bar.
    const double bar = titleBarHeight();
    QPainterPath barPath;
    barPath.addRoundedRect(QRectF(card.left(), card.top(), card.width(), bar), radius, radius);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_look.online ? theme.colors.primary : kOfflineTitleBar);
    painter.drawPath(barPath);
    if (m_look.marked) {
        // The mark stays inside the space placeTitle() keeps free. On a card 300 wide at a scale
        // of 1, the circle spans 255 to 285 and the title ends at 242.
        const double diameter = AppScale::w(30);
        const QRectF circle(card.right() - AppScale::w(14) - diameter, (bar - diameter) / 2, diameter, diameter);
        painter.setBrush(Qt::white);
        painter.drawEllipse(circle);
        const QRectF icon = circle.adjusted(diameter * 0.26, diameter * 0.24, -diameter * 0.26, -diameter * 0.24);
        if (m_look.reading) {
            drawHourglass(painter, icon, theme.colors.primary);
        } else {
            drawCheck(painter, icon, theme.colors.primary);
        }
    }

    // Body rows, spread evenly above the storage line.
    const double side = AppScale::w(20);
    const double storageHeight = AppScale::controlHeight(34, 22);
    // The rows get what the bar and storage line leave. For a widget 256 high, unmarked and at a
    // scale of 1, the body starts at 112 and is 254 - 104 - 34 - 12 = 104 high, so it ends at 216,
    // just above the storage line at 217.
    const QRectF body(
        side, bar + AppScale::h(8), card.width() - 2 * side, card.height() - bar - storageHeight - AppScale::h(12));
    const QFont labelFont = AppTheme::font(AppScale::font(16, 11));
    const QFont valueFont = AppTheme::font(AppScale::font(16, 11), QFont::Bold);
    const QString rows[3][2] = {{QStringLiteral("设备名称"), m_look.displayName},
                                {QStringLiteral("病人编号"), m_look.patientNumber},
                                {QStringLiteral("设备编号"), m_look.deviceNumber}};
    const double rowHeight = body.height() / 3;
    const double labelWidth = AppScale::w(100);
    for (int i = 0; i < 3; ++i) {
        const QRectF row(body.left(), body.top() + i * rowHeight, body.width(), rowHeight);
        painter.setFont(labelFont);
        painter.setPen(m_look.online ? kOnlineLabel : kOfflineLabel);
        painter.drawText(
            QRectF(row.left(), row.top(), labelWidth, row.height()), Qt::AlignVCenter | Qt::AlignLeft, rows[i][0]);
        painter.setFont(valueFont);
        painter.setPen(m_look.online ? kOnlineValue : kOfflineValue);
        const QRectF value(row.left() + labelWidth, row.top(), row.width() - labelWidth, row.height());
        // Body values do not scroll like the title, so a long one is cut with an ellipsis.
        const QString text = QFontMetricsF(valueFont).elidedText(rows[i][1], Qt::ElideRight, value.width());
        painter.drawText(value, Qt::AlignVCenter | Qt::AlignLeft, text);
    }

    // Storage line, right-aligned at the bottom, scaled down when it does not fit.
    if (m_look.storage && m_device && m_device->deviceInfoMqtt) {
        const StorageLine& line = *m_look.storage;
        const QFont font = AppTheme::font(AppScale::font(15, 10), QFont::Bold);
        const QFontMetricsF metrics(font);
        const double iconSize = AppScale::icon(22, 14);
        const double gap = AppScale::w(8);
        const double barWidth = line.showsBar() ? AppScale::w(92) : 0;
        const double textWidth = std::ceil(metrics.horizontalAdvance(line.text));
        // The whole line shrinks as one. Icon 22, gap 8, bar 92, gap 8 and text 30 make 160; with
        // room for only 120 the scale is 0.75.
        const double natural = iconSize + gap + (barWidth > 0 ? barWidth + gap : 0) + textWidth;
        const double room = card.width() - 2 * side;
        const double scale = natural > room ? room / natural : 1.0;
        const QRectF area(card.right() - side - natural * scale,
                          card.bottom() - storageHeight - AppScale::h(4),
                          natural * scale,
                          storageHeight);
        painter.save();
        painter.translate(area.left(), area.top());
        painter.scale(scale, scale);
        // Dividing by the scale cancels the painter's scaling, so the content is still centred in
        // the full storage height.
        const double h = area.height() / scale;
        double x = 0;
        painter.drawPixmap(
            QPointF(x, (h - iconSize) / 2),
            SdCardStatusIcon::tinted(&*m_device->deviceInfoMqtt, QSizeF(iconSize, iconSize), line.color, ratio));
        x += iconSize + gap;
        if (barWidth > 0) {
            const double barHeight = 8;
            const QRectF track(x, (h - barHeight) / 2, barWidth, barHeight);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xEE, 0xF0, 0xF5));
            painter.drawRoundedRect(track, barHeight / 2, barHeight / 2);
            // The bar shows what remains, not what is used; showsBar() has already ensured that
            // the percentage has a value. A small share is widened to the bar's height to keep its
            // round ends: 2% of 92 is 1.84 and is drawn 8 wide. A share of 0 draws no fill.
            const double share = std::clamp(*line.remainingPercent / 100.0, 0.0, 1.0);
            if (share > 0) {
                QLinearGradient gradient(track.topLeft(), track.topRight());
                gradient.setColorAt(0, QColor(0x16, 0x88, 0xDB));
                gradient.setColorAt(0.5, QColor(0x47, 0x8C, 0xFC));
                gradient.setColorAt(1, QColor(0xBD, 0xB8, 0xF8));
                painter.setBrush(m_look.online ? QBrush(gradient) : QBrush(kOfflineStorage));
                painter.drawRoundedRect(
                    QRectF(track.left(), track.top(), std::max(barHeight, track.width() * share), barHeight),
                    barHeight / 2,
                    barHeight / 2);
            }
            x += barWidth + gap;
        }
        painter.setFont(font);
        painter.setPen(line.color);
        painter.drawText(QRectF(x, 0, textWidth + 1, h), Qt::AlignVCenter | Qt::AlignLeft, line.text);
        painter.restore();
    }
    // The painter has to let go of the pixmap before the pixmap is moved into m_static.
    painter.end();
    m_static = std::move(picture);
    m_staticValid = true;
    ++m_staticPaints;
}

void DeviceCard::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    // The size test also catches a changed pixel ratio, as when the window moves to another
    // screen, which need not bring a resize event.
    if (!m_staticValid || m_static.size() != size() * devicePixelRatioF()) {
        renderStatic();
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_static);
}

void DeviceCard::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    // Letting go outside the card cancels the tap.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        return;
    }
    // Offline cards have no tap action.
    if (!m_online || !m_onTap) {
        return;
    }
    // The guard is a throttle with a 600 ms window unless setTapLock() has set another.
    m_tapGuard->press(m_onTap);
}

} // namespace qv::upload
