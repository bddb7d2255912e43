// The Mail Notification Setup dialog: layout of the filter boxes, the
// validation messages, and the menu handler storing a confirmed setup.
#include "local_smtp_server.h"
#include "notify/password_cipher.h"
#include "notify/ui/mail_setup_dialog.h"
#include "support/scripted_prompt.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

namespace th::notify {
namespace {

// Fixture with one scripted prompt and one dialog built on it. Every expected message must be
// queued on the prompt before the action that raises it, and TearDown fails the test if any queued
// message never appeared.
class MailSetupDialogTest : public ::testing::Test {
protected:
    // Checked after each test, so a warning that was queued but never raised is reported rather
    // than silently left in the script.
    void TearDown() override { EXPECT_TRUE(prompt.done()) << "a message did not appear"; }

    // Looks up a child of the fixture dialog by object name. A missing name records a non-fatal
    // failure and still returns null, so callers that dereference the result right away crash
    // instead of stopping cleanly; use ASSERT_NE first where that matters.
    template <typename T> T* find(const char* name)
    {
        T* w = dlg.findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Queues one warning with the dialog's caption, a single OK button and the OK answer. Calls
    // must follow the order in which the dialog raises its messages, since the script is consumed
    // in sequence.
    void expectWarning(const char* text)
    {
        prompt.expect({QLatin1String(text), QStringLiteral("Mail Setup"), PromptIcon::Warning,
                       PromptButtons::Ok, PromptAnswer::Ok});
    }
    // Object name of the tab page now in front, used to check which page the dialog switched to.
    QString currentPage()
    {
        return find<QTabWidget>("PageControl1")->currentWidget()->objectName();
    }

    // Declared before dlg so it is built first and destroyed last, because the dialog holds it for
    // its whole life.
    th::test::ScriptedPrompt prompt;
    MailSetupDialog dlg{prompt};
};

// A setup the dialog accepts without any warning: mail on, server, account, sender and one
// supervisor set, with authentication and transport left at their defaults. Each validation case
// changes only a field or two of it.
MailSetup completeSetup()
{
    MailSetup s;
    s.enableMailNotify = true;
    s.server = QStringLiteral("smtp.example.org");
    s.user = QStringLiteral("desk");
    s.sender = QStringLiteral("desk@example.org");
    s.supervisors = {QStringLiteral("a@example.org")};
    return s;
}

// Only three filter boxes appear, stacked 24 pixels apart (tops 44, 68, 92) at left 24. The
// bad-sector box is shown checked but cannot be changed.
TEST_F(MailSetupDialogTest, OnlyBadSectorFailedAndRebuildBoxesAreShown)
{
    MailSetup s = completeSetup();
    // Values put on two boxes that stay hidden, so the end of the test can show that setup() hands
    // them back unchanged.
    s.filter.removeNotify = false;
    s.filter.fanNotify = true;
    dlg.setSetup(s);
    dlg.show();
    struct Expected {
        const char* name;
        bool shown;
        bool enabled;
        int top;
    };
    const Expected boxes[] = {{"cbBadSector", true, false, 44}, {"cbFail", true, true, 68},
                              {"cbRemove", false, false, 0},    {"cbInsert", false, false, 0},
                              {"cbFan", false, false, 0},       {"cbOverHeat", false, false, 0},
                              {"cbRebuild", true, true, 92}};
    for (const Expected& e : boxes) {
        SCOPED_TRACE(e.name);
        auto* box = find<QCheckBox>(e.name);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(!box->isHidden(), e.shown);
        EXPECT_EQ(box->isEnabled(), e.enabled);
        // Geometry is compared only for shown boxes; the zero tops of the hidden entries are never
        // checked.
        if (e.shown) {
            EXPECT_EQ(box->geometry().top(), e.top);
            EXPECT_EQ(box->geometry().left(), 24);
        }
    }
    EXPECT_TRUE(find<QCheckBox>("cbBadSector")->isChecked());
    // Hidden boxes keep their state.
    const MailSetup back = dlg.setup();
    EXPECT_FALSE(back.filter.removeNotify);
    EXPECT_TRUE(back.filter.fanNotify);
}

// Each case starts from completeSetup, applies its change, presses OK, and then checks that
// exactly the listed warnings appeared in order, that the dialog closed only when there were none,
// and which page was left in front.
TEST_F(MailSetupDialogTest, ValidationMessagesInOrder)
{
    struct Case {
        const char* name;
        std::function<void(MailSetup&)> change;
        std::vector<const char*> messages;
        const char* page;
    };
    // A failing check also moves the dialog to the page holding the offending field, so a missing
    // supervisor leaves the supervisor page in front.
    const std::vector<Case> cases = {
        {"complete", [](MailSetup&) {}, {}, "tsMailSetup"},
        {"no supervisor",
         [](MailSetup& s) { s.supervisors.clear(); },
         {"Supervisor not assigned!"},
         "tsSupervisor"},
        {"no server",
         [](MailSetup& s) { s.server = QString(); },
         {"SMTP server not assigned!"},
         "tsMailSetup"},
        {"no sender",
         [](MailSetup& s) {
             // Clearing the account too keeps show() from proposing a sender built from account
             // and server, so the sender is still empty when OK is pressed.
             s.sender = QString();
             s.user = QString();
         },
         {"Sender's Email not assigned!"},
         "tsMailSetup"},
        {"no supervisor and no login name",
         [](MailSetup& s) {
             // Both checks fail and both warnings appear, supervisor first. The dialog ends on the
             // mail page, the page of the later warning.
             s.supervisors.clear();
             s.smtpNeedsAuth = true;
             s.smtpUsername = QString();
         },
         {"Supervisor not assigned!", "SMTP username not assigned!"},
         "tsMailSetup"},
        {"no password",
         [](MailSetup& s) {
             // With authentication on and a username present, the empty password is the only thing
             // left to report.
             s.smtpNeedsAuth = true;
             s.smtpUsername = QStringLiteral("u");
             s.smtpPassword = QString();
         },
         {"SMTP password not assigned!"},
         "tsMailSetup"},
        {"login fields ignored without authentication",
         [](MailSetup& s) {
             // Authentication stays at completeSetup's setting, so empty login fields must raise
             // no warning.
             s.smtpUsername = QString();
             s.smtpPassword = QString();
         },
         {},
         "tsMailSetup"},
        {"port 0",
         [](MailSetup& s) { s.transport.port = 0; },
         {"SMTP port must be a number from 1 to 65535!"},
         "tsMailSetup"},
        {"port 65536",
         [](MailSetup& s) { s.transport.port = 65536; },
         {"SMTP port must be a number from 1 to 65535!"},
         "tsMailSetup"},
        {"port 65535", [](MailSetup& s) { s.transport.port = 65535; }, {}, "tsMailSetup"},
        {"CA file missing",
         [](MailSetup& s) { s.transport.caFile = QStringLiteral("/no/such/ca.pem"); },
         {"CA certificate file cannot be read!"},
         "tsMailSetup"},
        {"CA file without a certificate",
         [](MailSetup& s) {
             // Readable, but no certificate in it.
             s.transport.caFile = QCoreApplication::applicationFilePath();
         },
         {"CA certificate file holds no PEM certificate!"},
         "tsMailSetup"},
        {"checked even with mail off",
         [](MailSetup& s) {
             // Validation still runs with mail off, so an incomplete setup cannot be stored just
             // by switching mail off.
             s.enableMailNotify = false;
             s.server = QString();
         },
         {"SMTP server not assigned!"},
         "tsMailSetup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog per case keeps earlier cases from leaking state. All of them share the
        // fixture prompt, so each case's warnings are queued on the same script and checked with
        // done() right after the click.
        MailSetupDialog fresh{prompt};
        MailSetup s = completeSetup();
        c.change(s);
        fresh.setSetup(s);
        fresh.show();
        for (const char* m : c.messages)
            expectWarning(m);
        // Warnings are shown while click() runs, so by the time it returns the prompt must have
        // consumed every queued message.
        fresh.findChild<QPushButton*>(QStringLiteral("OKBtn"))->click();
        EXPECT_TRUE(prompt.done());
        EXPECT_EQ(fresh.result() == QDialog::Accepted, c.messages.empty());
        EXPECT_EQ(fresh.isVisible(), !c.messages.empty()) << "stays open on a refusal";
        EXPECT_EQ(fresh.findChild<QTabWidget*>()->currentWidget()->objectName(),
                  QLatin1String(c.page));
    }
}

// The sender field is rebuilt as account@server while either of those is edited.
TEST_F(MailSetupDialogTest, SenderFollowsServerAndAccount)
{
    MailSetup s = completeSetup();
    s.sender = QString();
    s.user = QString();
    dlg.setSetup(s);
    auto* sender = find<QLineEdit>("edSender");
    find<QLineEdit>("edUser")->setText(QStringLiteral("ops"));
    EXPECT_EQ(sender->text(), QStringLiteral("ops@smtp.example.org"));
    find<QLineEdit>("edServer")->setText(QStringLiteral("mx.example.org"));
    EXPECT_EQ(sender->text(), QStringLiteral("ops@mx.example.org"));

    // On show, an empty sender is proposed from the other two.
    sender->clear();
    dlg.show();
    EXPECT_EQ(sender->text(), QStringLiteral("ops@mx.example.org"));
    EXPECT_EQ(currentPage(), QStringLiteral("tsMailSetup"));
}

// The enable box shows or hides the whole page control. The authentication box enables the login
// fields and their labels and switches their background colour.
TEST_F(MailSetupDialogTest, EnableAndAuthenticationBoxesGateTheirControls)
{
    MailSetup s = completeSetup();
    s.enableMailNotify = false;
    dlg.setSetup(s);
    dlg.show();
    auto* pages = find<QTabWidget>("PageControl1");
    EXPECT_FALSE(pages->isVisible());
    find<QCheckBox>("cbEnableMailNotify")->click();
    EXPECT_TRUE(pages->isVisible());

    auto* auth = find<QCheckBox>("cbSmtpNeedsAuth");
    auto* user = find<QLineEdit>("edSmtpUsername");
    auto* password = find<QLineEdit>("edSmtpPassword");
    EXPECT_FALSE(user->isEnabled());
    // A disabled login field is drawn on this background; enabled fields turn white below.
    EXPECT_EQ(user->palette().color(QPalette::Base), QColor(0xC0, 0xC0, 0xC0));
    auth->click();
    EXPECT_TRUE(user->isEnabled());
    EXPECT_TRUE(password->isEnabled());
    EXPECT_TRUE(find<QLabel>("lbSmtpPassword")->isEnabled());
    EXPECT_EQ(password->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
}

// The password field must stop at kMaxPasswordBytes of UTF-8, not at a character count, and what
// it holds must survive enciphering and deciphering.
TEST_F(MailSetupDialogTest, PasswordFieldHoldsNoMoreThanTheStoredFormCarries)
{
    auto* password = find<QLineEdit>("edSmtpPassword");
    ASSERT_NE(password, nullptr);
    // 511 two-byte characters: 1022 of the 1023 bytes a stored password holds.
    password->insert(QString(511, QChar(0x00E9)));
    ASSERT_EQ(password->text().size(), 511);
    // One more two-byte character would make 1024 bytes, so it is refused and the length stays at
    // 511.
    password->insert(QString(QChar(0x00E9)));
    EXPECT_EQ(password->text().size(), 511) << "a 1024th byte was accepted";
    // A one-byte character still fits: 1022 + 1 = 1023 bytes, the limit exactly.
    password->insert(QStringLiteral("a"));
    EXPECT_EQ(password->text().toUtf8().size(), kMaxPasswordBytes);
    EXPECT_EQ(QString::fromUtf8(decipherPassword(encipherPassword(password->text().toUtf8()))),
              password->text());
}

// Add appends the entry's text and clears the entry, a blank entry adds nothing, and Delete
// removes every selected row.
TEST_F(MailSetupDialogTest, SupervisorListAddAndDelete)
{
    dlg.setSetup(completeSetup());
    auto* list = find<QListWidget>("ListBox1");
    auto* entry = find<QLineEdit>("edNewUser");
    auto* add = find<QPushButton>("btnAdd");
    entry->setText(QStringLiteral("b@example.org"));
    add->click();
    EXPECT_TRUE(entry->text().isEmpty());
    entry->setText(QStringLiteral("   "));
    add->click(); // blank: not a recipient
    entry->setText(QStringLiteral("c@example.org"));
    add->click();
    // Three rows: a@ from the setup, then b@ and c@; the blank entry was not added.
    ASSERT_EQ(list->count(), 3);
    list->item(0)->setSelected(true);
    list->item(2)->setSelected(true);
    find<QPushButton>("btnDelete")->click();
    // Rows 0 and 2 (a@ and c@) were deleted, leaving b@ alone.
    EXPECT_EQ(dlg.setup().supervisors, QStringList{QStringLiteral("b@example.org")});
}

// showMailSetup fills the dialog from the account store and from svlist.txt in the data directory,
// runs it modally, and stores the result only when OK is pressed.
TEST_F(MailSetupDialogTest, MenuHandlerStoresOnlyAConfirmedSetup)
{
    QTemporaryDir dir;
    Settings settings;
    MemoryMailAccountStore store;
    store.server = QStringLiteral("smtp.example.org");
    store.userId = QStringLiteral("desk");
    store.sender = QStringLiteral("desk@example.org");
    SyncSmtpClient client{systemClock()};
    MailNotifier notifier{settings, store, prompt, systemClock(), client, dir.path()};
    int saves = 0;
    notifier.setSaveSettings([&saves] { ++saves; });
    QFile list(dir.filePath(QStringLiteral("svlist.txt")));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("a@example.org\r\n");
    list.close();

    // Cancel: nothing is written.
    QTimer::singleShot(0, &dlg, [this] {
        EXPECT_EQ(find<QLineEdit>("edServer")->text(), QStringLiteral("smtp.example.org"));
        EXPECT_EQ(find<QListWidget>("ListBox1")->count(), 1);
        find<QPushButton>("CancelBtn")->click();
    });
    showMailSetup(dlg, notifier);
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(store.password);

    // OK: written, mail stays off, so no connection is attempted.
    QTimer::singleShot(0, &dlg, [this] {
        find<QLineEdit>("edSmtpPassword")->setText(QStringLiteral("12345678"));
        find<QPushButton>("OKBtn")->click();
    });
    showMailSetup(dlg, notifier);
    EXPECT_EQ(saves, 1);
    ASSERT_TRUE(store.password);
    // The length matches the eight characters typed; the test only checks size, not the stored
    // form.
    EXPECT_EQ(store.password->size(), 8);
    EXPECT_FALSE(settings.enableMailNotify);
    EXPECT_FALSE(client.connected());
}

// Picking a security mode fills in its usual port: 25 at index 0, 587 at index 1, 465 at index 2.
// A port the user typed is kept when the mode changes.
TEST_F(MailSetupDialogTest, SecurityChoiceFillsInItsUsualPortUnlessAnotherWasSet)
{
    dlg.setSetup(completeSetup());
    auto* port = find<QLineEdit>("edPort");
    auto* security = find<QComboBox>("cbSecurity");
    EXPECT_EQ(port->text(), QStringLiteral("25"));
    security->setCurrentIndex(1);
    EXPECT_EQ(port->text(), QStringLiteral("587"));
    security->setCurrentIndex(2);
    EXPECT_EQ(port->text(), QStringLiteral("465"));
    port->setText(QStringLiteral("2465"));
    security->setCurrentIndex(1);
    EXPECT_EQ(port->text(), QStringLiteral("2465")) << "the user's own port stays";

    // A stored setup shows its own port whatever its security.
    MailSetup stored = completeSetup();
    // A stored non-default port (2525 with STARTTLS) must be shown as it is, and setup() must
    // return the same transport.
    stored.transport = {2525, SmtpSecurity::StartTls, QStringLiteral("/etc/ca.pem")};
    dlg.setSetup(stored);
    EXPECT_EQ(port->text(), QStringLiteral("2525"));
    EXPECT_EQ(security->currentText(), QStringLiteral("STARTTLS"));
    EXPECT_EQ(dlg.setup().transport, stored.transport);
}

TEST_F(MailSetupDialogTest, CaFileChooser)
{
    // Replaces the file dialogs with one whose open call always returns a fixed path, so the test
    // needs no user interaction.
    struct OneFile final : FileDialogs {
        QString getOpenFileName(const QString&, const QString&, const QString&) override
        {
            return QStringLiteral("/etc/ssl/company-ca.pem");
        }
        QString getSaveFileName(const QString&, const QString&, const QString&) override
        {
            return {};
        }
    } chooser;
    dlg.setFileDialogs(&chooser);
    find<QPushButton>("btnCaFile")->click();
    EXPECT_EQ(find<QLineEdit>("edCaFile")->text(), QStringLiteral("/etc/ssl/company-ca.pem"));
}

// Test-mail tests against a local server on 127.0.0.1. The certificates are made once per suite,
// and a failure is kept in `why` so that each test fails in SetUp with the reason.
class TestMailButtonTest : public MailSetupDialogTest {
protected:
    static void SetUpTestSuite()
    {
        certs = new test::TestCertificates;
        if (!certs->createCa() || !certs->createServer("good", "IP:127.0.0.1"))
            why = certs->why();
    }
    static void TearDownTestSuite() { delete certs; }

    void SetUp() override
    {
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        // The local address is padded with trailing spaces, and the subject below must carry it
        // verbatim, spaces included.
        dlg.setLocalAddressProvider([] { return QStringLiteral("10.1.2.3    "); });
    }

    /// The dialog's values for a STARTTLS server with login on 127.0.0.1.
    MailSetup tlsSetup(quint16 port)
    {
        MailSetup s = completeSetup();
        s.server = QStringLiteral("127.0.0.1");
        s.smtpNeedsAuth = true;
        s.smtpUsername = QStringLiteral("thuser");
        s.smtpPassword = QStringLiteral("secret");
        // The suite's CA file lets the STARTTLS check accept the server certificate made for IP
        // 127.0.0.1.
        s.transport = {port, SmtpSecurity::StartTls, certs->caFile()};
        return s;
    }

    static inline test::TestCertificates* certs = nullptr;
    static inline QString why;
};

// The test button sends with the values now in the fields and reports in a label. The click
// returns only after the attempt ends, so the result can be checked right away.
TEST_F(TestMailButtonTest, SendsWithTheValuesShownAndSaysSo)
{
    if (!test::LocalSmtpServer::available())
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    test::LocalSmtpServer server;
    test::LocalSmtpServer::Options options;
    options.tls = test::LocalSmtpServer::Options::Tls::StartTls;
    options.certFile = certs->certFile(QStringLiteral("good"));
    options.keyFile = certs->keyFile(QStringLiteral("good"));
    options.authRequired = true;
    ASSERT_TRUE(server.start(options)) << server.why().toStdString();
    dlg.setSetup(tlsSetup(server.port()));
    dlg.show();
    auto* button = find<QPushButton>("btnTestMail");
    auto* result = find<QLabel>("lbTestResult");
    EXPECT_EQ(button->text(), QStringLiteral("Send Test Mail"));
    button->click();
    EXPECT_EQ(result->text(), QStringLiteral("Test mail sent."));
    EXPECT_EQ(button->text(), QStringLiteral("Send Test Mail"));
    const auto records = server.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0][QStringLiteral("tls")].toBool());
    EXPECT_TRUE(test::messageLines(records[0])
                    .contains(QStringLiteral("Subject: Twin Harbor test alert - 10.1.2.3    ")));

    // A wrong password: the failing step and the server's reply.
    find<QLineEdit>("edSmtpPassword")->setText(QStringLiteral("wrong-one"));
    // With a wrong password, the result names the failing step and the server's 535 reply. Nothing
    // is delivered, and the dialog stays open.
    button->click();
    EXPECT_TRUE(result->text().startsWith(QStringLiteral("AUTH failed: 535")))
        << result->text().toStdString();
    EXPECT_EQ(server.records().size(), 1u);
    EXPECT_TRUE(dlg.isVisible());
}

// A listener that accepts the connection but never sends a greeting keeps the test mail waiting
// until it is cancelled.
TEST_F(TestMailButtonTest, CancelEndsAWaitForASilentServer)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    dlg.setSetup(tlsSetup(silent.serverPort()));
    dlg.show();
    auto* button = find<QPushButton>("btnTestMail");
    QElapsedTimer timer;
    timer.start();
    bool sawCancel = false;
    // The click below does not return until the attempt ends, so this timer fires inside the loop
    // that runs during the wait. It finds the button relabelled and OK disabled, then clicks again
    // to cancel.
    QTimer::singleShot(200, [&] {
        sawCancel = button->text() == QStringLiteral("Cancel Test");
        EXPECT_FALSE(find<QPushButton>("OKBtn")->isEnabled());
        button->click();
    });
    button->click();
    EXPECT_TRUE(sawCancel);
    // Cancelling must end the wait well within five seconds instead of letting it run to its own
    // timeout.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(find<QLabel>("lbTestResult")->text(), QStringLiteral("Test mail cancelled."));
    EXPECT_TRUE(find<QPushButton>("OKBtn")->isEnabled());
    EXPECT_FALSE(dlg.testMailRunning());
}

} // namespace
} // namespace th::notify
