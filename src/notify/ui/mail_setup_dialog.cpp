/*
 * Builds a three-tab dialog for mail notification. The tabs are mail transport and login, the
 * supervisor list, and the event filter. A whole tab set hides while notification is off. setSetup
 * copies a MailSetup into the controls, and setup() reads them back into a fresh MailSetup. OK
 * runs acceptIfValid, which prompts about the first missing value and keeps the dialog open.
 * sendTestMail sends synchronously with the values on screen. It records the running client in
 * testClient_, so a second press, or reject, can abort it. showMailSetup loads the stored setup,
 * runs the dialog, and applies the result only when it is accepted.
 */
#include "mail_setup_dialog.h"

#include "notify/password_cipher.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSslCertificate>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QValidator>

namespace th::notify {

namespace {

// Caption of every warning prompt raised by the input checks.
const QString kCaption = QStringLiteral("Mail Setup");
// The test button switches between this text and kCancelTest while a test mail runs.
const QString kSendTest = QStringLiteral("Send Test Mail");
const QString kCancelTest = QStringLiteral("Cancel Test");
// Digits in the highest port number, 65535.
constexpr int kLongestPortText = 5;
constexpr int kHighestPort = 65535;
// Background colours of the SMTP login fields, switched by updateAuthControls.
const QColor kEnabledField(Qt::white);
const QColor kDisabledField(0xC0, 0xC0, 0xC0); // silver

constexpr int kFilterBoxWidth = 220;
constexpr int kFilterBoxHeight = 20;
constexpr int kFilterLabelTop = 16;

// Indexes filterBoxes_ and kFilterBoxInfo in this order, BadSector = 0 to Rebuild = 6, which gives
// the kFilterBoxes count of 7.
enum Filter { BadSector, Fail, Remove, Insert, Fan, OverHeat, Rebuild };

// The password is stored as its UTF-8 bytes in a fixed buffer: a longer one
// cannot be typed, rather than being cut when it is stored.
class PasswordBytesValidator final : public QValidator {
public:
    using QValidator::QValidator;
    // Counts UTF-8 bytes, not characters, so a 2-byte character such as "é" uses two of the
    // kMaxPasswordBytes. setMaxLength alone limits only characters.
    State validate(QString& input, int&) const override
    {
        return input.toUtf8().size() <= kMaxPasswordBytes ? Acceptable : Invalid;
    }
};

// The boxes the stored event filter fills (bad sector is always mailed).
constexpr std::array<std::pair<int, bool NotifyFilter::*>, 6> kFilterFields = {{
    {Fail, &NotifyFilter::failNotify},
    {Remove, &NotifyFilter::removeNotify},
    {Insert, &NotifyFilter::insertNotify},
    {Fan, &NotifyFilter::fanNotify},
    {OverHeat, &NotifyFilter::overHeatNotify},
    {Rebuild, &NotifyFilter::rebuildNotify},
}};

// Object name and visible caption of one event filter check box.
struct FilterBox {
    const char* name;
    const char* caption;
};
// Entries must follow the Filter enum, since buildFilterPage indexes this array by box number.
constexpr std::array<FilterBox, MailSetupDialog::kFilterBoxes> kFilterBoxInfo = {{
    {"cbBadSector", "Bad sector on HDD"},
    {"cbFail", "HDD failed"},
    {"cbRemove", "HDD is removed"},
    {"cbInsert", "HDD is inserted"},
    {"cbFan", "Fan failed"},
    {"cbOverHeat", "HDD over heat"},
    {"cbRebuild", "HDD rebuilding/compare"},
}};

void setFieldColour(QLineEdit* field, bool enabled)
{
    QPalette p = field->palette();
    // The Base role is the edit field's background.
    p.setColor(QPalette::Base, enabled ? kEnabledField : kDisabledField);
    field->setPalette(p);
}

QLineEdit* lineEdit(const char* name)
{
    // Created without a parent; the page layout it is added to takes ownership.
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    return edit;
}

} // namespace

MailSetupDialog::MailSetupDialog(Prompt& prompt, QWidget* parent)
    : QDialog(parent),
      prompt_(prompt)
{
    setObjectName(QStringLiteral("MailSetupDlg"));
    setWindowTitle(QStringLiteral("Mail Notification Setup"));

    cbEnableMailNotify_ = new QCheckBox(QStringLiteral("Enable mail notification"));
    cbEnableMailNotify_->setObjectName(QStringLiteral("cbEnableMailNotify"));

    pages_ = new QTabWidget;
    pages_->setObjectName(QStringLiteral("PageControl1"));
    // The pages are built before the connects below, because those use widgets that the build
    // functions create, such as edServer_ and btnTestMail_.
    pages_->addTab(buildMailPage(), QStringLiteral("Mail Setup"));
    pages_->addTab(buildSupervisorPage(), QStringLiteral("Supervisor"));
    pages_->addTab(buildFilterPage(), QStringLiteral("Event Filter"));

    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("OKBtn"));
    ok->setDefault(true);
    // Kept so a running test mail can disable OK.
    okButton_ = ok;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    // OK goes through the input checks; only acceptIfValid calls accept.
    connect(ok, &QPushButton::clicked, this, &MailSetupDialog::acceptIfValid);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(cbEnableMailNotify_);
    layout->addWidget(pages_);
    layout->addLayout(buttons);
    // A fixed dialog border: the size follows the contents, the user cannot resize.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // clicked fires only on user clicks, not on setChecked, so setSetup and showEvent call the
    // update functions themselves.
    connect(cbEnableMailNotify_, &QCheckBox::clicked, this, &MailSetupDialog::updatePagesVisible);
    connect(cbSmtpNeedsAuth_, &QCheckBox::clicked, this, &MailSetupDialog::updateAuthControls);
    // Typing the server or the account proposes the sender address.
    connect(edServer_, &QLineEdit::textChanged, this, [this] {
        // Overwrites the sender on every keystroke once both parts are filled. For example, user
        // "ops" and server "smtp" give "ops@smtp".
        if (!edUser_->text().isEmpty())
            edSender_->setText(edUser_->text() + u'@' + edServer_->text());
    });
    connect(edUser_, &QLineEdit::textChanged, this, [this] {
        if (!edServer_->text().isEmpty())
            edSender_->setText(edUser_->text() + u'@' + edServer_->text());
    });
    // currentIndexChanged also fires on setCurrentIndex, which is why setSetup blocks its signals.
    connect(cbSecurity_, &QComboBox::currentIndexChanged, this, &MailSetupDialog::onSecurityChosen);
    connect(btnCaFile_, &QPushButton::clicked, this, &MailSetupDialog::chooseCaFile);
    connect(btnTestMail_, &QPushButton::clicked, this, &MailSetupDialog::sendTestMail);
    // Default local address lookup; setLocalAddressProvider replaces it.
    localAddresses_ = [] { return localAddressText(); };
    // Brings the visibility, enabled state and positions into line with the initial control
    // values.
    updatePagesVisible();
    updateAuthControls();
    layoutFilterBoxes();
}

