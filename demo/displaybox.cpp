/*
 * Draws a read-only text box in the style's line-edit look without using a QLineEdit, and lays out
 * only a prefix of its text. setText stores the text and schedules a repaint. paintEvent draws the
 * sunken panel, then the prefix from shownText, elided to the contents rectangle. Copying, by key
 * or by menu, takes the stored text, not the shown part.
 */
#include "displaybox.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionFrame>

namespace vantry {

namespace {

// A line edit's own inner margins, so both kinds of box line up.
constexpr int HorizontalMargin = 2;
constexpr int VerticalMargin = 1;

bool hasGlyph(QChar c)
{
    // Non-printable characters and U+00AD count as having no glyph; shownText replaces them with a
    // middle dot.
    return c.isPrint() && c.unicode() != 0xad;
}

} // namespace

DisplayBox::DisplayBox(const QString &text, QWidget *parent) : QWidget(parent), m_text(text)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Click focus lets the box receive Ctrl+C after it is clicked.
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_MacShowFocusRect);
}

void DisplayBox::setText(const QString &text)
{
    // Equal text skips both the tooltip update and the repaint.
    if (text == m_text)
        return;
    m_text = text;
    // Only a text longer than 200 characters gets a tooltip, which gives its length; a shorter
    // text clears the tooltip.
    setToolTip(m_text.size() > 200 ? tr("%n characters", nullptr, int(m_text.size())) : QString());
    update();
}

QString DisplayBox::shownText() const
{
    // No more characters than the box could show, even in its narrowest glyphs.
    const int room = qMax(1, width() / qMax(1, fontMetrics().horizontalAdvance(QLatin1Char('i'))) + 1);
    // Example: a 150-pixel box whose 'i' is 3 pixels wide keeps at most 51 characters (150 / 3 +
    // 1). elidedText in paintEvent then trims this to what actually fits.
    QString shown = m_text.left(room);
    for (QChar &c : shown) {
        if (!hasGlyph(c))
            c = QChar(0xb7);
    }
    return shown;
}

QSize DisplayBox::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    QStyleOptionFrame option;
    option.initFrom(this);
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    // The contents are 17 'x' widths by at least 14 pixels of height, plus the margins. The style
    // grows this as it would for a line edit, so both kinds of box get the same height.
    return style()->sizeFromContents(QStyle::CT_LineEdit, &option,
                                     QSize(fm.horizontalAdvance(QLatin1Char('x')) * 17 + 2 * HorizontalMargin,
                                           qMax(fm.height(), 14) + 2 * VerticalMargin),
                                     this);
}

QSize DisplayBox::minimumSizeHint() const
{
    // The box shrinks to four 'x' widths but never below the hinted height.
    return {fontMetrics().horizontalAdvance(QLatin1Char('x')) * 4 + 2 * HorizontalMargin, sizeHint().height()};
}

void DisplayBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionFrame panel;
    panel.initFrom(this);
    panel.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, this);
    panel.midLineWidth = 0;
    panel.state |= QStyle::State_Sunken | QStyle::State_ReadOnly;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);

    const QRect area = style()
                           ->subElementRect(QStyle::SE_LineEditContents, &panel, this)
                           .adjusted(HorizontalMargin, VerticalMargin, -HorizontalMargin, -VerticalMargin);
    painter.setPen(palette().color(QPalette::Text));
    const QString shown = fontMetrics().elidedText(shownText(), Qt::ElideRight, area.width());
    painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

void DisplayBox::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DisplayBox::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.addAction(tr("Copy"), this, &DisplayBox::copy)->setEnabled(!m_text.isEmpty());
    menu.exec(event->globalPos());
}

void DisplayBox::copy() const
{
    QApplication::clipboard()->setText(m_text);
}

} // namespace vantry
