// twinharborctl: status, events, test mail and maintenance of the enclosures
// from the command line.
#include "ctl/ctl_app.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("twinharborctl"));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return th::ctl::runCtl(arguments, th::ctl::processConsole());
}
