#include "app/stop-signals.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

bool ignored(int signal)
{
    struct sigaction action {};
    return sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// A signal ignored since the start (nohup) is left out: blocked, it would be
// queued and read like any other instead of being discarded.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        if (!ignored(signal)) {
            sigaddset(&set, signal);
        }
    }
    return set;
}

void watch(int signals, int quit, const std::function<void(int)>& onSignal)
{
    pollfd waiting[2] = {{signals, POLLIN, 0}, {quit, POLLIN, 0}};
    while (true) {
        if (poll(waiting, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before quit, so a signal that is ready in the same round is still handed over.
        if ((waiting[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            if (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                onSignal(static_cast<int>(info.ssi_signo));
            }
        }
        if (waiting[1].revents != 0) {
            return;
        }
    }
}

// The set blocked at start is the one watched: one the process starts out
// ignoring is neither, whatever its disposition becomes later.
sigset_t blockedStopSignals = [] {
    sigset_t set;
    sigemptyset(&set);
    return set;
}();

} // namespace

void blockStopSignals()
{
    blockedStopSignals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &blockedStopSignals, nullptr);
}

StopSignalWatch::StopSignalWatch(std::function<void(int)> onSignal)
{
    const sigset_t set = blockedStopSignals;
    signals = signalfd(-1, &set, SFD_CLOEXEC);
    quit = eventfd(0, EFD_CLOEXEC);
    if (signals < 0 || quit < 0) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    watcher = std::thread(watch, signals, quit, std::move(onSignal));
}

StopSignalWatch::~StopSignalWatch()
{
    if (watcher.joinable()) {
        const std::uint64_t one = 1;
        while (write(quit, &one, sizeof one) < 0 && errno == EINTR) {
        }
        // Joined before the descriptors are closed, as the watcher polls them until it returns.
        watcher.join();
    }
    if (signals >= 0) {
        close(signals);
    }
    if (quit >= 0) {
        close(quit);
    }
}

void endBySignal(int signal)
{
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    // raise on a blocked signal would only leave it pending and return.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    // Only reached if the signal could not end the process.
    std::_Exit(128 + signal);
}
