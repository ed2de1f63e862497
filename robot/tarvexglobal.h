#pragma once

#include <QtCore/qglobal.h>

// libTarvex is built with hidden visibility: only what carries this macro is
// visible to the programs that link it.
#if defined(TARVEX_LIBRARY)
#  define TARVEX_EXPORT Q_DECL_EXPORT
#else
#  define TARVEX_EXPORT Q_DECL_IMPORT
#endif
