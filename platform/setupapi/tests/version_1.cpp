#include <platform/file_version.h>

FILE_VERSION(1, 0, 0, 0);
