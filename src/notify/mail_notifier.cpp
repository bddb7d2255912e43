/*
 * Builds and sends alert mail. The poll queues four-line event groups, and sendPendingMail sends
 * the whole queue as one message through the synchronous SMTP client; a failure keeps the queue
 * and sets a retry delay that grows with each further failure. Free functions read and write the
 * supervisor list, assemble a MailSetup from the account store and settings, and copy it into the
 * client's options; the notifier, the test mail and the setup dialog all go through them. Once
 * keepPendingMailIn names a file, the queue is rewritten there after each change and reloaded
 * ahead of newer events. applySetup writes a confirmed setup back and reconnects.
 */
#include "mail_notifier.h"

#include "common/logging.h"
#include "common/private_file.h"
#include "common/text.h"
#include "notify/password_cipher.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <utility>

namespace th::notify {

namespace {

const QString kSupervisorFile = QStringLiteral("svlist.txt");
const QString kProgramName = QStringLiteral("Twin Harbor");
const QString kAddressGap = QStringLiteral("    ");
// Addresses this short stay recipients but are left out of the To line.
constexpr int kShortestToEntry = 3;
// First line of a saved queue; what follows is four lines per event.
constexpr char kPendingHeader[] = "# Twin Harbor pending alert events, oldest first";
// Caps the shift in sendFailed: a poll period of at most about 2^41 ms shifted by 20 stays below
// 2^61, so the 64-bit delay cannot overflow before it is capped.
constexpr int kMaxDoublings = 20;

// Every field is zero-padded: the year to four digits, the others to two, so the line has a fixed
// width.
QString timeLine(const QDateTime& now)
{
    return QStringLiteral("Time : %1/%2/%3 %4:%5:%6")
        .arg(now.date().year(), 4, 10, QChar(u'0'))
        .arg(now.date().month(), 2, 10, QChar(u'0'))
        .arg(now.date().day(), 2, 10, QChar(u'0'))
        .arg(now.time().hour(), 2, 10, QChar(u'0'))
        .arg(now.time().minute(), 2, 10, QChar(u'0'))
        .arg(now.time().second(), 2, 10, QChar(u'0'));
}

QStringList eventLines(int bus, int target, const QString& text)
{
    // Device texts reach this line: keep the report four lines per event.
    return {QStringLiteral("Host Bus : %1").arg(bus), QStringLiteral("SCSI ID : %1").arg(target),
            QStringLiteral("Event : ") + singleLine(text), QString()};
}

// The caller must ensure at + 3 is in range. The pattern accepts a leading minus because
// eventLines prints any int.
bool isEventGroup(const QStringList& lines, qsizetype at)
{
    static const QRegularExpression bus(QStringLiteral("^Host Bus : -?\\d+$"));
    static const QRegularExpression target(QStringLiteral("^SCSI ID : -?\\d+$"));
    return bus.match(lines[at]).hasMatch() && target.match(lines[at + 1]).hasMatch()
           && lines[at + 2].startsWith(QLatin1String("Event : ")) && lines[at + 3].isEmpty();
}

// The server values, password and flags; transport and supervisors apart.
MailSetup storedServerValues(MailAccountStore& store, const Settings& settings)
{
    // Only present store values are copied; a missing one stays nullopt, so the dialog keeps its
    // field as it was.
    MailSetup setup;
    setup.server = store.smtpServer();
    setup.user = store.smtpUserId();
    setup.sender = store.smtpSender();
    setup.smtpUsername = store.smtpUsername();
    // A stored password is deciphered to bytes and read as UTF-8, matching how applySetup
    // enciphers its UTF-8 form.
    if (const auto stored = store.smtpPassword())
        setup.smtpPassword = QString::fromUtf8(decipherPassword(*stored));
    setup.enableMailNotify = settings.enableMailNotify;
    setup.smtpNeedsAuth = settings.smtpNeedsAuth;
    setup.filter = settings.notifyFilter();
    return setup;
}

} // namespace

Result<QStringList> readSupervisorList(const QString& path)
{
    QFile file(path);
    // A missing file is not an error: it simply means no supervisors yet.
    if (!file.exists())
        return QStringList();
    if (!file.open(QIODevice::ReadOnly))
        return Result<QStringList>::failure(
            QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString()));
    const QByteArray content = file.readAll();
    QList<QByteArray> lines = content.split('\n');
    // Example: "a\r\nb\r\n" splits into "a\r", "b\r" and "". The trailing empty piece is dropped
    // and the CRs chopped, giving "a" and "b". An empty file gives an empty list. Blank lines in
    // between stay as empty entries.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the end of the last line, not an entry
    QStringList addresses;
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        addresses.append(QString::fromUtf8(line));
    }
    return addresses;
}

