// The tray client's version information: it names the language of the
// program's own strings (US English), so that the language choice knows
// when no satellite is needed.
#include <platform/file_version.h>

FILE_VERSION_LANGUAGE(5, 2, 0, 117, 0x0409, 1200);