QWidget* MailSetupDialog::buildMailPage()
{
    // Kept as a member so failed checks can switch back to this tab.
    mailPage_ = new QWidget;
    mailPage_->setObjectName(QStringLiteral("tsMailSetup"));
    edServer_ = lineEdit("edServer");
    edSender_ = lineEdit("edSender");
    edUser_ = lineEdit("edUser");
    cbSmtpNeedsAuth_ = new QCheckBox(QStringLiteral("SMTP Needs Authentication"));
    cbSmtpNeedsAuth_->setObjectName(QStringLiteral("cbSmtpNeedsAuth"));
    edSmtpUsername_ = lineEdit("edSmtpUsername");
    edSmtpPassword_ = lineEdit("edSmtpPassword");
    edSmtpPassword_->setEchoMode(QLineEdit::Password);
    // The stored form holds the password in a fixed buffer.
    edSmtpPassword_->setMaxLength(kMaxPasswordBytes);
    // Parented to the field, so it is destroyed with it.
    edSmtpPassword_->setValidator(new PasswordBytesValidator(edSmtpPassword_));
    lbUsername_ = new QLabel(QStringLiteral("Username"));
    lbUsername_->setObjectName(QStringLiteral("lbSmtpUsername"));
    lbPassword_ = new QLabel(QStringLiteral("Password"));
    lbPassword_->setObjectName(QStringLiteral("lbSmtpPassword"));
    // Named outright: the labels are hidden while authentication is off.
    edSmtpUsername_->setAccessibleName(QStringLiteral("SMTP username"));
    edSmtpPassword_->setAccessibleName(QStringLiteral("SMTP password"));

    edPort_ = lineEdit("edPort");
    edPort_->setMaxLength(kLongestPortText + 1); // one more, so 65536 can be typed and refused
    // Accepts only digits and also the empty text; the 1 to 65535 range is checked in
    // transportValid.
    edPort_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), edPort_));
    edPort_->setText(QString::number(MailTransport::kDefaultPort));
    cbSecurity_ = new QComboBox;
    cbSecurity_->setObjectName(QStringLiteral("cbSecurity"));
    // In the order of the stored SmtpSecurity values.
    cbSecurity_->addItems(
        {QStringLiteral("None"), QStringLiteral("STARTTLS"), QStringLiteral("TLS")});
    edCaFile_ = lineEdit("edCaFile");
    edCaFile_->setAccessibleName(QStringLiteral("CA certificate file"));
    btnCaFile_ = new QPushButton(QStringLiteral("..."));
    btnCaFile_->setObjectName(QStringLiteral("btnCaFile"));
    // With autoDefault off, focusing these buttons does not take Enter away from OK.
    btnCaFile_->setAutoDefault(false);
    auto* caRow = new QHBoxLayout;
    caRow->addWidget(edCaFile_);
    caRow->addWidget(btnCaFile_);
    btnTestMail_ = new QPushButton(kSendTest);
    btnTestMail_->setObjectName(QStringLiteral("btnTestMail"));
    btnTestMail_->setAutoDefault(false);
    lbTestResult_ = new QLabel;
    lbTestResult_->setObjectName(QStringLiteral("lbTestResult"));
    lbTestResult_->setWordWrap(true);
    // Selectable, so a server error reply can be copied.
    lbTestResult_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* form = new QFormLayout(mailPage_);
    form->addRow(QStringLiteral("SMTP server"), edServer_);
    form->addRow(QStringLiteral("Port"), edPort_);
    form->addRow(QStringLiteral("Security"), cbSecurity_);
    form->addRow(QStringLiteral("CA certificates"), caRow);
    form->addRow(QStringLiteral("Sender Email"), edSender_);
    form->addRow(QStringLiteral("User account"), edUser_);
    form->addRow(cbSmtpNeedsAuth_);
    form->addRow(lbUsername_, edSmtpUsername_);
    form->addRow(lbPassword_, edSmtpPassword_);
    form->addRow(btnTestMail_);
    form->addRow(lbTestResult_);
    return mailPage_;
}

