/*
 * Tests writeTextfileAtomically, which writes a metrics text file by replacing the target as a
 * whole and returns an empty string on success or an error text starting with "Cannot write
 * "<path>": ". Each test works inside a QTemporaryDir and checks the directory listing as well as
 * file contents, so a temporary file left behind counts as a failure. Small helpers read, write
 * and list files, and UmaskGuard pins the process umask for one test and restores it on scope
 * exit. The unwritable-directory case runs in a death-test child, so dropping root privileges
 * there leaves the test process untouched.
 */
#include "metrics/metrics.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace th::metrics {
namespace {

// Used as both the user and the group id when the death-test child runs as root and has to give
// root up.
constexpr uid_t kNobody = 65534;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // Returns a marker instead of empty bytes on failure, so a missing or unreadable file can
    // never match an expected empty content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // An ASSERT in a void helper returns from this helper only; the failure is still recorded and
    // the calling test keeps running.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList entries(const QString& dir)
{
    // Hidden is included so that a dot-prefixed temporary file left beside the target would appear
    // in the listing.
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// umask returns the previous mask; the constructor keeps it and the destructor puts it back.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask)
        : old_(::umask(mask))
    {
    }
    ~UmaskGuard() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(WriteTextfileAtomically, CreatesAFileThatOthersMayRead)
{
    // With umask 022, whether others may read depends only on the mode the writer asks for, not on
    // the environment's umask.
    const UmaskGuard umask(022);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("twinharbor.prom");

    EXPECT_EQ(writeTextfileAtomically(path, "twinharbor_paused 0\n"), QString());

    EXPECT_EQ(readAll(path), "twinharbor_paused 0\n");
    EXPECT_EQ(entries(dir.path()), QStringList{"twinharbor.prom"});
    // node_exporter reads the file as its own user.
    EXPECT_TRUE(QFileInfo(path).permissions() & QFileDevice::ReadOther);
}

TEST(WriteTextfileAtomically, ReplacesTheOldFileAsAWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("twinharbor.prom");
    writeFile(path, "old content\n");
    // Opened before the replacement and read only after it, so it holds the old file across the
    // call.
    QFile reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));

    EXPECT_EQ(writeTextfileAtomically(path, "new\n"), QString());

    EXPECT_EQ(readAll(path), "new\n");
    EXPECT_EQ(entries(dir.path()), QStringList{"twinharbor.prom"}); // no temporary file left
    // A reader that opened the old file still reads all of it: the new file
    // took its name instead of being written into it.
    EXPECT_EQ(reader.readAll(), "old content\n");
}

TEST(WriteTextfileAtomically, ErrorsNameThePathAndCreateNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeFile(dir.filePath("plain-file"), "x");
    ASSERT_TRUE(QDir(dir.path()).mkdir("a-directory"));

    // Three failing targets: a parent directory that does not exist, a parent that is a plain
    // file, and a path that is itself a directory.
    for (const QString& path :
         {dir.filePath("missing/twinharbor.prom"), dir.filePath("plain-file/twinharbor.prom"),
          dir.filePath("a-directory")}) {
        const QString error = writeTextfileAtomically(path, "twinharbor_paused 0\n");
        EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot write \"%1\": ").arg(path)))
            << error.toStdString();
    }
    // The listings show that no temporary file was created in the top directory or inside the
    // directory target.
    EXPECT_EQ(entries(dir.path()), (QStringList{"a-directory", "plain-file"}));
    EXPECT_EQ(entries(dir.filePath("a-directory")), QStringList());
    EXPECT_EQ(readAll(dir.filePath("plain-file")), "x");
}

TEST(WriteTextfileAtomicallyDeathTest, UnwritableDirectoryKeepsTheOldFile)
{
    QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    // Reachable for an unprivileged user, but the directory itself read-only.
    ASSERT_EQ(::chmod(top.path().toLocal8Bit().constData(), 0755), 0);
    const QString dir = top.filePath("textfiles");
    ASSERT_TRUE(QDir().mkdir(dir));
    const QString path = dir + "/twinharbor.prom";
    writeFile(path, "old content\n");
    // Without write permission on the directory no entry can be created or renamed into it, so the
    // replace has to fail.
    ASSERT_EQ(::chmod(dir.toLocal8Bit().constData(), 0555), 0);

    // Root writes anywhere; the attempt runs in a child that gives root up.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0
                && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0
                    || ::setuid(kNobody) != 0))
                std::_Exit(2);
            const QString error = writeTextfileAtomically(path, "new\n");
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            std::_Exit(error.isEmpty() ? 0 : 1);
        },
        testing::ExitedWithCode(1), "Cannot write \".*/textfiles/twinharbor\\.prom\": ");

    // Checked in the parent after the child exited: the old content and the single entry must
    // survive the failed attempt.
    EXPECT_EQ(readAll(path), "old content\n");
    EXPECT_EQ(entries(dir), QStringList{"twinharbor.prom"});
    ::chmod(dir.toLocal8Bit().constData(), 0755); // so that the temporary tree can go
}

} // namespace
} // namespace th::metrics
