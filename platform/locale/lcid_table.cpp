/*
 * Maps Windows locale identifiers to names and three-letter abbreviations, and names back to
 * identifiers, from constant tables compiled into the program. A lookup by LCID bisects the main
 * table, while a lookup by name scans it from the top, since the rows are not ordered by name. A
 * neutral LCID is looked for in a short list first; otherwise it is derived from the main table by
 * building the language's default locale and cutting its name short. The tables never change, so
 * the lookups need no set-up, order of calls or locking, and the views they return point into
 * string literals.
 */
#include "lcid_table.h"

#include <winnls.h>

#include <platform/text.h>

#include <algorithm>
#include <array>
#include <iterator>

namespace platform::locale {
namespace {

// Sorted by LCID. Alternate sort orders keep their locale's abbreviation.
constexpr LocaleEntry kLocales[] = {
    {LOCALE_INVARIANT, u"", u"IVL"},
    {0x00000401, u"ar-SA", u"ARA"},
    {0x00000402, u"bg-BG", u"BGR"},
    {0x00000403, u"ca-ES", u"CAT"},
    {0x00000404, u"zh-TW", u"CHT"},
    {0x00000405, u"cs-CZ", u"CSY"},
    {0x00000406, u"da-DK", u"DAN"},
    {0x00000407, u"de-DE", u"DEU"},
    {0x00000408, u"el-GR", u"ELL"},
    {0x00000409, u"en-US", u"ENU"},
    {0x0000040A, u"es-ES_tradnl", u"ESP"},
    {0x0000040B, u"fi-FI", u"FIN"},
    {0x0000040C, u"fr-FR", u"FRA"},
    {0x0000040D, u"he-IL", u"HEB"},
    {0x0000040E, u"hu-HU", u"HUN"},
    {0x0000040F, u"is-IS", u"ISL"},
    {0x00000410, u"it-IT", u"ITA"},
    {0x00000411, u"ja-JP", u"JPN"},
    {0x00000412, u"ko-KR", u"KOR"},
    {0x00000413, u"nl-NL", u"NLD"},
    {0x00000414, u"nb-NO", u"NOR"},
    {0x00000415, u"pl-PL", u"PLK"},
    {0x00000416, u"pt-BR", u"PTB"},
    {0x00000417, u"rm-CH", u"RMC"},
    {0x00000418, u"ro-RO", u"ROM"},
    {0x00000419, u"ru-RU", u"RUS"},
    {0x0000041A, u"hr-HR", u"HRV"},
    {0x0000041B, u"sk-SK", u"SKY"},
    {0x0000041C, u"sq-AL", u"SQI"},
    {0x0000041D, u"sv-SE", u"SVE"},
    {0x0000041E, u"th-TH", u"THA"},
    {0x0000041F, u"tr-TR", u"TRK"},
    {0x00000420, u"ur-PK", u"URD"},
    {0x00000421, u"id-ID", u"IND"},
    {0x00000422, u"uk-UA", u"UKR"},
    {0x00000423, u"be-BY", u"BEL"},
    {0x00000424, u"sl-SI", u"SLV"},
    {0x00000425, u"et-EE", u"ETI"},
    {0x00000426, u"lv-LV", u"LVI"},
    {0x00000427, u"lt-LT", u"LTH"},
    {0x00000428, u"tg-Cyrl-TJ", u"TAJ"},
    {0x00000429, u"fa-IR", u"FAR"},
    {0x0000042A, u"vi-VN", u"VIT"},
    {0x0000042B, u"hy-AM", u"HYE"},
    {0x0000042C, u"az-Latn-AZ", u"AZE"},
    {0x0000042D, u"eu-ES", u"EUQ"},
    {0x0000042E, u"hsb-DE", u"HSB"},
    {0x0000042F, u"mk-MK", u"MKI"},
    {0x00000432, u"tn-ZA", u"TSN"},
    {0x00000434, u"xh-ZA", u"XHO"},
    {0x00000435, u"zu-ZA", u"ZUL"},
    {0x00000436, u"af-ZA", u"AFK"},
    {0x00000437, u"ka-GE", u"KAT"},
    {0x00000438, u"fo-FO", u"FOS"},
    {0x00000439, u"hi-IN", u"HIN"},
    {0x0000043A, u"mt-MT", u"MLT"},
    {0x0000043B, u"se-NO", u"SME"},
    {0x0000043E, u"ms-MY", u"MSL"},
    {0x0000043F, u"kk-KZ", u"KKZ"},
    {0x00000440, u"ky-KG", u"KYR"},
    {0x00000441, u"sw-KE", u"SWK"},
    {0x00000442, u"tk-TM", u"TUK"},
    {0x00000443, u"uz-Latn-UZ", u"UZB"},
    {0x00000444, u"tt-RU", u"TTT"},
    {0x00000445, u"bn-IN", u"BNG"},
    {0x00000446, u"pa-IN", u"PAN"},
    {0x00000447, u"gu-IN", u"GUJ"},
    {0x00000448, u"or-IN", u"ORI"},
    {0x00000449, u"ta-IN", u"TAI"},
    {0x0000044A, u"te-IN", u"TEL"},
    {0x0000044B, u"kn-IN", u"KDI"},
    {0x0000044C, u"ml-IN", u"MYM"},
    {0x0000044D, u"as-IN", u"ASM"},
    {0x0000044E, u"mr-IN", u"MAR"},
    {0x0000044F, u"sa-IN", u"SAN"},
    {0x00000450, u"mn-MN", u"MON"},
    {0x00000451, u"bo-CN", u"BOB"},
    {0x00000452, u"cy-GB", u"CYM"},
    {0x00000453, u"km-KH", u"KHM"},
    {0x00000454, u"lo-LA", u"LAO"},
    {0x00000456, u"gl-ES", u"GLC"},
    {0x00000457, u"kok-IN", u"KNK"},
    {0x0000045A, u"syr-SY", u"SYR"},
    {0x0000045B, u"si-LK", u"SIN"},
    {0x0000045D, u"iu-Cans-CA", u"IUS"},
    {0x0000045E, u"am-ET", u"AMH"},
    {0x00000461, u"ne-NP", u"NEP"},
    {0x00000462, u"fy-NL", u"FYN"},
    {0x00000463, u"ps-AF", u"PAS"},
    {0x00000464, u"fil-PH", u"FPO"},
    {0x00000465, u"dv-MV", u"DIV"},
    {0x00000468, u"ha-Latn-NG", u"HAU"},
    {0x0000046A, u"yo-NG", u"YOR"},
    {0x0000046B, u"quz-BO", u"QUB"},
    {0x0000046C, u"nso-ZA", u"NSO"},
    {0x0000046D, u"ba-RU", u"BAS"},
    {0x0000046E, u"lb-LU", u"LBX"},
    {0x0000046F, u"kl-GL", u"KAL"},
    {0x00000470, u"ig-NG", u"IBO"},
    {0x00000478, u"ii-CN", u"III"},
    {0x0000047A, u"arn-CL", u"MPD"},
    {0x0000047C, u"moh-CA", u"MWK"},
    {0x0000047E, u"br-FR", u"BRE"},
    {0x00000480, u"ug-CN", u"UIG"},
    {0x00000481, u"mi-NZ", u"MRI"},
    {0x00000482, u"oc-FR", u"OCI"},
    {0x00000483, u"co-FR", u"COS"},
    {0x00000484, u"gsw-FR", u"GSW"},
    {0x00000485, u"sah-RU", u"SAH"},
    {0x00000486, u"qut-GT", u"QUT"},
    {0x00000487, u"rw-RW", u"KIN"},
    {0x00000488, u"wo-SN", u"WOL"},
    {0x0000048C, u"prs-AF", u"PRS"},
    {0x00000491, u"gd-GB", u"GLA"},
    {0x00000801, u"ar-IQ", u"ARI"},
    {0x00000804, u"zh-CN", u"CHS"},
    {0x00000807, u"de-CH", u"DES"},
    {0x00000809, u"en-GB", u"ENG"},
    {0x0000080A, u"es-MX", u"ESM"},
    {0x0000080C, u"fr-BE", u"FRB"},
    {0x00000810, u"it-CH", u"ITS"},
    {0x00000813, u"nl-BE", u"NLB"},
    {0x00000814, u"nn-NO", u"NON"},
    {0x00000816, u"pt-PT", u"PTG"},
    {0x0000081A, u"sr-Latn-CS", u"SRL"},
    {0x0000081D, u"sv-FI", u"SVF"},
    {0x0000082C, u"az-Cyrl-AZ", u"AZC"},
    {0x0000082E, u"dsb-DE", u"DSB"},
    {0x0000083B, u"se-SE", u"SMF"},
    {0x0000083C, u"ga-IE", u"IRE"},
    {0x0000083E, u"ms-BN", u"MSB"},
    {0x00000843, u"uz-Cyrl-UZ", u"UZC"},
    {0x00000845, u"bn-BD", u"BNB"},
    {0x00000850, u"mn-Mong-CN", u"MNG"},
    {0x0000085D, u"iu-Latn-CA", u"IUK"},
    {0x0000085F, u"tzm-Latn-DZ", u"TZM"},
    {0x0000086B, u"quz-EC", u"QUE"},
    {0x00000C01, u"ar-EG", u"ARE"},
    {0x00000C04, u"zh-HK", u"ZHH"},
    {0x00000C07, u"de-AT", u"DEA"},
    {0x00000C09, u"en-AU", u"ENA"},
    {0x00000C0A, u"es-ES", u"ESN"},
    {0x00000C0C, u"fr-CA", u"FRC"},
    {0x00000C1A, u"sr-Cyrl-CS", u"SRB"},
    {0x00000C3B, u"se-FI", u"SMG"},
    {0x00000C6B, u"quz-PE", u"QUP"},
    {0x00001001, u"ar-LY", u"ARL"},
    {0x00001004, u"zh-SG", u"ZHI"},
    {0x00001007, u"de-LU", u"DEL"},
    {0x00001009, u"en-CA", u"ENC"},
    {0x0000100A, u"es-GT", u"ESG"},
    {0x0000100C, u"fr-CH", u"FRS"},
    {0x0000101A, u"hr-BA", u"HRB"},
    {0x0000103B, u"smj-NO", u"SMJ"},
    {0x00001401, u"ar-DZ", u"ARG"},
    {0x00001404, u"zh-MO", u"ZHM"},
    {0x00001407, u"de-LI", u"DEC"},
    {0x00001409, u"en-NZ", u"ENZ"},
    {0x0000140A, u"es-CR", u"ESC"},
    {0x0000140C, u"fr-LU", u"FRL"},
    {0x0000141A, u"bs-Latn-BA", u"BSB"},
    {0x0000143B, u"smj-SE", u"SMK"},
    {0x00001801, u"ar-MA", u"ARM"},
    {0x00001809, u"en-IE", u"ENI"},
    {0x0000180A, u"es-PA", u"ESA"},
    {0x0000180C, u"fr-MC", u"FRM"},
    {0x0000181A, u"sr-Latn-BA", u"SRS"},
    {0x0000183B, u"sma-NO", u"SMA"},
    {0x00001C01, u"ar-TN", u"ART"},
    {0x00001C09, u"en-ZA", u"ENS"},
    {0x00001C0A, u"es-DO", u"ESD"},
    {0x00001C1A, u"sr-Cyrl-BA", u"SRN"},
    {0x00001C3B, u"sma-SE", u"SMB"},
    {0x00002001, u"ar-OM", u"ARO"},
    {0x00002009, u"en-JM", u"ENJ"},
    {0x0000200A, u"es-VE", u"ESV"},
    {0x0000201A, u"bs-Cyrl-BA", u"BSC"},
    {0x0000203B, u"sms-FI", u"SMS"},
    {0x00002401, u"ar-YE", u"ARY"},
    {0x00002409, u"en-029", u"ENB"},
    {0x0000240A, u"es-CO", u"ESO"},
    {0x0000241A, u"sr-Latn-RS", u"SRM"},
    {0x0000243B, u"smn-FI", u"SMN"},
    {0x00002801, u"ar-SY", u"ARS"},
    {0x00002809, u"en-BZ", u"ENL"},
    {0x0000280A, u"es-PE", u"ESR"},
    {0x0000281A, u"sr-Cyrl-RS", u"SRO"},
    {0x00002C01, u"ar-JO", u"ARJ"},
    {0x00002C09, u"en-TT", u"ENT"},
    {0x00002C0A, u"es-AR", u"ESS"},
    {0x00002C1A, u"sr-Latn-ME", u"SRP"},
    {0x00003001, u"ar-LB", u"ARB"},
    {0x00003009, u"en-ZW", u"ENW"},
    {0x0000300A, u"es-EC", u"ESF"},
    {0x0000301A, u"sr-Cyrl-ME", u"SRQ"},
    {0x00003401, u"ar-KW", u"ARK"},
    {0x00003409, u"en-PH", u"ENP"},
    {0x0000340A, u"es-CL", u"ESL"},
    {0x00003801, u"ar-AE", u"ARU"},
    {0x0000380A, u"es-UY", u"ESY"},
    {0x00003C01, u"ar-BH", u"ARH"},
    {0x00003C0A, u"es-PY", u"ESZ"},
    {0x00004001, u"ar-QA", u"ARQ"},
    {0x00004009, u"en-IN", u"ENN"},
    {0x0000400A, u"es-BO", u"ESB"},
    {0x00004409, u"en-MY", u"ENM"},
    {0x0000440A, u"es-SV", u"ESE"},
    {0x00004809, u"en-SG", u"ENE"},
    {0x0000480A, u"es-HN", u"ESH"},
    {0x00004C0A, u"es-NI", u"ESI"},
    {0x0000500A, u"es-PR", u"ESU"},
    {0x0000540A, u"es-US", u"EST"},
    {0x00010407, u"de-DE_phoneb", u"DEU"},
    {0x0001040E, u"hu-HU_technl", u"HUN"},
    {0x00010437, u"ka-GE_modern", u"KAT"},
    {0x00020804, u"zh-CN_stroke", u"CHS"},
    {0x00021004, u"zh-SG_stroke", u"ZHI"},
    {0x00021404, u"zh-MO_stroke", u"ZHM"},
    {0x00030404, u"zh-TW_pronun", u"CHT"},
    {0x00040404, u"zh-TW_radstr", u"CHT"},
    {0x00040411, u"ja-JP_radstr", u"JPN"},
    {0x00040C04, u"zh-HK_radstr", u"ZHH"},
    {0x00041404, u"zh-MO_radstr", u"ZHM"},
};

// Neutrals whose name is not the language part of their default locale's
// name, or that have no primary-language LCID of their own.
constexpr NeutralEntry kScriptNeutrals[] = {
    {0x0004, u"zh-Hans", 0x0804},
    {0x0014, u"no", 0x0414},
    {0x7804, u"zh", 0x0804},
    {0x7C04, u"zh-Hant", 0x0C04},
    {0x7C14, u"nb", 0x0414},
    {0x7814, u"nn", 0x0814},
};

// The comparison is strict, so a duplicate LCID fails the check just as a misplaced row does, and
// a hit in findLocale is the only row with that number. Rows are ordered by the whole number, not
// by language: 0x00010407 (de-DE_phoneb) belongs after 0x0000540A (es-US), because the sort order
// sits in the bits above the language.
constexpr bool sortedByLcid() {
  for (size_t i = 1; i < std::size(kLocales); ++i)
    if (kLocales[i - 1].lcid >= kLocales[i].lcid) return false;
  return true;
}
// A row added in the wrong place stops the build here; at run time it would merely make some
// lookups miss rows that are in the table.
static_assert(sortedByLcid(), "the locale table is searched by bisection");

// Compares unit by unit after folding separators and case on both sides, so nothing is allocated
// during the scan in findLocaleByName. For "de_de" against "de-DE", the '_' becomes '-' and each
// letter is compared in upper case.
bool sameName(std::u16string_view tableName, std::u16string_view name) {
  // Folding replaces one unit by one unit, so names of different length cannot match: "de" does
  // not find "de-DE". The check also keeps tableName[i] in range, as the loop runs over the length
  // of name.
  if (tableName.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // The table side needs folding too, because names of alternate sorts hold an underscore
    // themselves: "es-ES-tradnl" finds "es-ES_tradnl" only through this line.
    const char16_t a = tableName[i] == u'_' ? u'-' : tableName[i];
    const char16_t b = name[i] == u'_' ? u'-' : name[i];
    if (upcaseUnit(a) != upcaseUnit(b)) return false;
  }
  return true;
}

}  // namespace

// Finds exact matches only: an alternate sort without a row does not fall back to its base locale,
// and neutral LCIDs are left to findNeutral. For 0x0499 the bisection stops at the next higher
// row, 0x0801, and the comparison of the numbers turns that into nullopt.
std::optional<LocaleEntry> findLocale(LCID lcid) {
  const auto it = std::lower_bound(std::begin(kLocales), std::end(kLocales), lcid,
                                   [](const LocaleEntry& e, LCID value) { return e.lcid < value; });
  // The end has to be tested first: an LCID above the last row, 0x00041404, leaves the iterator
  // there, where it must not be dereferenced.
  if (it == std::end(kLocales) || it->lcid != lcid) return std::nullopt;
  return *it;
}

// Tries the listed neutrals, then derives the answer. For 0x0007 no row is listed, the default
// locale becomes 0x0407, its entry is "de-DE", and the result is the name "de" with default locale
// 0x0407. Callers such as resolve look up defaultLocale again without a check, so each one
// returned must have a row in kLocales.
std::optional<NeutralEntry> findNeutral(LCID lcid) {
  // The list must come before the derivation, which would give other answers: 0x0004 would become
  // "zh" with 0x0404 instead of "zh-Hans" with 0x0804, and 0x0014 would be named "nb" instead of
  // "no". Rows such as 0x7C04 carry bits above the primary language and would be refused below.
  for (const auto& neutral : kScriptNeutrals)
    if (neutral.lcid == lcid) return neutral;
  const WORD primary = PRIMARYLANGID(lcid);
  // Only a bare primary language passes. PRIMARYLANGID keeps the low ten bits, so 0x0407 yields
  // 0x07, differs from the LCID and is refused as a specific locale. The neutral and invariant
  // languages name no real language to derive from.
  if (lcid != primary || primary == LANG_NEUTRAL || primary == LANG_INVARIANT) return std::nullopt;
  // SUBLANG_DEFAULT is 1 and lands above the ten language bits, so 0x0C becomes 0x040C, the row of
  // fr-FR.
  const LCID defaultLocale = MAKELCID(MAKELANGID(primary, SUBLANG_DEFAULT), SORT_DEFAULT);
  const auto entry = findLocale(defaultLocale);
  // A language without a row for its default sublanguage is unknown here; 0x0030 would need
  // 0x0430, which the table does not hold.
  if (!entry) return std::nullopt;
  // Only the part before the first hyphen is kept, so "az-Latn-AZ" gives "az" and loses its script
  // as well as its region. The shortened name is a view into the same literal; it is not followed
  // by a terminator, so callers must go by its size.
  return NeutralEntry{lcid, entry->name.substr(0, entry->name.find(u'-')), defaultLocale};
}

// Searches the specific locales and alternate sorts only, so a neutral name such as "de" or
// "zh-Hans" gives nullopt. The scan costs up to one comparison per row.
std::optional<LCID> findLocaleByName(std::u16string_view name) {
  // An empty name is answered before the scan, so a settings line with nothing after its "="
  // counts as not set and the next default applies.
  if (name.empty()) return std::nullopt;
  for (const auto& entry : kLocales)
    if (sameName(entry.name, name)) return entry.lcid;
  return std::nullopt;
}

}  // namespace platform::locale
