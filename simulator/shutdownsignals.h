#pragma once

#include <QObject>

class QSocketNotifier;

namespace robotsim {

// Turns SIGINT and SIGTERM into a Qt signal delivered by the event loop: the
// handler only writes the signal number to a pipe that a notifier watches.
// One instance per process.
class ShutdownSignals : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShutdownSignals)

public:
    explicit ShutdownSignals(QObject *parent = nullptr);
    ~ShutdownSignals() override;

    // False when the pipe or the handlers could not be set up.
    bool isActive() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
};

// Writing to a pipe or socket whose reader is gone fails with EPIPE instead of
// ending the process: a log piped into "head" must not stop the server.
void ignoreBrokenPipes();

} // namespace robotsim
