// A German satellite of the language tests: a few strings, worded anew.
#include <platform/string_resources.h>

STRING_TABLE({199, u"Abbrechen"}, {212, u"OK"}, {298, u"Anmeldung erfolgreich"}, {299, u"%1%@%2% erfolgreich angemeldet"},
             {289, u"Der Abrechnungscode '%1%' oder die Zeit ist UNGÜLTIG"},
             {290, u"Abrechnungscode '%1%' oder Zeit UNGÜLTIG"});