Status writeSupervisorList(const QString& path, const QStringList& addresses)
{
    // Kept as private as the settings beside it; a save keeps its mode.
    const auto access = preparePrivateFile(path, privateFileAccess());
    // The access captured here is put back once the save has committed, because QSaveFile replaces
    // the file rather than rewriting it.
    if (!access)
        return Status::failure(access.error());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Status::failure(
            QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
    for (const QString& address : addresses)
        file.write(singleLine(address).toUtf8() + "\r\n");
    if (!file.commit())
        return Status::failure(
            QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
    // A failure to restore the access is returned even though the new list is already in place.
    if (Status restored = restoreFileAccess(path, *access); !restored)
        return restored;
    return {};
}

Result<MailSetup> readMailSetup(MailAccountStore& store, const Settings& settings,
                                const QString& supervisorListPath)
{
    // Server values come first and cannot fail. A bad transport or an unreadable list then fails
    // the whole read, in that order.
    MailSetup setup = storedServerValues(store, settings);
    const Result<MailTransport> transport = store.smtpTransport();
    if (!transport)
        return Result<MailSetup>::failure(transport.error());
    setup.transport = *transport;
    const Result<QStringList> list = readSupervisorList(supervisorListPath);
    if (!list)
        return Result<MailSetup>::failure(list.error());
    setup.supervisors = *list;
    return setup;
}

bool isComplete(const MailSetup& setup)
{
    if (!setup.server || !setup.user || !setup.sender || setup.supervisors.isEmpty())
        return false;
    // Only presence is tested: an empty user name or password still counts as given.
    return !setup.smtpNeedsAuth || (setup.smtpUsername && setup.smtpPassword);
}

void configureAlertClient(SmtpOptions& o, const MailSetup& setup)
{
    o.host = setup.server.value_or(QString());
    o.port = QString::number(setup.transport.port);
    o.security = setup.transport.security;
    o.caFile = setup.transport.caFile;
    o.localAddr = QStringLiteral("0.0.0.0");
    o.charSet = QStringLiteral("us-ascii");
    o.contentType = SmtpContentType::PlainText;
    o.ownHeaders = false;
    o.signOn = setup.user.value_or(QString());
    o.hdrFrom = setup.sender.value_or(QString());
    o.fromName = o.hdrFrom;
    if (setup.smtpNeedsAuth) {
        // On a plain connection the method is fixed to LOGIN. With STARTTLS or TLS the client may
        // pick the strongest method offered.
        o.authType = setup.transport.security == SmtpSecurity::None ? SmtpAuthType::Login
                                                                    : SmtpAuthType::Best;
        o.username = setup.smtpUsername.value_or(QString());
        o.password = setup.smtpPassword.value_or(QString());
    } else {
        o.authType = SmtpAuthType::None;
        // Clearing matters because the options live on in the client: a login left over from an
        // earlier setup must not be sent.
        o.username.clear();
        o.password.clear();
    }
    o.rcptName = setup.supervisors;
    QString to;
    for (const QString& rcpt : o.rcptName) {
        if (rcpt.size() > kShortestToEntry)
            to += rcpt + u';';
    }
    o.hdrTo = to;
}

std::vector<InterfaceAddresses> systemInterfaces()
{
    std::vector<InterfaceAddresses> out;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        InterfaceAddresses entry;
        entry.up = i.flags().testFlag(QNetworkInterface::IsUp);
        entry.loopback = i.flags().testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry& a : i.addressEntries())
            entry.addresses.append(a.ip());
        out.push_back(std::move(entry));
    }
    return out;
}

QString localAddressText(const std::vector<InterfaceAddresses>& interfaces, const QString& hostName)
{
    QString v4;
    QString v6;
    for (const InterfaceAddresses& i : interfaces) {
        // Interfaces that are down or loopback add nothing. Loopback addresses on other interfaces
        // are skipped below as well.
        if (!i.up || i.loopback)
            continue;
        for (const QHostAddress& a : i.addresses) {
            if (a.isLoopback())
                continue;
            if (a.protocol() == QAbstractSocket::IPv4Protocol)
                v4 += a.toString() + kAddressGap;
            else if (a.protocol() == QAbstractSocket::IPv6Protocol && !a.isLinkLocal())
                v6 += a.toString() + kAddressGap;
        }
    }
    const QString text = v4 + v6;
    return text.isEmpty() ? hostName + kAddressGap : text;
}

