// A French satellite of the language tests.
#include <platform/string_resources.h>

STRING_TABLE({199, u"Annuler"}, {212, u"OK"});
