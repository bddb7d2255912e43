#pragma once

#include <QCoreApplication>

namespace th::notify::test {

/// The one QCoreApplication of a test program that needs an event loop.
inline QCoreApplication& coreApp()
{
    if (QCoreApplication* existing = QCoreApplication::instance())
        return *existing;
    static int argc = 1;
    static char name[] = "notify_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

} // namespace th::notify::test