QWidget* MailSetupDialog::buildSupervisorPage()
{
    supervisorPage_ = new QWidget;
    supervisorPage_->setObjectName(QStringLiteral("tsSupervisor"));
    listBox1_ = new QListWidget;
    listBox1_->setObjectName(QStringLiteral("ListBox1"));
    // Extended selection lets Delete remove several addresses at once.
    listBox1_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    edNewUser_ = lineEdit("edNewUser");
    listBox1_->setAccessibleName(QStringLiteral("System supervisor list"));
    edNewUser_->setAccessibleName(QStringLiteral("New supervisor e-mail address"));
    auto* add = new QPushButton(QStringLiteral("Add"));
    add->setObjectName(QStringLiteral("btnAdd"));
    add->setAutoDefault(false);
    auto* remove = new QPushButton(QStringLiteral("Delete"));
    remove->setObjectName(QStringLiteral("btnDelete"));
    remove->setAutoDefault(false);

    connect(add, &QPushButton::clicked, this, [this] {
        // A blank entry would be a recipient no server accepts; as the last
        // one it would fail every mail.
        const QString text = edNewUser_->text().trimmed();
        if (!text.isEmpty())
            listBox1_->addItem(text);
        // The field is cleared even when its text was blank and nothing was added.
        edNewUser_->clear();
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        // selectedItems returns a list copy, and deleting a QListWidgetItem removes it from the
        // widget, so deleting inside the loop is allowed.
        for (QListWidgetItem* item : listBox1_->selectedItems())
            delete item;
    });

    auto* entry = new QHBoxLayout;
    entry->addWidget(edNewUser_);
    entry->addWidget(add);
    entry->addWidget(remove);
    auto* layout = new QVBoxLayout(supervisorPage_);
    layout->addWidget(
        new QLabel(QStringLiteral("System supervisor list (Enter the e-mail address)")));
    layout->addWidget(listBox1_);
    layout->addLayout(entry);
    return supervisorPage_;
}

