// A stand-in program for the single-instance tests: claims the name given as
// its first argument. The first copy prints "first" and waits until later
// copies have asked it to come back (once, or as often as the second
// argument says), printing "activated" each time, then ends; a later copy
// prints "second" and ends at once.
//
// "--squat-as-nobody PATH" instead plays another local user: it becomes user
// nobody, listens on PATH, prints "listening" and answers every connection
// until it is stopped.
#include "app/single_instance.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int squatAsNobody(QCoreApplication& app, const char* path)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0
        || ::setuid(nobody->pw_uid) != 0)
        return 4;
    QLocalServer server;
    if (!server.listen(QString::fromLocal8Bit(path)))
        return 5;
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server]() {
        while (QLocalSocket* socket = server.nextPendingConnection())
            socket->write("activate\n"); // whatever a running copy might say
    });
    std::puts("listening");
    std::fflush(stdout);
    QTimer::singleShot(30000, &app, [&app]() { app.exit(3); }); // never hang a test run
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--squat-as-nobody") == 0)
        return squatAsNobody(app, argv[2]);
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