QString localAddressText()
{
    return localAddressText(systemInterfaces(), QHostInfo::localHostName());
}

Result<QString> sendTestMail(SyncSmtpClient& client, const MailSetup& setup,
                             const QString& localAddresses)
{
    // Checked before any option is touched, so an incomplete setup leaves the client as it was.
    if (!isComplete(setup))
        return Result<QString>::failure(
            QStringLiteral("The mail setup is incomplete: server, sender, user account, "
                           "supervisors and, with authentication, user name and password are "
                           "needed."));
    SmtpOptions& o = client.options();
    configureAlertClient(o, setup);
    o.hdrSubject = kProgramName + QStringLiteral(" test alert - ") + localAddresses;
    o.mailMessage = {timeLine(client.clock().localNow()), QString(),
                     QStringLiteral("This is a test mail from the mail notification setup."),
                     QStringLiteral("No event occurred. Alerts will be sent the same way.")};
    // A server may echo what it was sent; the password never leaves here.
    const QString password = o.password;
    auto scrubbed = [&password](QString text) {
        if (!password.isEmpty())
            text.replace(password, QStringLiteral("********"));
        return text;
    };
    auto failed = [&]() {
        // An empty failed step means nothing after the connect was reached, so the message names
        // "connect". The error text falls back to the last server reply.
        const QString step = client.engine().failedStep();
        QString text = client.engine().errorMessage();
        if (text.isEmpty())
            text = client.engine().lastResponse();
        // Aborts only an open connection, so a failed test does not leave a session half-open.
        if (client.connected())
            client.abort();
        qCWarning(lcMail).noquote() << "test mail:" << scrubbed(text);
        return Result<QString>::failure(
            scrubbed(QStringLiteral("%1 failed: %2")
                         .arg(step.isEmpty() ? QStringLiteral("connect") : step, text)));
    };
    if (!client.openSync())
        return failed();
    if (!client.mailSync())
        return failed();
    const QString reply = client.engine().lastResponse();
    // The reply to the message is read before QUIT, so it is the answer to DATA rather than to
    // QUIT.
    client.QuitSync();
    return scrubbed(reply);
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
      localAddresses_([] { return localAddressText(); })
{
    SmtpOptions& o = client_.options();
    o.localAddr = QStringLiteral("0.0.0.0");
    o.charSet = QStringLiteral("us-ascii");
    o.contentType = SmtpContentType::PlainText;
    o.ownHeaders = false;
    // Only completion reports come through this signal. Send results are read from the synchronous
    // calls' return values.
    connect(&client_, &SmtpClient::requestDone, this, &MailNotifier::onSmtpRequestDone);
}

QString MailNotifier::supervisorListPath() const
{
    return QDir(startDirectory_).filePath(kSupervisorFile);
}

void MailNotifier::appendEvents(const QStringList& lines, bool atFront)
{
    if (atFront)
        pending_ = lines + pending_;
    else
        pending_.append(lines);
    // Example: 998 events queued and 5 added gives an excess of 3, so 12 lines leave the front. On
    // load with atFront set, the loaded events are the front, so the oldest saved ones are dropped
    // first.
    const int excess = pendingEvents() - kMaxPendingEvents;
    if (excess > 0) {
        const qsizetype lines = static_cast<qsizetype>(excess) * kLinesPerEvent;
        pending_.remove(0, lines);
        // This counter only grows; sendPendingMail compares it before and after a send to see how
        // many sent lines were already dropped.
        droppedLines_ += lines;
        droppedUnlogged_ += excess;
    }
}

void MailNotifier::logDropped()
{
    if (droppedUnlogged_ == 0)
        return;
    qCWarning(lcMail).noquote() << QStringLiteral(
                                       "Mail queue full: the %1 oldest events were dropped "
                                       "(at most %2 are kept).")
                                       .arg(droppedUnlogged_)
                                       .arg(kMaxPendingEvents);
    droppedUnlogged_ = 0;
}

void MailNotifier::pendingChanged()
{
    // Without keepPendingMailIn the queue lives only in memory. A failed save is only logged, and
    // the queue itself is kept.
    if (pendingFile_.isEmpty())
        return;
    if (const Status saved = savePendingMail(pendingFile_); !saved)
        qCWarning(lcMail).noquote() << saved.error();
}

void MailNotifier::queueMailEvent(int bus, int target, const QString& text)
{
    // With mail off, events are not queued at all, so turning mail on later sends nothing older.
    if (!settings_.enableMailNotify)
        return;
    appendEvents(eventLines(bus, target, text), false);
    pendingChanged();
}

std::optional<std::uint32_t> MailNotifier::nextRetryTick() const
{
    if (failures_ == 0)
        return std::nullopt;
    return lastFailureTick_ + retryDelayMs_;
}

void MailNotifier::sendFailed()
{
    ++failures_;
    lastFailureTick_ = clock_.tickCount();
    // The poll period is at least 1 s, even if updateTimer is 0 or negative.
    const std::uint64_t poll =
        static_cast<std::uint64_t>(std::max(settings_.updateTimer, 1)) * 1000u;
    // Example: with updateTimer 30, failures 1, 2 and 3 give 30 s, 60 s and 120 s. From the sixth
    // failure (960 s) the cap of 600 s applies.
    const std::uint64_t delay = poll << std::min(failures_ - 1, kMaxDoublings);
    retryDelayMs_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(delay, kMaxRetryDelayMs));
    qCWarning(lcMail).noquote() << QStringLiteral(
                                       "Alert mail not sent (%1); %2 events kept, next try in "
                                       "%3 s.")
                                       .arg(client_.engine().errorMessage())
                                       .arg(pendingEvents())
                                       .arg(retryDelayMs_ / 1000);
}

