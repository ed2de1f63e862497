#pragma once

#include "camerasource.h"

#include <QString>
#include <QStringList>

namespace robotsim {

// A camera that serves the pictures of a folder (*.bmp, *.jpg, *.jpeg), one
// per request, in name order, starting again after the last. A JPEG file
// (it starts with FF D8) is sent as kind 1, anything else as a bitmap, in
// frames of the requested packet size. Files larger than a frame header can
// announce, or that would show the end marker inside a frame, are skipped.
class FolderCamera : public CameraSource
{
public:
    explicit FolderCamera(const QString &folder);

    QStringList pictures() const { return m_files; }
    QList<QByteArray> imageFrames(QByteArrayView parameters, bool resetAfter) override;

private:
    QString m_folder;
    QStringList m_files;
    qsizetype m_next = 0;
};

} // namespace robotsim
