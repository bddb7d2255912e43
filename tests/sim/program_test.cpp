// twinharbor-sim as a process: serving, ctl, refusals, a clean end.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// TH_SIM_PROGRAM is a macro supplied at build time with the path to the program.
QString program()
{
    return QStringLiteral(TH_SIM_PROGRAM);
}

// code stays -1 when the process did not finish in time.
struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

// Waits up to 10 s; on timeout the process is killed and an Outcome with code -1 and no output
// comes back.
Outcome run(const QStringList& args)
{
    QProcess p;
    p.start(program(), args);
    Outcome r;
    if (!p.waitForFinished(10'000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitCode();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// Checks up to 100 times at 50 ms intervals, about 5 s, for the server's socket file to appear.
bool waitForSocket(const QString& path)
{
    for (int i = 0; i < 100; ++i) {
        if (QFileInfo(path).exists())
            return true;
        QThread::msleep(50);
    }
    return false;
}

} // namespace

TEST(SimProgram, ServesTakesFaultsAndEndsCleanly)
{
    ASSERT_TRUE(QFileInfo(program()).isExecutable()) << program().toStdString();
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("s.sock"));
    const QString state = dir.filePath(QStringLiteral("state.json"));
    QProcess sim;
    // The server keeps running in the background while "ctl" runs as separate processes that talk
    // to it over the socket.
    sim.start(program(), {QStringLiteral("--socket"), socket, QStringLiteral("--state"), state});
    ASSERT_TRUE(waitForSocket(socket));

    // An accepted command exits 0 and prints "ok" on stdout.
    Outcome r = run({QStringLiteral("ctl"), QStringLiteral("--socket"), socket,
                     QStringLiteral("pull"), QStringLiteral("0:1"), QStringLiteral("2")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("ok\n"));
    // The C++ literal passes a real backslash-r and backslash-n for the program to decode into CR
    // and LF; the status output then shows them as \x0d\x0a.
    r = run({QStringLiteral("ctl"), QStringLiteral("--socket"), socket, QStringLiteral("text"),
             QStringLiteral("0:1"), QStringLiteral("vendor"), QStringLiteral("X\\r\\n")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    r = run({QStringLiteral("ctl"), QStringLiteral("--socket"), socket, QStringLiteral("status")});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("adapter 1 \"USB2 Bridge\"")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("HDD2 state 0")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("\"X\\x0d\\x0a\""))) << r.out.toStdString();
    // Drive 5 is refused: exit code 1 with a message on stderr.
    r = run({QStringLiteral("ctl"), QStringLiteral("--socket"), socket, QStringLiteral("pull"),
             QStringLiteral("0:1"), QStringLiteral("5")});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(r.err.isEmpty());

    // On Unix terminate sends SIGTERM; the server must exit normally with code 0, remove its
    // socket and write the state file, since the vendor text changed.
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(10'000));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
    EXPECT_FALSE(QFileInfo(socket).exists());
    EXPECT_TRUE(QFileInfo(state).exists()); // the changed texts were kept

    // With the server gone, ctl fails to connect and exits with code 3.
    r = run({QStringLiteral("ctl"), QStringLiteral("--socket"), socket, QStringLiteral("status")});
    EXPECT_EQ(r.code, 3);
}

TEST(SimProgram, RefusesBadStartsWithAMessage)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("s.sock"));
    const QString scenario = dir.filePath(QStringLiteral("bad.json"));
    QFile f(scenario);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A scenario whose mode of 7 must be refused at start.
    f.write(R"({"adapters": ["a"], "devices": [{"ha": 0, "target": 1, "mode": 7}]})");
    f.close();
    const QString state = dir.filePath(QStringLiteral("state.json"));
    // A state file that is not JSON must be refused and keep its bytes.
    QFile s(state);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    s.write("precious");
    s.close();

    struct Case {
        QStringList args;
        int code;
        const char* mention;
    };
    // Exit code 1 for bad scenario or state files, 2 for bad arguments; each message names the
    // file, the key or the option.
    const Case cases[] = {
        {{QStringLiteral("--scenario"), scenario, QStringLiteral("--socket"), socket}, 1, "mode"},
        {{QStringLiteral("--scenario"), dir.filePath(QStringLiteral("none.json"))}, 1, "none.json"},
        {{QStringLiteral("--state"), state, QStringLiteral("--socket"), socket}, 1, "state"},
        {{QStringLiteral("--frobnicate")}, 2, "--frobnicate"},
        {{QStringLiteral("--socket")}, 2, "--socket"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.mention))) << r.err.toStdString();
    }
    // No refused start may leave a socket behind.
    EXPECT_FALSE(QFileInfo(socket).exists());
    ASSERT_TRUE(s.open(QIODevice::ReadOnly));
    EXPECT_EQ(s.readAll(), QByteArray("precious"));

    // --help exits 0 and shows the ctl usage.
    const Outcome help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("twinharbor-sim ctl")));
}
