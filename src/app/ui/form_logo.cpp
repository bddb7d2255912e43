/*
 * Shows the logo as a frameless, always-on-top splash, centred on the primary screen and modal to
 * the application. It closes itself after kDisplayMs or when the picture is clicked. On each
 * showing it posts the activated signal, so whatever is connected to it, such as the initial scan,
 * runs only once the picture has been painted.
 */
#include "app/ui/form_logo.h"

#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace th {

TForm_Logo::TForm_Logo(QWidget* parent)
    : QDialog(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("Form_Logo"));
    // Application modality keeps input away from the other windows while the splash is up.
    setWindowModality(Qt::ApplicationModal);
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(kPictureSize);
    Image1->setPixmap(QIcon(QStringLiteral(":/app/logo.svg")).pixmap(kPictureSize));
    Image1->setCursor(Qt::PointingHandCursor);
    // QLabel has no click signal, so the dialog filters the label's events to catch a mouse
    // release.
    Image1->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Image1);
    // The dialog is exactly the picture's size, with no margins, so the logo fills it edge to
    // edge.
    setFixedSize(kPictureSize);

    Timer1.setSingleShot(true);
    Timer1.setInterval(kDisplayMs);
    connect(&Timer1, &QTimer::timeout, this, &TForm_Logo::Timer1Timer);
}

void TForm_Logo::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The dialog's centre is placed on the screen's centre; without a primary screen it stays
    // where it was put.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    Timer1.start();
    // repaint paints at once rather than scheduling a paint, so the logo is drawn before any
    // blocking work starts.
    Image1->repaint();
    // Queued, so the picture is on screen before the scan blocks the thread.
    QMetaObject::invokeMethod(this, &TForm_Logo::activated, Qt::QueuedConnection);
}

bool TForm_Logo::eventFilter(QObject* watched, QEvent* event)
{
    // The release is handled and then passed on to the base filter, so the label still receives
    // the event.
    if (watched == Image1 && event->type() == QEvent::MouseButtonRelease)
        Image1Click();
    return QDialog::eventFilter(watched, event);
}

void TForm_Logo::Timer1Timer()
{
    // Both ways out stop the timer first, so a click cannot be followed by a second done() from a
    // late timeout.
    Timer1.stop();
    done(QDialog::Accepted);
}

void TForm_Logo::Image1Click()
{
    Timer1.stop();
    done(QDialog::Accepted);
}

} // namespace th
