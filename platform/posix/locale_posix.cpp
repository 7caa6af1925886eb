// The user's locale from the POSIX environment, as a Windows locale
// identifier.
#include <cstdlib>
#include <string>

#include "platform/posix/posix.h"

namespace {

// The answer whenever no name is set or the one set is not in the table.
constexpr std::uint32_t kEnglishUnitedStates = 1033;

// The names are compared exactly with the result of language_and_territory, so an entry must have
// a lower-case language, an underscore and an upper-case territory.
struct LocaleId {
  const char* name;  // language_TERRITORY
  std::uint32_t lcid;
};

// The first entry of each language is its main territory, which a bare
// language name stands for.
constexpr LocaleId kLocales[] = {
    {"en_US", 1033},  {"en_GB", 2057}, {"en_AU", 3081}, {"en_CA", 4105},
    {"en_NZ", 5129},  {"en_IE", 6153}, {"en_ZA", 7177}, {"en_IN", 16393},
    {"sv_SE", 1053},  {"sv_FI", 2077}, {"fi_FI", 1035}, {"nb_NO", 1044},
    {"no_NO", 1044},  {"nn_NO", 2068}, {"da_DK", 1030}, {"is_IS", 1039},
    {"de_DE", 1031},  {"de_CH", 2055}, {"de_AT", 3079}, {"de_LU", 4103},
    {"fr_FR", 1036},  {"fr_BE", 2060}, {"fr_CA", 3084}, {"fr_CH", 4108},
    {"fr_LU", 5132},  {"nl_NL", 1043}, {"nl_BE", 2067}, {"it_IT", 1040},
    {"it_CH", 2064},  {"es_ES", 3082}, {"es_MX", 2058}, {"es_AR", 11274},
    {"es_US", 21514}, {"pt_PT", 2070}, {"pt_BR", 1046}, {"ca_ES", 1027},
    {"eu_ES", 1069},  {"gl_ES", 1110}, {"pl_PL", 1045}, {"cs_CZ", 1029},
    {"sk_SK", 1051},  {"hu_HU", 1038}, {"ro_RO", 1048}, {"bg_BG", 1026},
    {"hr_HR", 1050},  {"sl_SI", 1060}, {"et_EE", 1061}, {"lv_LV", 1062},
    {"lt_LT", 1063},  {"ru_RU", 1049}, {"uk_UA", 1058}, {"el_GR", 1032},
    {"tr_TR", 1055},  {"he_IL", 1037}, {"ar_SA", 1025}, {"ja_JP", 1041},
    {"ko_KR", 1042},  {"zh_CN", 2052}, {"zh_TW", 1028}, {"zh_HK", 3076},
    {"zh_SG", 4100},  {"hi_IN", 1081}, {"th_TH", 1054}, {"vi_VN", 1066},
    {"id_ID", 1057},  {"ms_MY", 1086},
};

// Only ASCII letters change, whatever the C locale is; the library's case functions would follow
// that locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// "sv_se.UTF-8@euro" -> "sv_SE"; "SV" -> "sv".
std::string language_and_territory(std::string_view name) {
  const std::size_t end = name.find_first_of(".@");
  if (end != std::string_view::npos) name = name.substr(0, end);
  std::string key;
  bool territory = false;
  for (const char c : name) {
    if (c == '_' || c == '-') {
      // The flag stays set after the first separator, so every later part is upper-cased too:
      // "zh-Hans-CN" becomes "zh_HANS_CN", which matches no entry.
      territory = true;
      key.push_back('_');
    } else {
      key.push_back(territory ? ascii_upper(c) : ascii_lower(c));
    }
  }
  return key;
}

}  // namespace

namespace posix {

// A bare language takes the first entry with that language, so the table's order matters: "de"
// gives 1031. A name with a territory must match whole: "de_CH" gives 2055, while "de_BE" does not
// fall back to "de_DE" but gives 1033.
std::uint32_t lcid_from_locale_name(std::string_view name) {
  const std::string key = language_and_territory(name);
  if (key.empty()) return kEnglishUnitedStates;
  const bool bare_language = key.find('_') == std::string::npos;
  for (const LocaleId& locale : kLocales) {
    const std::string_view entry(locale.name);
    if (bare_language ? entry.substr(0, entry.find('_')) == key : entry == key)
      return locale.lcid;
  }
  return kEnglishUnitedStates;
}

// The first value that is neither null nor empty decides alone, even when its locale is unknown:
// with LC_ALL "C" and LANG "sv_SE" the result is 1033, not 1053.
std::uint32_t lcid_from_environment(const char* lc_all, const char* lc_messages,
                                    const char* lang) {
  for (const char* value : {lc_all, lc_messages, lang})
    if (value != nullptr && *value != '\0') return lcid_from_locale_name(value);
  return kEnglishUnitedStates;
}

std::uint32_t lcid_of_user() {
  // getenv gives null for an unset variable, which lcid_from_environment skips.
  return lcid_from_environment(std::getenv("LC_ALL"),
                               std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

}  // namespace posix
