// The one application object of a test program, made before the first test
// and deleted after the last, before static destruction begins. Built twice:
// th_testsupport_qt makes a QApplication (widgets), th_testsupport_qtcore a
// QCoreApplication (event loops, timers, sockets) for tests without widgets.
// A program gets it by linking one of the two; no test code calls it.

#include <gtest/gtest.h>

#ifdef TH_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <memory>

namespace {

class QtAppEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A test program started by hand needs no display either.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<TestApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[9] = "th_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<TestApplication> app_;
};

[[maybe_unused]] auto* const qtAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

} // namespace