QWidget* MailSetupDialog::buildFilterPage()
{
    // No layout: the boxes are placed by absolute positions in layoutFilterBoxes.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsEventFilter"));
    auto* label = new QLabel(QStringLiteral("Determine error events to send mail"), page);
    label->move(kFilterLeft, kFilterLabelTop);
    for (int i = 0; i < kFilterBoxes; ++i) {
        auto* box = new QCheckBox(QLatin1String(kFilterBoxInfo[i].caption), page);
        box->setObjectName(QLatin1String(kFilterBoxInfo[i].name));
        box->setLayoutDirection(Qt::RightToLeft); // caption on the left of the box
        box->resize(kFilterBoxWidth, kFilterBoxHeight);
        // Stored by Filter index, which setSetup and setup() use through kFilterFields.
        filterBoxes_[i] = box;
    }
    // kFilterFields has no BadSector entry, so setSetup and setup() never touch this box; it stays
    // checked.
    filterBoxes_[BadSector]->setChecked(true);
    // Positioned by the filter pattern, not by a layout.
    page->setMinimumSize(kFilterLeft * 2 + kFilterBoxWidth,
                         kFilterTop + kFilterStep * kFilterBoxes + kFilterBoxHeight);
    return page;
}

void MailSetupDialog::layoutFilterBoxes()
{
    // Hidden boxes do not advance top, so shown boxes stack without gaps. With the pattern
    // {2,1,0,0,0,0,1}, bad sector sits disabled at 44, failed is enabled at 68, and rebuild is
    // enabled at 92.
    int top = kFilterTop;
    for (int i = 0; i < kFilterBoxes; ++i) {
        QCheckBox* box = filterBoxes_[i];
        const int mode = kFilterPattern[i];
        box->setVisible(mode != 0);
        box->setEnabled(mode == 1);
        if (mode != 0) {
            box->move(kFilterLeft, top);
            top += kFilterStep;
        }
    }
}

void MailSetupDialog::updatePagesVisible()
{
    // Hides the whole tab widget; with the fixed-size layout, the dialog shrinks to the check box
    // and buttons.
    pages_->setVisible(cbEnableMailNotify_->isChecked());
}

void MailSetupDialog::updateAuthControls()
{
    const bool on = cbSmtpNeedsAuth_->isChecked();
    // The labels are disabled too, and the fields also get the silver background.
    for (QWidget* w :
         {static_cast<QWidget*>(lbUsername_), static_cast<QWidget*>(lbPassword_),
          static_cast<QWidget*>(edSmtpUsername_), static_cast<QWidget*>(edSmtpPassword_)})
        w->setEnabled(on);
    setFieldColour(edSmtpUsername_, on);
    setFieldColour(edSmtpPassword_, on);
}

// Unlike the typing handlers, this only fills an empty sender, so a stored sender shown on open is
// kept.
void MailSetupDialog::suggestSender()
{
    if (!edServer_->text().isEmpty() && !edUser_->text().isEmpty() && edSender_->text().isEmpty())
        edSender_->setText(edUser_->text() + u'@' + edServer_->text());
}

// shownSecurity_ holds the previous choice, because the signal passes only the new index.
void MailSetupDialog::onSecurityChosen(int index)
{
    // The usual port follows the choice unless the user set another one.
    const QString previousUsual =
        QString::number(usualPort(static_cast<SmtpSecurity>(shownSecurity_)));
    // An empty port, or one equal to the old choice's usual port, is taken as not set by the user
    // and is replaced. Any other port is left alone.
    if (edPort_->text() == previousUsual || edPort_->text().isEmpty())
        edPort_->setText(QString::number(usualPort(static_cast<SmtpSecurity>(index))));
    shownSecurity_ = index;
}

