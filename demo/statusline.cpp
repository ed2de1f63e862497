/*
 * Builds a status bar of four plain-text labels: robot and manager state panels on the left, a
 * stretching message label, and a permanent rate label at the right. note and error share the
 * message label. error also keeps the text as the last error, colours it red and adds the prefix
 * "Error: ", while note clears that colour. The getters return the labels' current text, so
 * message() after an error includes the prefix.
 */
#include "statusline.h"

#include <QLabel>

namespace vantry {

namespace {

enum class Place { State, Message, Rate };

QLabel *addLabel(QStatusBar *bar, const char *name, Place place)
{
    auto *label = new QLabel(bar);
    label->setObjectName(QLatin1String(name));
    // Plain text keeps markup inside a message, such as "<b>", from being interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(6, 0, 6, 0);
    switch (place) {
    case Place::State:
        label->setFrameShape(QFrame::StyledPanel);
        bar->addWidget(label);
        break;
    case Place::Message:
        // A long message is cut, never widens the window.
        label->setMinimumWidth(1);
        // Stretch factor 1 lets this label take the leftover width between the state panels and
        // the rate.
        bar->addWidget(label, 1);
        break;
    case Place::Rate:
        bar->addPermanentWidget(label);
        break;
    }
    return label;
}

} // namespace

StatusLine::StatusLine(QWidget *parent)
    : QStatusBar(parent),
      m_robot(addLabel(this, "RobotState", Place::State)),
      m_manager(addLabel(this, "ManagerState", Place::State)),
      m_message(addLabel(this, "StatusMessage", Place::Message)),
      m_rate(addLabel(this, "LiveRate", Place::Rate))
{
    setObjectName(QStringLiteral("StatusLine"));
    setSizeGripEnabled(true);
    setRobotState(tr("Robot: not connected"));
    setManagerState(tr("Manager: not connected"));
}

void StatusLine::setRobotState(const QString &text)
{
    m_robot->setText(text);
}

void StatusLine::setManagerState(const QString &text)
{
    m_manager->setText(text);
}

void StatusLine::setRate(const QString &text)
{
    m_rate->setText(text);
}

void StatusLine::note(const QString &text)
{
    m_message->setStyleSheet(QString());
    m_message->setText(text);
    m_message->setToolTip(text);
}

void StatusLine::error(const QString &text)
{
    m_lastError = text;
    m_message->setStyleSheet(QStringLiteral("color: #c62828;"));
    m_message->setText(tr("Error: %1").arg(text));
    m_message->setToolTip(text);
}

QString StatusLine::robotState() const
{
    return m_robot->text();
}

QString StatusLine::managerState() const
{
    return m_manager->text();
}

QString StatusLine::rate() const
{
    return m_rate->text();
}

QString StatusLine::message() const
{
    return m_message->text();
}

} // namespace vantry
