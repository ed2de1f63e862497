/*
 * Displays one picture file. load reads it with a size cap, converts it to RGB32 and keeps it with
 * its file name. paintEvent draws it scaled into pictureRect over a dark fill, or draws a
 * placeholder text when nothing has loaded.
 */
#include "imageview.h"

#include <QImageReader>
#include <QPainter>

namespace vantry {

ImageView::ImageView(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(160, 120);
}

bool ImageView::load(const QString &fileName, QString *why)
{
    QImageReader reader(fileName);
    // The robot's largest pictures are 1600 x 1200; anything far beyond is no camera picture.
    reader.setAllocationLimit(64);
    QImage picture = reader.read();
    if (picture.isNull()) {
        *why = QStringLiteral("cannot show %1: %2").arg(fileName, reader.errorString());
        return false;
    }
    // Painting from the screen's own format is the cheap path.
    m_image = picture.convertToFormat(QImage::Format_RGB32);
    m_fileName = fileName;
    update();
    return true;
}

QRect ImageView::pictureRect() const
{
    if (m_image.isNull())
        return {};
    // For a 1600 x 1200 picture in a 480 x 300 widget, the fit is 400 x 300, placed at x 40, y 0.
    const QSize fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

QSize ImageView::sizeHint() const
{
    return {480, 360};
}

void ImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x20, 0x22, 0x26));
    if (m_image.isNull()) {
        painter.setPen(QColor(0x9a, 0xa0, 0xa6));
        painter.drawText(rect(), Qt::AlignCenter, tr("No picture yet"));
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), m_image);
}

} // namespace vantry
