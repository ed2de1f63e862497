#pragma once

#include <QtCore/qglobal.h>

// libKelvane is built with hidden visibility: only what carries this macro is
// visible to the programs that link it.
#if defined(KELVANE_LIBRARY)
#  define KELVANE_EXPORT Q_DECL_EXPORT
#else
#  define KELVANE_EXPORT Q_DECL_IMPORT
#endif
