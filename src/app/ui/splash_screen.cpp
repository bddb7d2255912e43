/*
 * Builds a frameless, on-top, application-modal splash that shows one logo and closes with
 * Accepted when either a single-shot timer fires or the logo is clicked. Each show centres the
 * dialog on the primary screen, starts the timer and posts activated through the event queue.
 */
#include "app/ui/splash_screen.h"

#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace th {

SplashScreen::SplashScreen(QWidget* parent)
    : QDialog(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("Form_Logo"));
    setWindowModality(Qt::ApplicationModal);
    logo_ = new QLabel(this);
    logo_->setObjectName(QStringLiteral("Image1"));
    logo_->setFixedSize(kPictureSize);
    logo_->setPixmap(QIcon(QStringLiteral(":/app/logo.svg")).pixmap(kPictureSize));
    logo_->setCursor(Qt::PointingHandCursor);
    // A QLabel has no click signal, so the dialog filters the label's events to catch mouse
    // releases.
    logo_->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(logo_);
    setFixedSize(kPictureSize);

    closeTimer_.setSingleShot(true);
    closeTimer_.setInterval(kDisplayMs);
    connect(&closeTimer_, &QTimer::timeout, this, &SplashScreen::onCloseTimer);
}

void SplashScreen::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The screen centre minus the dialog's own centre gives the top-left corner. For a 1920 x 1080
    // screen, (959,539) minus (113,36) is (846,503). With no primary screen, the dialog keeps its
    // placement.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    closeTimer_.start();
    // repaint paints at once, rather than scheduling an update that a blocking scan could delay.
    logo_->repaint();
    // Queued, so the picture is on screen before the scan blocks the thread.
    QMetaObject::invokeMethod(this, &SplashScreen::activated, Qt::QueuedConnection);
}

bool SplashScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == logo_ && event->type() == QEvent::MouseButtonRelease)
        onLogoClicked();
    // The event is still passed on, so the label handles the release as usual.
    return QDialog::eventFilter(watched, event);
}

void SplashScreen::onCloseTimer()
{
    closeTimer_.stop();
    done(QDialog::Accepted);
}

void SplashScreen::onLogoClicked()
{
    // Stopping the timer keeps a later timeout from calling done again after a click has already
    // closed the splash.
    closeTimer_.stop();
    done(QDialog::Accepted);
}

} // namespace th
