// A second module with a string table of its own, under the ids the sample
// module uses too.
#include <platform/string_resources.h>

STRING_TABLE({7, u"Sieben"}, {9, u"Neun"});
