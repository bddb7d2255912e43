// A stand-in program for the single-instance tests: claims the name given as
// its first argument. The first copy prints "first" and waits until later
// copies have asked it to come back (once, or as often as the second
// argument says), printing "activated" each time, then ends; a later copy
// prints "second" and ends at once.
#include "app/single_instance.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3)
        return 2;
    int activations = argc == 3 ? std::atoi(argv[2]) : 1;
    th::SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    if (!instance.claim()) {
        std::puts("second");
        return 0;
    }
    std::puts("first");
    std::fflush(stdout);
    QObject::connect(&instance, &th::SingleInstance::activationRequested, &app,
                     [&app, &activations]() {
                         std::puts("activated");
                         std::fflush(stdout);
                         if (--activations <= 0)
                             app.quit();
                     });
    QTimer::singleShot(30000, &app, [&app]() { app.exit(3); }); // never hang a test run
    return app.exec();
}
