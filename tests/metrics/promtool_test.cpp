// Prometheus' own checker on what the renderer writes. promtool comes with
// Debian's "prometheus" package; without it the test is skipped.
#include "metrics/metrics.h"
#include "snapshots.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <utility>

namespace th::metrics {
namespace {

constexpr int kPromtoolMs = 30'000;

TEST(Promtool, AcceptsTheRendering)
{
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        GTEST_SKIP() << "promtool not found (Debian package prometheus)";

    for (const auto& [what, snapshot] :
         {std::pair{"a rich snapshot", test::richSnapshot()}, std::pair{"nothing", Snapshot{}}}) {
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
        ASSERT_TRUE(check.waitForStarted(kPromtoolMs));
        check.write(renderMetrics(snapshot));
        check.closeWriteChannel();
        ASSERT_TRUE(check.waitForFinished(kPromtoolMs));

        // Exit 0 and not one lint remark.
        EXPECT_EQ(check.exitStatus(), QProcess::NormalExit) << what;
        EXPECT_EQ(check.exitCode(), 0) << what;
        EXPECT_EQ(check.readAll().toStdString(), "") << what;
    }
}

} // namespace
} // namespace th::metrics
