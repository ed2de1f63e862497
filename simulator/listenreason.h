#pragma once

#include <QString>

namespace robotsim {

// Why a TCP listener cannot be opened on address and port, as the operating
// system says it ("Address already in use", "Permission denied"); empty when
// a listener could be opened there just now.
QString whyCannotListen(const QString &address, quint16 port);

} // namespace robotsim
