// The language tests stand for the tray client program: its own strings and
// the version information that names their language (US English).
#include <platform/file_version.h>

FILE_VERSION_LANGUAGE(5, 2, 0, 117, 0x0409, 1200);
