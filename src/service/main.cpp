// twinharbord: the headless enclosure monitor.
#include "service/service_main.h"

int main(int argc, char** argv)
{
    return th::service::serviceMain(argc, argv);
}
