/*
 * Reports a fixed platform code; nothing is queried at run time.
 */
#include "app/lib_getwnver.h"

namespace th {

int GetWindowsVersion()
{
    return kPlatformNt;
}

} // namespace th