void MailNotifier::sendPendingMail()
{
    // Runs before the empty check, so dropped events are reported even when there is nothing to
    // send.
    logDropped();
    if (pending_.isEmpty())
        return;
    const SmtpState state = client_.state();
    if (state != SmtpState::Ready && state != SmtpState::InternalReady)
        return; // a request is running; the lines go with the next send
    // Example: failure at tick 1000 with a 30000 ms delay. A poll at tick 30600 gives 29600 + 500
    // = 30100, which is at least 30000, so the send goes ahead despite the timer's jitter.
    if (failures_ > 0 && clock_.tickCount() - lastFailureTick_ + kRetrySlackMs < retryDelayMs_)
        return; // a failed server is not hammered: wait for the retry
    if (!client_.connected())
        connectMailServer();

    SmtpOptions& o = client_.options();
    // localAddressText_ was filled by the last connectMailServer call.
    o.hdrSubject = kProgramName + QStringLiteral(" alert - ") + localAddressText_;
    QStringList body = {timeLine(clock_.localNow()), QString()};
    // The counts are taken before mailSync, because the queue can change while it runs.
    const qsizetype sentLines = pending_.size();
    const qsizetype droppedBefore = droppedLines_;
    body.append(pending_);
    o.mailMessage = body;
    // Failures are reported through onSmtpRequestDone.
    if (!client_.mailSync()) {
        sendFailed();
        pendingChanged();
        return;
    }
    // A success resets the backoff, so the next failure starts again at one poll period.
    failures_ = 0;
    // Events queued while the send waited stay; any dropped from the front
    // meanwhile were among those just sent.
    const qsizetype sentStillQueued = sentLines - (droppedLines_ - droppedBefore);
    if (sentStillQueued > 0)
        pending_.remove(0, sentStillQueued);
    pendingChanged();
}

