#pragma once
// SIGTERM (a logout, `kill`), SIGINT (Ctrl-C in the terminal it was started
// from) and SIGHUP (that terminal closing) end Ondrel the way the window's
// close button does, so nothing the window would have written is lost.
//
// A signal handler may do almost nothing safely, so it only writes the signal
// number into a pipe; the event loop sees the pipe become readable and emits
// received() on the UI thread, where closing the window is safe. A signal that
// arrives before the event loop runs waits in the pipe.

#include <QObject>

#include <csignal>

class QSocketNotifier;

namespace ondrel {

class TerminationSignals : public QObject {
    Q_OBJECT
  public:
    // Installs the handlers. One object per process. SIGHUP stays ignored when
    // the program was started with it ignored, as `nohup` does.
    explicit TerminationSignals(QObject* parent = nullptr);
    // Puts back the handlers that were in place before.
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

  signals:
    // On the UI thread; several signals that arrive together give one call,
    // with the last of them.
    void received(int signal_number);

  private:
    void _drain_pipe();

    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    struct Installed {
        int number;
        bool installed;
        struct sigaction previous;
    };
    Installed installed_[3];
};

}  // namespace ondrel
