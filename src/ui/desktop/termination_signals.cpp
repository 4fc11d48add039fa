#include "ui/desktop/termination_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace ondrel {

namespace {

// The write end of the pipe, read by the handler.
volatile std::sig_atomic_t write_end = -1;

extern "C" void write_signal_number(int number) {
    const int saved_errno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // The pipe is non-blocking: when it is full, a close is already pending.
    (void)!::write(write_end, &byte, 1);
    errno = saved_errno;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "signal pipe");
    }
    write_end = pipe_[1];
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::_drain_pipe);

    const int numbers[] = {SIGTERM, SIGINT, SIGHUP};
    for (int i = 0; i < 3; ++i) {
        Installed& entry = installed_[i];
        entry.number = numbers[i];
        entry.installed = false;
        ::sigaction(entry.number, nullptr, &entry.previous);
        if (entry.number == SIGHUP && entry.previous.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = write_signal_number;
        sigemptyset(&action.sa_mask);
        // Restart interrupted system calls: the handler may run on any thread,
        // and a worker waiting for a command must not see EINTR because of it.
        action.sa_flags = SA_RESTART;
        entry.installed = ::sigaction(entry.number, &action, nullptr) == 0;
    }
}

TerminationSignals::~TerminationSignals() {
    for (Installed& entry : installed_) {
        if (entry.installed) {
            ::sigaction(entry.number, &entry.previous, nullptr);
        }
    }
    write_end = -1;
    delete notifier_;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void TerminationSignals::_drain_pipe() {
    unsigned char bytes[64];
    int last = 0;
    ssize_t count;
    while ((count = ::read(pipe_[0], bytes, sizeof bytes)) > 0) {
        last = bytes[count - 1];
    }
    if (last != 0) {
        emit received(last);
    }
}

}  // namespace ondrel