Status MailNotifier::savePendingMail(const QString& path) const
{
    // An empty queue is saved as no file, so a restart finds nothing to load.
    if (pending_.isEmpty()) {
        if (QFile::exists(path) && !QFile::remove(path))
            return Status::failure(QStringLiteral("Cannot remove \"%1\"").arg(path));
        return {};
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Status::failure(
            QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
    // The file is readable and writable by the owner only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QByteArray(kPendingHeader) + '\n');
    for (const QString& line : pending_)
        file.write(line.toUtf8() + '\n');
    if (!file.commit())
        return Status::failure(
            QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
    return {};
}

Status MailNotifier::loadPendingMail(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return Status::failure(
            QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString()));
    // Lines are split on LF only; a CR is kept as part of its line.
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // A file without the exact header line is refused as a whole.
    if (lines.isEmpty() || lines.first() != QLatin1String(kPendingHeader))
        return Status::failure(
            QStringLiteral("\"%1\" is not a saved alert queue (first line)").arg(path));
    lines.removeFirst();
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the end of the last line
    for (qsizetype at = 0; at < lines.size(); at += kLinesPerEvent) {
        if (lines.size() - at < kLinesPerEvent || !isEventGroup(lines, at))
            return Status::failure(
                QStringLiteral("\"%1\" is damaged: line %2 does not start an event")
                    .arg(path)
                    .arg(at + 2));
    }
    // Saved events are older than any queued since start, so they go in front.
    appendEvents(lines, true);
    return {};
}

Status MailNotifier::keepPendingMailIn(const QString& path)
{
    Status loaded = loadPendingMail(path);
    if (!loaded)
        return loaded; // the damaged file stays for someone to look at
    // The path is set only after a successful load, so a damaged file is never overwritten.
    pendingFile_ = path;
    // Writes the merged queue back at once; an empty queue removes the file.
    pendingChanged();
    return {};
}

void MailNotifier::connectMailServer()
{
    if (!settings_.enableMailNotify)
        return;
    // Looked up on each connect, so a subject reflects the addresses at the time of connecting.
    localAddressText_ = localAddresses_ ? localAddresses_() : QString();

    const Result<MailSetup> setup = readMailSetup(store_, settings_, supervisorListPath());
    if (!setup)
        qCWarning(lcMail).noquote() << setup.error();
    if (!setup || !isComplete(*setup)) {
        // This changes only the in-memory flag; queueMailEvent stops queueing from now on.
        settings_.enableMailNotify = false;
        prompt_.error(QStringLiteral("Mail Notify Setup error! Please setup again!"),
                      QStringLiteral("Mail Error"));
        return;
    }
    configureAlertClient(client_.options(), *setup);
    // Applied after configureAlertClient so that it wins over the stored port.
    if (!portOverride_.isEmpty())
        client_.options().port = portOverride_;
    // Failures are reported through onSmtpRequestDone.
    if (!client_.openSync())
        qCWarning(lcMail).noquote()
            << QStringLiteral("Mail server not reached (%1 failed): %2")
                   .arg(client_.engine().failedStep(), client_.engine().errorMessage());
}

void MailNotifier::quitIfConnected()
{
    if (client_.connected())
        client_.QuitSync();
}

void MailNotifier::onSmtpRequestDone(int requestType, int error)
{
    // Only the low 16 bits are taken as the error code. Zero, or a wait that was cancelled, shows
    // nothing.
    const int code = error & 0xFFFF;
    if (code == 0 || client_.waitsCancelled())
        return;
    // Raised from inside a poll: a box that waited would stop monitoring.
    prompt_.open(QStringLiteral("RqType=%1, Error=%2").arg(requestType).arg(code),
                 QStringLiteral("Send Email Error!"), PromptIcon::Error);
}

MailSetup MailNotifier::loadSetup()
{
    // Unlike readMailSetup, read errors here are only logged, so the dialog can still open and be
    // corrected.
    MailSetup setup = storedServerValues(store_, settings_);
    // The dialog opens in any case; what cannot be read shows its default.
    if (const Result<MailTransport> transport = store_.smtpTransport(); transport)
        setup.transport = *transport;
    else
        qCWarning(lcMail).noquote() << transport.error();
    if (const Result<QStringList> list = readSupervisorList(supervisorListPath()); list)
        setup.supervisors = *list;
    else
        qCWarning(lcMail).noquote() << list.error();
    return setup;
}

void MailNotifier::applySetup(const MailSetup& setup)
{
    // Each later setter is called before "&& stored", so every value is written even after an
    // earlier write failed.
    bool stored = store_.setSmtpServer(setup.server.value_or(QString()));
    stored = store_.setSmtpUserId(setup.user.value_or(QString())) && stored;
    stored = store_.setSmtpSender(setup.sender.value_or(QString())) && stored;
    stored = store_.setSmtpUsername(setup.smtpUsername.value_or(QString())) && stored;
    stored =
        store_.setSmtpPassword(encipherPassword(setup.smtpPassword.value_or(QString()).toUtf8()))
        && stored;
    stored = store_.setSmtpTransport(setup.transport) && stored;

    settings_.smtpNeedsAuth = setup.smtpNeedsAuth;
    settings_.enableMailNotify = setup.enableMailNotify;
    // The flags change in memory first; saveSettings_ below persists them when it is set.
    settings_.notifyFilter() = setup.filter;

    // The supervisor list is written even when the store failed. Each failure gets its own
    // message.
    if (const Status written = writeSupervisorList(supervisorListPath(), setup.supervisors);
        !written)
        prompt_.error(written.error(), QStringLiteral("Mail Setup"));
    if (!stored)
        prompt_.error(QStringLiteral("The mail server settings could not be saved."),
                      QStringLiteral("Mail Setup"));
    if (saveSettings_)
        saveSettings_();

    if (settings_.enableMailNotify) {
        // The old connection is closed first so the new server, port and login take effect. With
        // mail off, an open connection is left as it is.
        quitIfConnected();
        connectMailServer();
    }
}

} // namespace th::notify
