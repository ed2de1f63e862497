#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace vantry {

// The picture display: the last picture that loaded, scaled to fit the
// widget with its aspect ratio kept and centred on a dark background.
class ImageView : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImageView)

public:
    explicit ImageView(QWidget *parent = nullptr);

    // Shows the picture of a bitmap or JPEG file. A file that cannot be read
    // or decoded leaves the shown picture as it was: false, with the reason.
    bool load(const QString &fileName, QString *why);
    const QImage &image() const { return m_image; }
    QString fileName() const { return m_fileName; }

    // Where the picture is drawn inside the widget.
    QRect pictureRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
    QString m_fileName;
};

} // namespace vantry
