/*
 * Drives a window from a list of text steps, one per timer tick. Each step finds a child of the
 * window by object name and acts on it. invalidSteps runs the same lookup as a dry run, so bad
 * steps can be reported before start. start resets the position and starts the timer; runNext
 * applies the next step, stops the timer after the last one and emits stepDone.
 */
#include "buttonscript.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

namespace vantry {

ButtonScript::ButtonScript(QWidget *window, const QStringList &steps, int intervalMs, QObject *parent)
    : QObject(parent), m_window(window), m_steps(steps)
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ButtonScript::runNext);
}

QStringList ButtonScript::invalidSteps() const
{
    QStringList invalid;
    for (const QString &step : m_steps) {
        if (!apply(step, true))
            invalid.append(step);
    }
    return invalid;
}

void ButtonScript::start()
{
    m_next = 0;
    if (!finished())
        m_timer.start();
}

bool ButtonScript::apply(const QString &step, bool dryRun) const
{
    // An empty step matches nothing and still counts as valid; when applied it only uses up one
    // interval.
    if (step.isEmpty())
        return true;
    const QString name = step.section(QLatin1Char('='), 0, 0);
    const bool assigns = step.contains(QLatin1Char('='));
    // Only the first '=' splits the step: for "Text2=a=b" the name is Text2 and the value is a=b.
    const QString value = step.section(QLatin1Char('='), 1);
    if (!assigns) {
        auto *button = m_window->findChild<QAbstractButton *>(name);
        if (button && !dryRun)
            button->click();
        return button != nullptr;
    }
    // A list is tried before a text box of the same name, and a value missing from the list fails
    // even in a dry run.
    if (auto *list = m_window->findChild<QComboBox *>(name)) {
        const int index = list->findText(value);
        if (index >= 0 && !dryRun)
            list->setCurrentIndex(index);
        return index >= 0;
    }
    if (auto *box = m_window->findChild<QLineEdit *>(name)) {
        if (!dryRun)
            box->setText(value);
        return true;
    }
    return false;
}

void ButtonScript::runNext()
{
    if (finished()) {
        m_timer.stop();
        return;
    }
    const QString step = m_steps.at(m_next++);
    apply(step, false);
    // Stopping right after the last step leaves no idle tick before finished() is seen.
    if (finished())
        m_timer.stop();
    emit stepDone(step);
}

} // namespace vantry
