#include "mail_notifier.h"

#include "common/text.h"
#include "notify/password_cipher.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QSaveFile>

#include <utility>

namespace th::notify {

namespace {

const QString kSupervisorFile = QStringLiteral("svlist.txt");
const QString kProgramName = QStringLiteral("Twin Harbor");
// Addresses this short stay recipients but are left out of the To line.
constexpr int kShortestToEntry = 3;

} // namespace

SupervisorFile readSupervisorList(const QString& path)
{
    SupervisorFile result;
    QFile file(path);
    if (!file.exists())
        return result;
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString());
        return result;
    }
    const QByteArray content = file.readAll();
    QList<QByteArray> lines = content.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the end of the last line, not an entry
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        result.addresses.append(QString::fromUtf8(line));
    }
    return result;
}

QString writeSupervisorList(const QString& path, const QStringList& addresses)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString());
    for (const QString& address : addresses)
        file.write(singleLine(address).toUtf8() + "\r\n");
    if (!file.commit())
        return QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString());
    return {};
}

QString localAddressText()
{
    QString text;
    const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
    for (const QHostAddress& address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            text += address.toString() + QStringLiteral("    ");
    }
    return text;
}

MailNotifier::MailNotifier(Settings& settings, MailAccountStore& store, Prompt& prompt,
                           const Clock& clock, SyncSmtpClient& client, QString startDirectory,
                           QObject* parent)
    : QObject(parent),
      settings_(settings),
      store_(store),
      prompt_(prompt),
      clock_(clock),
      client_(client),
      startDirectory_(std::move(startDirectory)),
      localAddresses_(&localAddressText)
{
    SmtpOptions& o = client_.options();
    o.localAddr = QStringLiteral("0.0.0.0");
    o.charSet = QStringLiteral("us-ascii");
    o.contentType = SmtpContentType::PlainText;
    o.ownHeaders = false;
    connect(&client_, &SmtpClient::requestDone, this, &MailNotifier::onSmtpRequestDone);
}

QString MailNotifier::supervisorListPath() const
{
    return QDir(startDirectory_).filePath(kSupervisorFile);
}

void MailNotifier::QueueMailEvent(int bus, int target, const QString& text)
{
    if (!settings_.enableMailNotify)
        return;
    pending_.append(QStringLiteral("Host Bus : %1").arg(bus));
    pending_.append(QStringLiteral("SCSI ID : %1").arg(target));
    // Device texts reach this line: keep the report four lines per event.
    pending_.append(QStringLiteral("Event : ") + singleLine(text));
    pending_.append(QString());
}

void MailNotifier::sendPendingMail()
{
    if (pending_.isEmpty())
        return;
    const SmtpState state = client_.state();
    if (state != SmtpState::Ready && state != SmtpState::InternalReady)
        return; // a request is running; the lines go with the next send
    if (!client_.connected())
        connectMailServer();

    SmtpOptions& o = client_.options();
    o.hdrSubject = kProgramName + QStringLiteral(" alert - ") + localAddressText_;
    const QDateTime now = clock_.localNow();
    QStringList body;
    body.append(QStringLiteral("Time : %1/%2/%3 %4:%5:%6")
                    .arg(now.date().year(), 4, 10, QChar(u'0'))
                    .arg(now.date().month(), 2, 10, QChar(u'0'))
                    .arg(now.date().day(), 2, 10, QChar(u'0'))
                    .arg(now.time().hour(), 2, 10, QChar(u'0'))
                    .arg(now.time().minute(), 2, 10, QChar(u'0'))
                    .arg(now.time().second(), 2, 10, QChar(u'0')));
    body.append(QString());
    // Taken now: events queued while the send waits go with the next mail.
    body.append(std::exchange(pending_, {}));
    o.mailMessage = body;
    // Failures are reported through onSmtpRequestDone.
    client_.mailSync();
}