void MailSetupDialog::chooseCaFile()
{
    const QString caption = QStringLiteral("CA certificates");
    const QString filter = QStringLiteral("PEM certificates (*.pem *.crt);;All files (*)");
    // The injected chooser is used when set, otherwise the Qt dialog; both start at the current
    // path.
    const QString file =
        fileDialogs_ ? fileDialogs_->getOpenFileName(caption, edCaFile_->text(), filter)
                     : QFileDialog::getOpenFileName(this, caption, edCaFile_->text(), filter);
    // An empty result means the chooser was cancelled, so the path stays.
    if (!file.isEmpty())
        edCaFile_->setText(file);
}

bool MailSetupDialog::transportValid()
{
    // Each refusal switches to the mail tab, warns, and returns false.
    auto refuse = [this](const char* text) {
        pages_->setCurrentWidget(mailPage_);
        prompt_.ask(QLatin1String(text), kCaption, PromptIcon::Warning, PromptButtons::Ok);
        return false;
    };
    bool number = false;
    const int port = edPort_->text().toInt(&number);
    // "" and "abc" fail to parse; "0" and "65536" parse but fall outside the range.
    if (!number || port < 1 || port > kHighestPort)
        return refuse("SMTP port must be a number from 1 to 65535!");
    const QString caFile = edCaFile_->text().trimmed();
    // An empty CA path needs no check.
    if (!caFile.isEmpty()) {
        QFile file(caFile);
        if (!file.open(QIODevice::ReadOnly))
            return refuse("CA certificate file cannot be read!");
        // The file must hold at least one PEM certificate.
        if (QSslCertificate::fromDevice(&file, QSsl::Pem).isEmpty())
            return refuse("CA certificate file holds no PEM certificate!");
    }
    return true;
}

void MailSetupDialog::sendTestMail()
{
    // While the send waits the window stays live, so a second click re-enters here. A non-null
    // testClient_ marks that click as a cancel request.
    if (testClient_) {
        testCancelled_ = true;
        testClient_->abort();
        return;
    }
    if (!transportValid())
        return;
    // The values on screen, not the stored setup.
    const MailSetup values = setup();
    // The client lives on this stack frame; testClient_ points at it only while the send runs.
    SyncSmtpClient client(*clock_);
    testClient_ = &client;
    testCancelled_ = false;
    btnTestMail_->setText(kCancelTest);
    // OK is disabled, so the dialog cannot be accepted mid-send.
    okButton_->setEnabled(false);
    lbTestResult_->setText(QStringLiteral("Sending test mail..."));
    // The QPointer turns null if the dialog is deleted while the send waits.
    const QPointer<MailSetupDialog> alive(this);
    const Result<QString> sent =
        notify::sendTestMail(client, values, localAddresses_ ? localAddresses_() : QString());
    if (!alive)
        return; // the dialog went away during the wait
    testClient_ = nullptr;
    btnTestMail_->setText(kSendTest);
    okButton_->setEnabled(true);
    // A cancel is checked before the result, so an aborted send reads "cancelled" whatever sent
    // holds.
    if (testCancelled_)
        lbTestResult_->setText(QStringLiteral("Test mail cancelled."));
    else if (sent)
        lbTestResult_->setText(QStringLiteral("Test mail sent."));
    else
        lbTestResult_->setText(sent.error());
    // On success the tooltip carries the text that sendTestMail returned; on failure it is
    // cleared.
    lbTestResult_->setToolTip(sent ? *sent : QString());
}

void MailSetupDialog::reject()
{
    // Marks the cancel before aborting, so the pending sendTestMail reports it as cancelled once
    // it returns.
    if (testClient_) {
        testCancelled_ = true;
        testClient_->abort();
    }
    QDialog::reject();
}

