// A stand-in program for the single-instance tests: claims the name given as
// its argument. The first copy prints "first" and waits until a second copy
// asks it to come back ("activated"), then ends; a later copy prints
// "second" and ends at once.
#include "app/single_instance.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    th::SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    if (!instance.claim()) {
        std::puts("second");
        return 0;
    }
    std::puts("first");
    std::fflush(stdout);
    QObject::connect(&instance, &th::SingleInstance::activationRequested, &app, [&app]() {
        std::puts("activated");
        std::fflush(stdout);
        app.quit();
    });
    QTimer::singleShot(30000, &app, [&app]() { app.exit(3); }); // never hang a test run
    return app.exec();
}
