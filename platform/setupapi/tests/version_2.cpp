#include <platform/file_version.h>

FILE_VERSION(2, 0, 0, 0);