void MailSetupDialog::setSetup(const MailSetup& setup)
{
    // Absent optional values leave the field's current text.
    if (setup.server)
        edServer_->setText(*setup.server);
    if (setup.user)
        edUser_->setText(*setup.user);
    if (setup.sender)
        edSender_->setText(*setup.sender);
    cbEnableMailNotify_->setChecked(setup.enableMailNotify);
    for (const auto& [box, field] : kFilterFields)
        filterBoxes_[box]->setChecked(setup.filter.*field);
    {
        const QSignalBlocker quiet(cbSecurity_); // the stored port stays as stored
        // The index is taken as an SmtpSecurity value, matching the item order in buildMailPage.
        cbSecurity_->setCurrentIndex(static_cast<int>(setup.transport.security));
    }
    // Synced by hand, since the blocked signal skipped onSecurityChosen.
    shownSecurity_ = cbSecurity_->currentIndex();
    edPort_->setText(QString::number(setup.transport.port));
    edCaFile_->setText(setup.transport.caFile);
    lbTestResult_->clear();
    if (setup.smtpUsername)
        edSmtpUsername_->setText(*setup.smtpUsername);
    if (setup.smtpPassword)
        edSmtpPassword_->setText(*setup.smtpPassword);
    // setChecked does not emit clicked, hence updateAuthControls at the end.
    cbSmtpNeedsAuth_->setChecked(setup.smtpNeedsAuth);
    listBox1_->clear();
    listBox1_->addItems(setup.supervisors);
    layoutFilterBoxes();
    updatePagesVisible();
    updateAuthControls();
}

MailSetup MailSetupDialog::setup() const
{
    // Optional fields are always set, even to empty text.
    MailSetup s;
    s.server = edServer_->text();
    s.user = edUser_->text();
    s.sender = edSender_->text();
    s.smtpUsername = edSmtpUsername_->text();
    s.smtpPassword = edSmtpPassword_->text();
    s.enableMailNotify = cbEnableMailNotify_->isChecked();
    s.smtpNeedsAuth = cbSmtpNeedsAuth_->isChecked();
    for (const auto& [box, field] : kFilterFields)
        s.filter.*field = filterBoxes_[box]->isChecked();
    // A port that does not parse is 0, which the checks refuse.
    s.transport.port = edPort_->text().toInt();
    s.transport.security = static_cast<SmtpSecurity>(cbSecurity_->currentIndex());
    s.transport.caFile = edCaFile_->text().trimmed();
    for (int i = 0; i < listBox1_->count(); ++i)
        s.supervisors.append(listBox1_->item(i)->text());
    return s;
}

void MailSetupDialog::showEvent(QShowEvent* event)
{
    // Each showing opens on the mail tab.
    pages_->setCurrentWidget(mailPage_);
    suggestSender();
    updatePagesVisible();
    updateAuthControls();
    QDialog::showEvent(event);
}

void MailSetupDialog::acceptIfValid()
{
    bool valid = true;
    // refuse clears valid instead of returning, so the authentication and transport checks still
    // run after a missing-value prompt.
    auto refuse = [this, &valid](const char* text, QWidget* page) {
        pages_->setCurrentWidget(page);
        prompt_.ask(QLatin1String(text), kCaption, PromptIcon::Warning, PromptButtons::Ok);
        valid = false;
    };
    // Only the first missing value among supervisor, server and sender is reported.
    if (listBox1_->count() == 0)
        refuse("Supervisor not assigned!", supervisorPage_);
    else if (edServer_->text().isEmpty())
        refuse("SMTP server not assigned!", mailPage_);
    else if (edSender_->text().isEmpty())
        refuse("Sender's Email not assigned!", mailPage_);
    if (cbSmtpNeedsAuth_->isChecked()) {
        if (edSmtpUsername_->text().isEmpty())
            refuse("SMTP username not assigned!", mailPage_);
        else if (edSmtpPassword_->text().isEmpty())
            refuse("SMTP password not assigned!", mailPage_);
    }
    if (!transportValid())
        valid = false;
    if (valid)
        accept();
}

void showMailSetup(MailSetupDialog& dialog, MailNotifier& notifier)
{
    dialog.setSetup(notifier.loadSetup());
    // The setup is applied only on OK; Cancel discards the edits.
    if (dialog.exec() != QDialog::Accepted)
        return;
    notifier.applySetup(dialog.setup());
}

} // namespace th::notify
