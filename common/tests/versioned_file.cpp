/*
 * Gives the test program the file version 5.2.0.117.
 */
#include <platform/file_version.h>

FILE_VERSION(5, 2, 0, 117);
