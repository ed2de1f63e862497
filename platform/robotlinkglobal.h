#pragma once

#include <QtCore/qglobal.h>

// The platform classes that belong to the public API (the error type and the
// property bags) are built into libKelvane and exported from it; every other
// symbol of the libraries is hidden.
#if defined(ROBOTLINK_PLATFORM_LIBRARY)
#  define ROBOTLINK_EXPORT Q_DECL_EXPORT
#else
#  define ROBOTLINK_EXPORT Q_DECL_IMPORT
#endif