void MailNotifier::connectMailServer()
{
    if (!settings_.enableMailNotify)
        return;
    localAddressText_ = localAddresses_ ? localAddresses_() : QString();

    SmtpOptions& o = client_.options();
    o.port = port_;
    bool incomplete = false;
    auto take = [&incomplete](const std::optional<QString>& value) {
        if (!value)
            incomplete = true;
        return value.value_or(QString());
    };
    o.host = take(store_.smtpServer());
    o.signOn = take(store_.smtpUserId());
    o.hdrFrom = take(store_.smtpSender());
    if (settings_.smtpNeedsAuth) {
        o.authType = SmtpAuthType::Login;
        o.username = take(store_.smtpUsername());
        o.password.clear();
        if (const auto stored = store_.smtpPassword())
            o.password = QString::fromUtf8(decipherPassword(*stored));
        else
            incomplete = true;
    } else {
        o.authType = SmtpAuthType::None;
    }
    o.fromName = o.hdrFrom;

    o.rcptName.clear();
    const SupervisorFile list = readSupervisorList(supervisorListPath());
    o.rcptName = list.addresses;
    QString to;
    for (const QString& rcpt : o.rcptName) {
        if (rcpt.size() > kShortestToEntry)
            to += rcpt + u';';
    }
    o.hdrTo = to;

    if (o.rcptName.isEmpty() || incomplete) {
        settings_.enableMailNotify = false;
        prompt_.error(QStringLiteral("Mail Notify Setup error! Please setup again!"),
                      QStringLiteral("Mail Error"));
        return;
    }
    // Failures are reported through onSmtpRequestDone.
    client_.openSync();
}

void MailNotifier::quitIfConnected()
{
    if (client_.connected())
        client_.QuitSync();
}

void MailNotifier::onSmtpRequestDone(int requestType, int error)
{
    const int code = error & 0xFFFF;
    if (code == 0)
        return;
    // Raised from inside a poll: a box that waited would stop monitoring.
    prompt_.open(QStringLiteral("RqType=%1, Error=%2").arg(requestType).arg(code),
                 QStringLiteral("Send Email Error!"), PromptIcon::Error);
}

MailSetup MailNotifier::loadSetup()
{
    MailSetup setup;
    setup.server = store_.smtpServer();
    setup.user = store_.smtpUserId();
    setup.sender = store_.smtpSender();
    setup.smtpUsername = store_.smtpUsername();
    if (const auto stored = store_.smtpPassword())
        setup.smtpPassword = QString::fromUtf8(decipherPassword(*stored));
    setup.enableMailNotify = settings_.enableMailNotify;
    setup.smtpNeedsAuth = settings_.smtpNeedsAuth;
    setup.failNotify = settings_.failNotify;
    setup.removeNotify = settings_.removeNotify;
    setup.insertNotify = settings_.insertNotify;
    setup.fanNotify = settings_.fanNotify;
    setup.overHeatNotify = settings_.overHeatNotify;
    setup.rebuildNotify = settings_.rebuildNotify;
    const SupervisorFile list = readSupervisorList(supervisorListPath());
    setup.supervisors = list.addresses;
    return setup;
}

void MailNotifier::applySetup(const MailSetup& setup)
{
    bool stored = store_.setSmtpServer(setup.server.value_or(QString()));
    stored = store_.setSmtpUserId(setup.user.value_or(QString())) && stored;
    stored = store_.setSmtpSender(setup.sender.value_or(QString())) && stored;
    stored = store_.setSmtpUsername(setup.smtpUsername.value_or(QString())) && stored;
    stored =
        store_.setSmtpPassword(encipherPassword(setup.smtpPassword.value_or(QString()).toUtf8()))
        && stored;

    settings_.smtpNeedsAuth = setup.smtpNeedsAuth;
    settings_.enableMailNotify = setup.enableMailNotify;
    settings_.failNotify = setup.failNotify;
    settings_.removeNotify = setup.removeNotify;
    settings_.insertNotify = setup.insertNotify;
    settings_.fanNotify = setup.fanNotify;
    settings_.overHeatNotify = setup.overHeatNotify;
    settings_.rebuildNotify = setup.rebuildNotify;

    const QString error = writeSupervisorList(supervisorListPath(), setup.supervisors);
    if (!error.isEmpty())
        prompt_.error(error, QStringLiteral("Mail Setup"));
    if (!stored)
        prompt_.error(QStringLiteral("The mail server settings could not be saved."),
                      QStringLiteral("Mail Setup"));
    if (saveSettings_)
        saveSettings_();

    if (settings_.enableMailNotify) {
        quitIfConnected();
        connectMailServer();
    }
}

} // namespace th::notify
