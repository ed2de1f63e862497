#pragma once

#include <QList>
#include <QMetaMethod>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>

#include <map>
#include <memory>

// A QSignalSpy on every signal an object declares, plus the order in which
// they fired, so that a test can compare the whole sequence of events, with
// their arguments, in one step: anything that should not have fired shows up.
class SignalSpies : public QObject
{
    Q_OBJECT

public:
    explicit SignalSpies(QObject *object);

    QSignalSpy &spy(const QByteArray &name) { return *m_spies.at(name); }
    qsizetype count(const QByteArray &name) const { return m_spies.at(name)->count(); }

    // "Name(arg,arg)" for every signal so far, in order. Byte strings are
    // shown with non-printable bytes as \xNN, text is quoted.
    QStringList log() const;
    void clear();

private slots:
    void noteSignal();

private:
    std::map<QByteArray, std::unique_ptr<QSignalSpy>> m_spies;
    QList<QByteArray> m_order;
};
