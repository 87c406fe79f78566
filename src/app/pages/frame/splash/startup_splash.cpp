/*
 * Draws the animated start-up cover over the application and decides when the page below may be
 * seen. The transition object holds the shared state: prepare() names the awaited route and raises
 * the hold, and finish() drops it, called by the navigation observer, the fallback timer or the
 * host's destructor. The splash reads that hold on each intro step and listens to finished to
 * begin its exit fade. A host has to be attached before prepare() is called, and prepare() has to
 * come before the push of the route, or the push is ignored.
 */
#include "startup_splash.h"

#include "pages/frame/entry_logo.h"
#include "pages/frame/next_frame.h"
#include "toolkit/router.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv {

namespace {

// Set by the first splash that plays; the constructor reads it into m_shouldPlay before setting
// it.
bool s_played = false;

const QColor kBrandBlue(0x00, 0x7B, 0xC7);

double clampUnitInterval(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

// Fast start, slow end: 0.5 gives 1 - 0.125 = 0.875.
double easeOutCubic(double t)
{
    const double u = 1 - clampUnitInterval(t);
    return 1 - u * u * u;
}

// Slow at both ends: 0.25 gives 0.0625, 0.5 gives 0.5 and 0.75 gives 0.9375.
double easeInOutCubic(double t)
{
    t = clampUnitInterval(t);
    return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
}

// Share of the span [from, to] that the value has passed, clamped.
double progress(double value, double from, double to)
{
    // from and to must differ, as their distance is the divisor. With the span 0.82 to 1.0, a
    // value of 0.91 gives 0.5.
    return clampUnitInterval((value - from) / (to - from));
}

} // namespace

StartupSplashTransition& StartupSplashTransition::instance()
{
    // Allocated once and not deleted, so no destructor runs for it at process exit and references
    // to it stay valid.
    static StartupSplashTransition* transition = new StartupSplashTransition;
    return *transition;
}

StartupSplashTransition::StartupSplashTransition()
    : m_fallbackTimer(new QTimer(this))
{
    m_fallbackTimer->setSingleShot(true);
    connect(m_fallbackTimer, &QTimer::timeout, this, &StartupSplashTransition::finish);
}

void StartupSplashTransition::prepare(const QString& route)
{
    // Returning here leaves the target route empty, so the observer ignores the coming push and no
    // timer runs.
    if (!m_attached || m_revealed) {
        return;
    }
    m_targetRoute = route;
    visible.set(true);
    // Starting a running timer restarts it, so a second prepare() gets the full wait again.
    m_fallbackTimer->start(fallbackDuration);
}

void StartupSplashTransition::finish()
{
    m_fallbackTimer->stop();
    // With the target cleared, a push or frame check that arrives after the fallback no longer
    // matches and does nothing.
    m_targetRoute.clear();
    finished.set(true);
    visible.set(false);
}

void StartupSplashTransition::reveal()
{
    if (m_revealed) {
        return;
    }
    // Set before the signal, so a slot that asks isRevealed() or calls reveal() again sees the new
    // state.
    m_revealed = true;
    emit revealed();
}

void StartupSplashTransition::setAttached(bool attached)
{
    m_attached = attached;
}

// The splash's own played flag is separate and is reset through setPlayedForTesting().
void StartupSplashTransition::resetForTesting()
{
    m_fallbackTimer->stop();
    fallbackDuration = std::chrono::milliseconds(2000);
    m_revealed = false;
    m_attached = false;
    m_targetRoute.clear();
    visible.set(false);
    finished.set(false);
}

// The transition is held by plain pointer and must outlive the observer. An empty currentRoute is
// replaced by a query to the app router.
StartupSplashObserver::StartupSplashObserver(StartupSplashTransition& transition,
                                             QObject* parent,
                                             std::function<QString()> currentRoute)
    : QObject(parent)
    , m_transition(&transition)
    , m_currentRoute(currentRoute ? std::move(currentRoute) : [] { return router().currentRoute(); })
{
}

void StartupSplashObserver::didPush(const QString& route)
{
    if (m_disposed || m_transition->targetRoute().isEmpty() || route != m_transition->targetRoute()) {
        return;
    }
    // The first frame after the push may still show the old page; the check runs after the frame
    // that follows it, when the route's own first frame has been drawn.
    runAfterNextFrame(this, [this, route] { runAfterNextFrame(this, [this, route] { afterFirstFrame(route); }); });
}

void StartupSplashObserver::afterFirstFrame(const QString& route)
{
    // Two frames have passed since the push: another route may be on top by now, or the wait may
    // have ended and cleared the target.
    if (m_disposed || m_currentRoute() != route || route != m_transition->targetRoute()) {
        return; // the fallback timer ends the wait
    }
    m_transition->finish();
}

void StartupSplashObserver::didPop()
{
    if (!m_disposed && !m_transition->targetRoute().isEmpty()) {
        m_transition->finish();
    }
}

void StartupSplashObserver::dispose()
{
    // Frame callbacks already queued still run, but stop at their check of this flag.
    m_disposed = true;
}

StartupSignalSplash::StartupSignalSplash(StartupSplashTransition& transition,
                                         std::chrono::milliseconds duration,
                                         std::chrono::milliseconds exitDuration,
                                         QWidget* parent)
    : QWidget(parent)
    , m_transition(&transition)
    , m_intro(new QVariantAnimation(this))
    , m_exit(new QVariantAnimation(this))
    , m_shouldPlay(!s_played)
    , m_logo(entryLogo())
{
    setObjectName(QStringLiteral("startupSignalSplash"));
    setAccessibleName(QStringLiteral("应用正在启动"));
    m_intro->setStartValue(0.0);
    m_intro->setEndValue(1.0);
    m_intro->setDuration(static_cast<int>(duration.count()));
    m_exit->setStartValue(0.0);
    m_exit->setEndValue(1.0);
    m_exit->setDuration(static_cast<int>(exitDuration.count()));
    connect(
        m_intro, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { onIntro(value.toDouble()); });
    connect(m_exit, &QVariantAnimation::valueChanged, this, [this] { applyCover(); });
    m_finishedSubscription = m_transition->finished.listen([this](bool) { requestExit(); });

    if (m_shouldPlay) {
        // Set at construction, not at the first painted frame, so a second splash made right
        // afterwards already stays passive.
        s_played = true;
        runAfterNextFrame(this, [this] {
            m_intro->start();
            // A finish may have come before the splash existed.
            requestExit();
        });
    } else {
        // Moving the intro to its end makes introValue() return 1.0 for a splash that never runs.
        m_intro->setCurrentTime(m_intro->duration());
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
        // Listeners of revealed() still need their signal when nothing is played; reveal() ignores
        // the call if it was already sent.
        runAfterNextFrame(this, [this] { revealOnce(); });
    }
}

StartupSignalSplash::~StartupSignalSplash() = default;

// A stopped animation has either not begun or has ended, and its time tells which: 0 of 1800 ms
// gives 0.0, 1800 of 1800 ms gives 1.0.
double StartupSignalSplash::introValue() const
{
    if (m_intro->state() == QAbstractAnimation::Stopped) {
        return m_intro->currentTime() >= m_intro->duration() ? 1.0 : 0.0;
    }
    return m_intro->currentValue().toDouble();
}

double StartupSignalSplash::exitValue() const
{
    if (m_exit->state() == QAbstractAnimation::Stopped) {
        // Without the test for a positive duration, an exit of 0 ms would count as complete before
        // it had started.
        return m_exit->currentTime() >= m_exit->duration() && m_exit->duration() > 0 ? 1.0 : 0.0;
    }
    return m_exit->currentValue().toDouble();
}

double StartupSignalSplash::coverValue() const
{
    double cover = 0;
    // The intro uncovers the page only while nothing holds it: at 0.91 the cover value is 0.5.
    // While the exit runs this part is left out, because a held splash whose intro is already at
    // 1.0 would otherwise vanish at once instead of fading.
    if (!m_transition->visible.get() && m_exit->state() != QAbstractAnimation::Running) {
        cover = easeInOutCubic(progress(introValue(), kRevealAt, 1.0));
    }
    return std::max(cover, easeInOutCubic(exitValue()));
}

void StartupSignalSplash::setPlayedForTesting(bool played)
{
    s_played = played;
}

void StartupSignalSplash::onIntro(double value)
{
    // A held splash passes this point without revealing; requestExit() does it later.
    if (m_shouldPlay && value >= kRevealAt && !m_transition->visible.get()) {
        revealOnce();
    }
    applyCover();
}

void StartupSignalSplash::requestExit()
{
    if (!m_shouldPlay || !m_transition->finished.get() || m_exit->state() == QAbstractAnimation::Running) {
        return;
    }
    revealOnce();
    // A completed exit keeps its end time, so a later request does not play the fade again.
    if (m_exit->currentTime() == 0) {
        m_exit->start();
    }
}

void StartupSignalSplash::revealOnce()
{
    if (m_revealed) {
        return;
    }
    m_revealed = true;
    m_transition->reveal();
}

void StartupSignalSplash::applyCover()
{
    const double cover = coverValue();
    // A nearly invisible splash lets clicks through to the page shortly before it is hidden.
    setAttribute(Qt::WA_TransparentForMouseEvents, cover > 0.98);
    if (cover >= 1.0) {
        hide();
        return;
    }
    update();
}

void StartupSignalSplash::paintEvent(QPaintEvent*)
{
    if (!m_shouldPlay) {
        return;
    }
    const double cover = coverValue();
    if (cover >= 1.0) {
        return;
    }
    const double t = introValue();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(1 - cover);

    const QPointF centre = QRectF(rect()).center();
    // Half the diagonal as radius makes the gradient reach the corners.
    QRadialGradient background(centre, std::hypot(width(), height()) / 2);
    background.setColorAt(0, Qt::white);
    background.setColorAt(1, QColor(0xE3, 0xF2, 0xFD));
    painter.fillRect(rect(), background);

    // A shorter side of 480 gives 148.8; one of 700 would give 217 and is held at 168.
    const double side = std::clamp(0.31 * std::min(width(), height()), 112.0, 168.0);
    const double half = 3.25 * side / 2;

    // Orbits: fade in over the first 22 %, turn while the intro runs from 4 % to 82 %.
    const double orbitOpacity = progress(t, 0, 0.22);
    const double turn = progress(t, 0.04, kRevealAt) * 360;
    const double radii[] = {0.62, 0.82, 0.98};
    for (int i = 0; i < 3; ++i) {
        const double radius = radii[i] * half;
        QColor stroke = kBrandBlue;
        stroke.setAlphaF(orbitOpacity * (0.32 - 0.07 * i));
        painter.setPen(QPen(stroke, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
        // The middle orbit turns against the other two, and each starts 40 degrees further on. Qt
        // counts arc angles in sixteenths of a degree, hence the factor 16 below.
        const double start = (i % 2 == 0 ? turn : -turn) + 40 * i;
        painter.drawArc(box, static_cast<int>(start * 16), 250 * 16);
    }

    // The signal dot travels along the middle orbit and fades out over the last 28 %.
    const double dotOpacity = orbitOpacity * (1 - progress(t, 0.72, 1.0));
    if (dotOpacity > 0) {
        // The dot starts at the top (90 degrees) and makes one and a half turns. The sine is
        // subtracted below because y grows downwards on the screen.
        const double angle = (turn * 1.5 + 90) * std::numbers::pi / 180;
        const double radius = radii[1] * half;
        const QPointF dot(centre.x() + radius * std::cos(angle), centre.y() - radius * std::sin(angle));
        QColor fill = kBrandBlue;
        fill.setAlphaF(dotOpacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(dot, 5, 5);
    }

    // A faint ring expands from the centre 1.8 times per intro.
    const double ringPhase = std::fmod(t * 1.8, 1.0);
    QColor ring = kBrandBlue;
    ring.setAlphaF(0.18 * (1 - ringPhase) * orbitOpacity);
    painter.setPen(QPen(ring, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, ringPhase * half, ringPhase * half);

    // The logo fades in and grows from 94 % to 100 % over the first 18 %.
    const double grow = easeOutCubic(progress(t, 0, 0.18));
    const double logoSide = side * (0.94 + 0.06 * grow);
    if (!m_logo.isNull()) {
        // setOpacity() replaces the earlier value, so the cover has to be included again.
        painter.setOpacity((1 - cover) * grow);
        painter.drawPixmap(QRectF(centre.x() - logoSide / 2, centre.y() - logoSide / 2, logoSide, logoSide),
                           m_logo,
                           QRectF(m_logo.rect()));
    }
}

StartupSplashHost::StartupSplashHost(StartupSplashTransition& transition, QWidget* child, QWidget* parent)
    : WrapperLayer(QStringLiteral("startupSplashHost"), child, parent)
    , m_transition(&transition)
    , m_splash(
          new StartupSignalSplash(transition, std::chrono::milliseconds(1800), std::chrono::milliseconds(180), this))
{
    // The splash must lie above the wrapped child to cover it.
    m_splash->raise();
    m_transition->setAttached(true);
}

StartupSplashHost::~StartupSplashHost()
{
    m_transition->setAttached(false);
    // Ends a wait that may still be open. The splash is a child widget and is deleted only after
    // this body, so its listener still exists here.
    m_transition->finish();
}

} // namespace qv
