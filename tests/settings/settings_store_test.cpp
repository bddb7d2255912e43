/*
 * Runs SettingsStore against real INI files in a temporary directory. loadSettings fills a
 * Settings and uses defaults where a core value is missing, unreadable or out of range. It raises
 * at most one warning through the ScriptedPrompt, whose queued expectations TearDown requires to
 * be used up. Other tests cover saving and reloading, refusing to rewrite a file that could not be
 * parsed, live reads of the mail strings and password bytes, file modes, and the order in which
 * the file path is chosen.
 */
#include "settings/settings_store.h"

#include "common/private_file.h"
#include "settings/preferences.h"
#include "support/scripted_prompt.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace th {
namespace {

using test::ScriptedPrompt;

// The single warning, with its caption, that a load raises when a core value is missing or
// unusable.
const char kWarning[] = "Registry key not found! Default value instead!";
const char kWarningCaption[] = "Registry not found";

class SettingsStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // dir is declared first, so the path lies inside an existing temporary directory. Tests may
    // point ini at other files in it.
    QString ini = dir.filePath("twinharbor.ini");
    ScriptedPrompt prompt;

    // Truncates, so each write replaces the whole file.
    void writeIni(const QByteArray& text)
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // An empty array is returned when the file cannot be opened.
    QByteArray readIni() const
    {
        QFile f(ini);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Queues one Ok-only warning, answered with Ok.
    void expectWarning()
    {
        prompt.expect(
            {kWarning, kWarningCaption, PromptIcon::Warning, PromptButtons::Ok, PromptAnswer::Ok});
    }
    void TearDown() override { EXPECT_TRUE(prompt.done()); }
};

// The five core values, all valid, so loading them raises no warning. Each differs from its
// default, so a test can tell a read value from a fallback.
const QByteArray kAllGeneral = "[General]\nUpdateTimer=5\nSaveLogHours=0\nCompareSpeed=3\n"
                               "ErrorPopup=0\nShowOnStart=1\n";

// Fields set beforehand, such as updateTimer 99 and enableMailNotify, are overwritten too. A
// missing file thus resets the fields checked here, not just leaves them.
TEST_F(SettingsStoreTest, FirstStartGivesDefaultsAndOneWarning)
{
    SettingsStore store(ini);
    Settings s;
    s.updateTimer = 99;
    s.enableMailNotify = true;
    expectWarning();
    store.loadSettings(s, prompt);
    const Settings defaults;
    EXPECT_EQ(defaults.updateTimer, s.updateTimer);
    EXPECT_EQ(defaults.saveLogHours, s.saveLogHours);
    EXPECT_EQ(defaults.compareSpeed, s.compareSpeed);
    EXPECT_TRUE(s.errorPopup);
    EXPECT_FALSE(s.showOnStart);
    EXPECT_FALSE(s.enableMailNotify);
    EXPECT_TRUE(s.failNotify);
    EXPECT_TRUE(s.removeNotify);
    EXPECT_FALSE(s.insertNotify);
    EXPECT_TRUE(s.fanNotify);
    EXPECT_TRUE(s.overHeatNotify);
    EXPECT_TRUE(s.rebuildNotify);
    EXPECT_FALSE(s.smtpNeedsAuth);
    EXPECT_EQ(store.loadProblem(),
              QStringLiteral("settings file %1 does not exist: defaults used").arg(ini));
}

// Mail flags and DesktopNotify fall back to defaults without a warning. Any non-zero integer reads
// as true, as SmtpNeedsAuth=7 shows.
TEST_F(SettingsStoreTest, PresentValuesAreKeptAndMailFlagsDefaultSilently)
{
    writeIni(kAllGeneral + "FailNotify=0\nSmtpNeedsAuth=7\n");
    SettingsStore store(ini);
    Settings s;
    store.loadSettings(s, prompt); // no warning: mail flags do not count
    EXPECT_TRUE(store.loadProblem().isEmpty());
    EXPECT_EQ(5, s.updateTimer);
    EXPECT_EQ(0, s.saveLogHours);
    EXPECT_EQ(3, s.compareSpeed);
    EXPECT_FALSE(s.errorPopup);
    EXPECT_TRUE(s.showOnStart);
    EXPECT_FALSE(s.failNotify);
    EXPECT_TRUE(s.smtpNeedsAuth); // non-zero is true
    EXPECT_TRUE(s.removeNotify);  // missing: default
    EXPECT_TRUE(s.desktopNotify); // a store from before the value: on, no warning
}

// Three missing core values still give one warning, and loadProblem lists them in this order.
TEST_F(SettingsStoreTest, PartlyMissingWarnsOnceAndKeepsWhatIsThere)
{
    writeIni("[General]\nSaveLogHours=6\nShowOnStart=1\n");
    SettingsStore store(ini);
    Settings s;
    expectWarning();
    store.loadSettings(s, prompt);
    EXPECT_EQ(store.loadProblem(),
              QStringLiteral("settings file %1 has no usable UpdateTimer, CompareSpeed, "
                             "ErrorPopup: defaults used")
                  .arg(ini));
    EXPECT_EQ(10, s.updateTimer);
    EXPECT_EQ(6, s.saveLogHours);
    EXPECT_EQ(2, s.compareSpeed);
    EXPECT_TRUE(s.errorPopup);
    EXPECT_TRUE(s.showOnStart);
}

TEST_F(SettingsStoreTest, OutOfRangeIntegersSilentlyTakeTheirDefaults)
{
    // The member pointer picks which int of Settings each case checks.
    struct Case {
        const char* name;
        const char* stored;
        int Settings::*field;
        int expected;
    };
    // Valid ranges are UpdateTimer 3 to 30, SaveLogHours 0 to 24 and CompareSpeed 1 to 3, with
    // defaults 10, 12 and 2. No warning is queued, so an out-of-range value must fall back without
    // raising one.
    const Case cases[] = {
        {"UpdateTimer", "2", &Settings::updateTimer, 10},
        {"UpdateTimer", "31", &Settings::updateTimer, 10},
        {"UpdateTimer", "3", &Settings::updateTimer, 3},
        {"UpdateTimer", "30", &Settings::updateTimer, 30},
        {"SaveLogHours", "25", &Settings::saveLogHours, 12},
        {"SaveLogHours", "-1", &Settings::saveLogHours, 12},
        {"SaveLogHours", "4294967295", &Settings::saveLogHours, 12}, // DWORD of -1
        {"SaveLogHours", "0", &Settings::saveLogHours, 0},
        {"SaveLogHours", "24", &Settings::saveLogHours, 24},
        {"CompareSpeed", "0", &Settings::compareSpeed, 2},
        {"CompareSpeed", "4", &Settings::compareSpeed, 2},
        {"CompareSpeed", "1", &Settings::compareSpeed, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A file of its own per case: QSettings caches files by name, size and time.
        ini = dir.filePath(QStringLiteral("range%1.ini").arg(n++));
        // A base file with every key in range, into which the case's key is swapped. For
        // UpdateTimer and "2", the line "UpdateTimer=7" becomes "UpdateTimer=2". CompareSpeed is
        // matched as "=3", since its base value differs.
        QByteArray text = "[General]\nUpdateTimer=7\nSaveLogHours=7\nCompareSpeed=3\nErrorPopup=1\n"
                          "ShowOnStart=0\n";
        text.replace(QByteArray(c.name) + "=" + (c.name == QByteArray("CompareSpeed") ? "3" : "7"),
                     QByteArray(c.name) + "=" + c.stored);
        writeIni(text);
        SettingsStore store(ini);
        Settings s;
        store.loadSettings(s, prompt);
        EXPECT_EQ(c.expected, s.*c.field) << c.name << "=" << c.stored;
    }
}

TEST_F(SettingsStoreTest, ValuesOfTheWrongTypeCountAsMissing)
{
    // Each line makes UpdateTimer unreadable as an int: letters, a byte array, a list (given twice
    // under the same key), a number past the int range, and an empty value. Each counts as
    // missing, so it warns and falls back to 10. The valid SaveLogHours=6 is kept, and
    // FanNotify=yes falls back quietly.
    const QByteArray wrong[] = {
        "UpdateTimer=abc\n",
        "UpdateTimer=@ByteArray(\\x1\\x2)\n",
        "UpdateTimer=\"5, 6\"\nUpdateTimer=5, 6\n",
        "UpdateTimer=99999999999\n",
        "UpdateTimer=\n",
    };
    int n = 0;
    for (const QByteArray& line : wrong) {
        ini = dir.filePath(QStringLiteral("wrong%1.ini").arg(n++));
        writeIni("[General]\n" + line
                 + "SaveLogHours=6\nCompareSpeed=1\nErrorPopup=0\nShowOnStart=0\nFanNotify=yes\n");
        SettingsStore store(ini);
        Settings s;
        expectWarning();
        store.loadSettings(s, prompt);
        EXPECT_EQ(10, s.updateTimer) << line.constData();
        EXPECT_EQ(6, s.saveLogHours) << line.constData();
        EXPECT_TRUE(s.fanNotify) << line.constData(); // silent default
    }
}

TEST_F(SettingsStoreTest, UnparsableFileIsReportedAndNeverWrittenOver)
{
    // A hand-edited file with a broken line: what QSettings cannot parse
    // would be lost if the file were rewritten.
    const QByteArray broken = kAllGeneral + "SMTPServer=mail\n\"SMTPSender boss@example.com\n";
    writeIni(broken);
    SettingsStore store(ini);
    Settings s;
    expectWarning();
    store.loadSettings(s, prompt);
    // Both save paths then refuse with FormatError, and the file keeps its exact bytes.
    EXPECT_EQ(5, s.updateTimer); // what could be read is still used
    EXPECT_EQ(SettingsStore::Status::FormatError, store.saveSettings(s));
    EXPECT_EQ(SettingsStore::Status::FormatError, store.writeString(setting::kSmtpServer, "x"));
    EXPECT_EQ(broken, readIni());
}

// Every flag is written as 0 or 1, the untouched mail flags included, and reads back as the same
// value.
TEST_F(SettingsStoreTest, SavedValuesLoadBackAsIntegers)
{
    Settings saved;
    saved.updateTimer = 5;
    saved.saveLogHours = 0;
    saved.compareSpeed = 1;
    saved.errorPopup = false;
    saved.showOnStart = true;
    saved.enableMailNotify = true;
    saved.failNotify = false;
    saved.insertNotify = true;
    saved.smtpNeedsAuth = true;
    saved.desktopNotify = false;
    {
        // This store is out of scope before the file is read.
        SettingsStore store(ini);
        EXPECT_EQ(SettingsStore::Status::Ok, store.saveSettings(saved));
    }
    const QByteArray text = readIni();
    for (const char* line :
         {"UpdateTimer=5", "SaveLogHours=0", "CompareSpeed=1", "ErrorPopup=0", "ShowOnStart=1",
          "EnableMailNotify=1", "FailNotify=0", "RemoveNotify=1", "InsertNotify=1", "FanNotify=1",
          "OverHeatNotify=1", "RebuildNotify=1", "SmtpNeedsAuth=1", "DesktopNotify=0"})
        EXPECT_TRUE(text.contains(line)) << line;

    SettingsStore store(ini);
    Settings loaded;
    store.loadSettings(loaded, prompt);
    EXPECT_EQ(5, loaded.updateTimer);
    EXPECT_EQ(0, loaded.saveLogHours);
    EXPECT_EQ(1, loaded.compareSpeed);
    EXPECT_FALSE(loaded.errorPopup);
    EXPECT_TRUE(loaded.showOnStart);
    EXPECT_TRUE(loaded.enableMailNotify);
    EXPECT_FALSE(loaded.failNotify);
    EXPECT_TRUE(loaded.insertNotify);
    EXPECT_TRUE(loaded.smtpNeedsAuth);
    EXPECT_FALSE(loaded.desktopNotify);
}

// Two stores on one file. What writer stores is seen by reader at once. Before any write, reads
// give nullopt and contains is false.
TEST_F(SettingsStoreTest, MailStringsAndPasswordBytesAreReadAfresh)
{
    SettingsStore writer(ini);
    SettingsStore reader(ini);
    EXPECT_EQ(std::nullopt, reader.readString(setting::kSmtpServer));
    EXPECT_FALSE(reader.contains(setting::kSmtpServer));

    // A NUL, high bytes, CR LF, and the characters =, comma and @ that QSettings text treats
    // specially. All nine bytes must come back unchanged.
    const QByteArray password("\x00\x9f\xff\r\n=,@x", 9);
    EXPECT_EQ(SettingsStore::Status::Ok,
              writer.writeString(setting::kSmtpServer, "mail.example.com"));
    EXPECT_EQ(SettingsStore::Status::Ok, writer.writeString(setting::kSmtpUserId, ""));
    EXPECT_EQ(SettingsStore::Status::Ok, writer.writeString(setting::kSmtpSender, "a@b.c, d@e.f"));
    EXPECT_EQ(SettingsStore::Status::Ok, writer.writeString(setting::kSmtpUsername, "@user"));
    EXPECT_EQ(SettingsStore::Status::Ok, writer.writeBinary(setting::kSmtpPassword, password));

    // The other store sees the new values without being reopened.
    EXPECT_EQ("mail.example.com", reader.readString(setting::kSmtpServer));
    EXPECT_EQ(QString(""), reader.readString(setting::kSmtpUserId)); // empty, yet present
    EXPECT_EQ("a@b.c, d@e.f", reader.readString(setting::kSmtpSender));
    EXPECT_EQ("@user", reader.readString(setting::kSmtpUsername));
    EXPECT_EQ(password, reader.readBinary(setting::kSmtpPassword));

    // An empty byte value is still present: it reads as an empty array, not nullopt.
    EXPECT_EQ(SettingsStore::Status::Ok, writer.writeBinary(setting::kSmtpPassword, {}));
    EXPECT_EQ(QByteArray(), reader.readBinary(setting::kSmtpPassword));
    EXPECT_TRUE(reader.contains(setting::kSmtpPassword));

    // A string where bytes belong (or bytes where a string belongs) is not taken.
    EXPECT_EQ(SettingsStore::Status::Ok, writer.writeString(setting::kSmtpPassword, "plain"));
    // The key stays present even though the typed read fails.
    EXPECT_EQ(std::nullopt, reader.readBinary(setting::kSmtpPassword));
    EXPECT_TRUE(reader.contains(setting::kSmtpPassword));
    EXPECT_EQ(SettingsStore::Status::Ok, writer.writeBinary(setting::kSmtpServer, "\x01"));
    EXPECT_EQ(std::nullopt, reader.readString(setting::kSmtpServer));
}

// saveSettings rewrites the core values without dropping mail strings written through writeString.
TEST_F(SettingsStoreTest, SavingKeepsTheMailValues)
{
    SettingsStore store(ini);
    ASSERT_EQ(SettingsStore::Status::Ok,
              store.writeString(setting::kSmtpServer, "smtp.example.org"));
    ASSERT_EQ(SettingsStore::Status::Ok, store.saveSettings(Settings{}));
    EXPECT_EQ("smtp.example.org", SettingsStore(ini).readString(setting::kSmtpServer));
}

TEST_F(SettingsStoreTest, UnwritableStoreReportsIt)
{
    // Root can write into read-only directories, so the check would prove nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes anywhere";
    SettingsStore store(dir.filePath("no/such/dir/x.ini"));
    // With the directory read-only, the missing subdirectories cannot be created. Write access is
    // restored before the check so that QTemporaryDir can still remove the directory.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const auto status = store.saveSettings(Settings{});
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(SettingsStore::Status::AccessError, status);
}

// Returns the permission bits, setuid, setgid and sticky included, or 0 if stat fails.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(SettingsStoreTest, TheFileHoldingThePasswordIsPrivateAndStaysSo)
{
    // With umask 022 a plain new file would be 0644, so 0600 shows that the store sets the mode
    // itself. The old mask is put back at the end.
    const mode_t oldMask = ::umask(022); // what would make a new file 0644
    SettingsStore store(ini);
    ASSERT_EQ(SettingsStore::Status::Ok, store.saveSettings(Settings{}));
    EXPECT_EQ(modeOf(ini), 0600u) << "first save";
    ASSERT_EQ(SettingsStore::Status::Ok, store.writeBinary(setting::kSmtpPassword, "\x01\x02"));
    EXPECT_EQ(modeOf(ini), 0600u) << "save over a 0600 file";

    // A mode the administrator chose is kept too.
    ASSERT_EQ(::chmod(QFile::encodeName(ini).constData(), 0640), 0);
    Settings changed;
    changed.updateTimer = 30;
    // A later save keeps the chosen 0640 rather than forcing 0600.
    ASSERT_EQ(SettingsStore::Status::Ok, store.saveSettings(changed));
    EXPECT_EQ(modeOf(ini), 0640u);
    ::umask(oldMask);
}

// Gives 0640 with the disk group only when the user id is non-zero, the disk group is known and
// the given groups include it. Root, a user without the group, or an unknown disk group each get
// 0600 and no group.
TEST(PrivateFileAccess, GroupDiskReadsWhenTheProgramRunsThroughIt)
{
    constexpr gid_t kDisk = 6;
    const gid_t withDisk[] = {100, kDisk};
    const gid_t without[] = {100};
    const FileAccess viaDisk = privateFileAccessFor(1000, withDisk, kDisk);
    EXPECT_EQ(viaDisk.mode, 0640u);
    EXPECT_EQ(viaDisk.group, kDisk);
    for (const FileAccess& ownerOnly :
         {privateFileAccessFor(0, withDisk, kDisk), privateFileAccessFor(1000, without, kDisk),
          privateFileAccessFor(1000, withDisk, std::nullopt)}) {
        EXPECT_EQ(ownerOnly.mode, 0600u);
        EXPECT_EQ(ownerOnly.group, std::nullopt);
    }
}

// An explicit path beats the environment variable, which beats the system location. The variable
// is set process-wide and cleared before the system path is checked. That path is recognised by
// the vendor and utility names in it.
TEST(SettingsStoreChoice, CommandLineThenEnvironmentThenSystem)
{
    QTemporaryDir dir;
    const QString fromEnv = dir.filePath("env.ini");
    qputenv(kSettingsEnvironment, fromEnv.toLocal8Bit());
    EXPECT_EQ(dir.filePath("cli.ini"),
              SettingsStore::forProgram(dir.filePath("cli.ini"))->fileName());
    EXPECT_EQ(fromEnv, SettingsStore::forProgram()->fileName());
    qunsetenv(kSettingsEnvironment);
    const QString system = SettingsStore::forProgram()->fileName();
    EXPECT_TRUE(system.contains("ORBEX")) << system.toStdString();
    EXPECT_TRUE(system.contains("Twin Harbor Utility")) << system.toStdString();
}

} // namespace
} // namespace th
