#pragma once

#include <QStatusBar>
#include <QString>

class QLabel;

namespace vantry {

// The window's status line: the state of both channels, the live view's
// rate, and the last message, which stays until the next one. Errors show in
// red and are kept apart, so a later note does not hide the last error.
class StatusLine : public QStatusBar
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusLine)

public:
    explicit StatusLine(QWidget *parent = nullptr);

    void setRobotState(const QString &text);
    void setManagerState(const QString &text);
    void setRate(const QString &text);
    void note(const QString &text);
    void error(const QString &text);

    QString robotState() const;
    QString managerState() const;
    QString rate() const;
    QString message() const;
    QString lastError() const { return m_lastError; }

private:
    QLabel *m_robot;
    QLabel *m_manager;
    QLabel *m_message;
    QLabel *m_rate;
    QString m_lastError;
};

} // namespace vantry
