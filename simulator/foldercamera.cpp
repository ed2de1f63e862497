#include "foldercamera.h"

#include "cameraframes.h"

#include <QDir>
#include <QFile>

namespace robotsim {

FolderCamera::FolderCamera(const QString &folder)
    : m_folder(folder)
{
    const QDir dir(folder);
    m_files = dir.entryList({QStringLiteral("*.bmp"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")},
                            QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    for (QString &name : m_files)
        name = dir.filePath(name);
}

QList<QByteArray> FolderCamera::imageFrames(QByteArrayView parameters, bool)
{
    const std::optional<CameraRequest> request = CameraRequest::parse(parameters);
    if (!request)
        return {};
    // At most one round over the folder in search of a picture that can be sent.
    for (qsizetype tried = 0; tried < m_files.size(); ++tried) {
        const QString name = m_files[m_next];
        m_next = (m_next + 1) % m_files.size();
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly) || file.size() == 0 || file.size() > MaxPictureBytes)
            continue;
        const QByteArray bytes = file.readAll();
        if (holdsEndMarker(bytes, request->packetSize))
            continue;
        const bool jpeg = bytes.startsWith("\xFF\xD8");
        return pictureFrames(bytes, jpeg ? 1 : 0, request->packetSize);
    }
    return {};
}

} // namespace robotsim
