#pragma once

#include <QString>
#include <QWidget>

namespace vantry {

// A read-only text box for the event displays. It keeps the whole text an
// event gave it (a received chunk can hold many kilobytes) but lays out only
// the part that fits, so a burst of large chunks costs no more than short
// ones. Bytes without a glyph show as a middle dot; Copy (context menu or
// Ctrl+C) takes the whole text.
class DisplayBox : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DisplayBox)
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    explicit DisplayBox(const QString &text = {}, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    // What the box shows: the start of the text as it is drawn.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void copy() const;

    QString m_text;
};

} // namespace vantry
