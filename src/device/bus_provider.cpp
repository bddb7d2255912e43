/*
 * Keeps the quit-notifier descriptor process-wide in an atomic, -1 until set.
 */
#include "device/bus_provider.h"

#include <atomic>

namespace th {

namespace {
std::atomic<int> g_quitFd{-1};
} // namespace

void setQuitNotifierFd(int fd)
{
    g_quitFd = fd;
}

int quitNotifierFd()
{
    return g_quitFd;
}

} // namespace th
