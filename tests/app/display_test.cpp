/*
 * Checks the main window on a display scaled by two, so every widget, pixmap and grab has a device
 * pixel ratio of 2. The fixture saves default settings, builds the window over a one-enclosure
 * simulator with no tray, runs the start-up checks and the initial scan, and shows the window. One
 * test checks that the artwork pixmaps are drawn at that density. Another visits each page and
 * checks that every visible single-line label or button text lies inside the window and fits its
 * widget. A third walks all controls of the window and reports any that have no accessible name.
 */
#include "app/ui/main_window.h"
#include "monitor/ui/information_page.h"
#include "notify/mail_account_store.h"
#include "settings/settings_store.h"
#include "support/inert_services.h"
#include "support/scripted_prompt.h"
#include "support/sim_fixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace th;
using namespace th::test;

namespace {

// Set before the test program's application object is made.
const bool kScaled = qputenv("QT_SCALE_FACTOR", "2");

// One adapter with one enclosure at target 2, so the start-up scan finds something and the pages
// have content.
sim::Scenario oneEnclosure()
{
    sim::Scenario s;
    s.adapters = {"sim-bus"};
    s.devices.push_back(enclosureAt(0, 2));
    return s;
}

/// The main window, started and shown, on a display scaled by 2.
class ScaledDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fails at once if the variable could not be set, since every test here depends on the
        // scale.
        ASSERT_TRUE(kScaled);
        // Default settings are saved first, so start-up finds a settings file and shows no
        // missing-settings warning.
        store.saveSettings(Settings{});
        // No event log is passed (the nullptr), unlike in the main window tests.
        MainWindowServices services{prompt,  dialogs, clock,  sim.transport, power,
                                    service, nullptr, &store, &mailAccounts, {},
                                    {},      {},      {}};
        // The window is built as if no system tray exists, whatever the test machine offers.
        services.trayAvailable = []() { return false; };
        form = std::make_unique<MainWindow>(services, dir.path());
        // The initial scan runs only after the checks pass; showing the window then gives the
        // widgets their geometry for the layout checks.
        ASSERT_TRUE(form->runStartupChecks());
        form->initialScan();
        form->show();
    }

    QTemporaryDir dir;
    SimBusFixture sim{oneEnclosure()};
    ScriptedPrompt prompt;
    NoFileDialogs dialogs;
    ManualClock clock{1000, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89))};
    NoPower power;
    NoServiceControl service;
    // The settings file lies inside the temporary directory; dir is declared earlier, so its path
    // exists when the store is built.
    SettingsStore store{dir.filePath(QStringLiteral("settings.ini"))};
    notify::MemoryMailAccountStore mailAccounts;
    std::unique_ptr<MainWindow> form;
};

/// Parts of a composite control (a view's scroll bars and headers, the menu
/// bar's overflow button) are named by the control they belong to.
bool isPartOfAnother(const QWidget* w)
{
    // Objects whose names start with qt_ are internal parts; the corner button is matched by class
    // name because QTableCornerButton is a private Qt class.
    return qobject_cast<const QScrollBar*>(w) || qobject_cast<const QHeaderView*>(w)
           || w->objectName().startsWith(QLatin1StringView("qt_"))
           || qstrcmp(w->metaObject()->className(), "QTableCornerButton") == 0;
}

// Only widgets a user operates count, after the parts of composite controls are dropped; labels
// and containers are not controls.
bool isControl(const QWidget* w)
{
    if (isPartOfAnother(w))
        return false;
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w)
           || qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QComboBox*>(w)
           || qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractItemView*>(w)
           || qobject_cast<const QTabBar*>(w);
}

// An explicitly set accessibleName wins; otherwise the name derived by the accessibility interface
// is used, or an empty string when there is no interface.
QString accessibleName(QWidget* w)
{
    if (!w->accessibleName().isEmpty())
        return w->accessibleName();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    return face ? face->text(QAccessible::Name) : QString();
}

TEST_F(ScaledDisplay, ThePicturesAreDrawnAtTheDisplaysDensity)
{
    // The application ratio of 2 comes from the environment, and the pictures must be made at that
    // ratio, so a pixmap's pixel size is twice its device-independent size (a 16x16 logical icon
    // would be 32x32 pixels).
    EXPECT_DOUBLE_EQ(qGuiApp->devicePixelRatio(), 2.0);
    const QPixmap fan = artwork::imageList1(0);
    EXPECT_DOUBLE_EQ(fan.devicePixelRatio(), 2.0);
    EXPECT_EQ(fan.deviceIndependentSize().toSize() * 2, fan.size());
    const QPixmap drive = artwork::imageList2(0);
    EXPECT_DOUBLE_EQ(drive.devicePixelRatio(), 2.0);
}

TEST_F(ScaledDisplay, EveryPagesTextsFitTheirWidgets)
{
    QTabWidget& pages = form->pageControl();
    for (int page = 0; page < pages.count(); ++page) {
        pages.setCurrentIndex(page);
        QCoreApplication::processEvents(); // the layouts settle, as before any painting
        // The grab paints the window, and its ratio shows that painting happened at scale 2.
        const QPixmap shot = form->grab();
        EXPECT_DOUBLE_EQ(shot.devicePixelRatio(), 2.0);
        const QRect window = form->rect();
        for (QWidget* w : pages.currentWidget()->findChildren<QWidget*>()) {
            // Only widgets visible within the window are checked.
            if (!w->isVisibleTo(form.get()))
                continue;
            QString text;
            // Only single-line texts are measured: word-wrapped labels are skipped, texts with
            // line breaks are skipped below, and mnemonic ampersands are removed because they are
            // not drawn.
            if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap())
                text = label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(w))
                text = button->text();
            text.remove(u'&');
            if (text.isEmpty() || text.contains(u'\n'))
                continue;
            // The widget's rectangle in window coordinates, with its top-left corner mapped up
            // through its parents.
            const QRect area(w->mapTo(form.get(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(window.contains(area))
                << pages.tabText(page).toStdString() << ": " << accessibleName(w).toStdString()
                << " lies outside the window";
            // Compares the text's advance in the widget's own font with its contents width, so
            // margins count against the text.
            EXPECT_LE(w->fontMetrics().horizontalAdvance(text), w->contentsRect().width())
                << pages.tabText(page).toStdString() << ": \"" << text.toStdString()
                << "\" is clipped in " << w->objectName().toStdString() << " width " << w->width();
        }
    }
}

TEST_F(ScaledDisplay, EveryControlHasAnAccessibleName)
{
    // Each unnamed control is reported by its object name, or its class when it has none, and by
    // the object name of its top-level window.
    QStringList unnamed;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        if (isControl(w) && accessibleName(w).trimmed().isEmpty())
            unnamed << (w->objectName().isEmpty()
                            ? QString::fromLatin1(w->metaObject()->className())
                            : w->objectName())
                           + QStringLiteral(" in ") + w->window()->objectName();
    }
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral(", ")).toStdString();
}

} // namespace
