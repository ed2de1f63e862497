#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

class QWidget;

namespace vantry {

// A scripted demonstration: steps carried out on the window one after the
// other, a fixed interval apart. A step is a control's name, which clicks
// that button or check box; NAME=VALUE, which selects VALUE in a list or
// writes it into a text box; or nothing, which only waits.
class ButtonScript : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ButtonScript)

public:
    ButtonScript(QWidget *window, const QStringList &steps, int intervalMs, QObject *parent = nullptr);

    // The steps that name no control of the window, or a value its list lacks.
    QStringList invalidSteps() const;
    void start();
    bool finished() const { return m_next >= m_steps.size(); }

signals:
    void stepDone(const QString &step);

private:
    bool apply(const QString &step, bool dryRun) const;
    void runNext();

    QWidget *m_window;
    QStringList m_steps;
    qsizetype m_next = 0;
    QTimer m_timer;
};

} // namespace vantry
