/*
 * Entry point; all start-up and the exit code come from twinHarborMain.
 */
#include "app/ui/app_main.h"

int main(int argc, char** argv)
{
    return th::twinHarborMain(argc, argv);
}
