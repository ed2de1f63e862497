#pragma once

#include <QString>

class QWidget;
class Tarvex;

namespace vantry {

// What the demo keeps between runs, in one INI file written through the
// property bag (so it is readable by its owner only): the window's geometry
// in group "Form1" and the control's saved entries in group "Tarvex1".
class FormSettings
{
public:
    explicit FormSettings(const QString &fileName) : m_fileName(fileName) {}

    QString fileName() const { return m_fileName; }

    // Restores what the file holds (nothing when it does not exist). A bad
    // entry stops the control's load there; the text says which, else empty.
    QString restore(QWidget &window, Tarvex &tarvex) const;
    // Writes both; throws robotlink::ControlError when the file cannot be written.
    void save(const QWidget &window, const Tarvex &tarvex) const;

private:
    QString m_fileName;
};

} // namespace vantry
