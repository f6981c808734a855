// The names that the settings report gives to time-zone indexes and language codes.
#include <array>

#include "filegen/sections.h"
#include "lib/qsf/text.h"

namespace filegen {
namespace {

// Two lookups turn the numbers and codes of option answers into readable names. TimeZoneName takes
// its index first as a position in a short table, then tests for special indexes, one of which
// hands back the caller's own text. LanguageName walks a table of pairs and returns a view of a
// literal. Neither keeps state or reports an error: what they do not know comes back as "Unknown"
// or as an empty name.
constexpr int kOwnTimeZone = 39;

// The position is the index sent in the answer, so 5 gives Eastern Time and 11 gives UTC. A name
// put anywhere but at the end would change the meaning of the indexes after it, and the table must
// not grow past 26 entries, or it would answer for kGmtZone.
constexpr const char* kNamedTimeZones[] = {
    "Amsterdam, Barcelona, Berlin, Brussels, Copenhagen, Paris, Stockholm",
    "Dublin, Lisbon, London",
    "Athens, Helsinki",
    "Moscow",
    "Atlantic Time",
    "Eastern Time",
    "Central Time",
    "Mountain Time",
    "Pacific Time",
    "Alaska Time",
    "Hawai Time",
    "UTC",
};
// Tested before the numbered zones, so that 26 gives plain "GMT".
constexpr int kGmtZone = 26;

// Both views point at string literals, which live as long as the program, so LanguageName can
// return a name without copying it. Names may repeat, as Hebrew does for "he" and "iw", but a
// repeated code would hide the later row.
struct Language {
  std::string_view code;
  std::string_view name;
};

// Searched in order; the codes are ISO 639's.
// clang-format off
constexpr Language kLanguages[] = {
    {"custom", "Custom"}, {"aa", "Afar"}, {"af", "Afrikaans"}, {"ak", "Akan"}, {"am", "Amharic"},
    {"an", "Aragonese"}, {"anp", "Angika"}, {"ar", "Arabic"}, {"as", "Assamese"}, {"ast", "Asturian"},
    {"ay", "Aymara"}, {"ayc", "Southern Aymara"}, {"ayr", "Central Aymara"}, {"az", "Azerbaijani"},
    {"ba", "Bashkir"}, {"be", "Belarusian"}, {"bem", "Bemba"}, {"ber", "Berber"}, {"bg", "Bulgarian"},
    {"bho", "Bhojpuri"}, {"bn", "Bengali"}, {"bo", "Tibetan"}, {"br", "Breton"}, {"brx", "Bodo"},
    {"bs", "Bosnian"}, {"byn", "Blin"}, {"ca", "Catalan"}, {"chm", "Mari"}, {"cop", "Coptic"},
    {"crh", "Crimean Turkish"}, {"cs", "Czech"}, {"csb", "Kashubian"}, {"cv", "Chuvash"}, {"cy", "Welsh"},
    {"da", "Danish"}, {"de", "German"}, {"doi", "Dogri"}, {"dsb", "Lower Sorbian"}, {"dv", "Divehi"},
    {"dz", "Dzongkha"}, {"el", "Greek"}, {"en", "English"}, {"eo", "Esperanto"}, {"es", "Spanish"},
    {"et", "Estonian"}, {"eu", "Basque"}, {"fa", "Persian"}, {"ff", "Fulah"}, {"fi", "Finnish"},
    {"fil", "Filipino"}, {"fj", "Fijian"}, {"fo", "Faroese"}, {"fr", "French"}, {"fur", "Friulian"},
    {"fy", "Western Frisian"}, {"ga", "Irish"}, {"gd", "Scottish Gaelic"}, {"gez", "Geez"}, {"gl", "Galician"},
    {"grc", "Ancient Greek"}, {"gu", "Gujarati"}, {"gv", "Manx"}, {"ha", "Hausa"}, {"haw", "Hawaiian"},
    {"he", "Hebrew"}, {"hi", "Hindi"}, {"hil", "Hiligaynon"}, {"hne", "Chhattisgarhi"}, {"hr", "Croatian"},
    {"hsb", "Upper Sorbian"}, {"ht", "Haitian"}, {"hu", "Hungarian"}, {"hy", "Armenian"},
    {"ia", "Interlingua"}, {"id", "Indonesian"}, {"ig", "Igbo"}, {"ik", "Inupiaq"}, {"ilo", "Iloko"},
    {"is", "Icelandic"}, {"it", "Italian"}, {"iu", "Inuktitut"}, {"iw", "Hebrew"}, {"ja", "Japanese"},
    {"ka", "Georgian"}, {"kg", "Kongo"}, {"kk", "Kazakh"}, {"kl", "Kalaallisut"}, {"km", "Khmer"},
    {"kn", "Kannada"}, {"ko", "Korean"}, {"kok", "Konkani"}, {"ks", "Kashmiri"}, {"ku", "Kurdish"},
    {"kv", "Komi"}, {"kw", "Cornish"}, {"ky", "Kirghiz"}, {"la", "Latin"}, {"lb", "Luxembourgish"},
    {"lg", "Ganda"}, {"li", "Limburgish"}, {"lij", "Ligurian"}, {"ln", "Lingala"}, {"lo", "Lao"},
    {"lt", "Lithuanian"}, {"lv", "Latvian"}, {"mag", "Magahi"}, {"mai", "Maithili"}, {"mg", "Malagasy"},
    {"mhr", "Mari"}, {"mi", "Maori"}, {"mk", "Macedonian"}, {"ml", "Malayalam"}, {"mn", "Mongolian"},
    {"mni", "Manipuri"}, {"mos", "Mossi"}, {"mr", "Marathi"}, {"ms", "Malay"}, {"mt", "Maltese"},
    {"my", "Burmese"}, {"nan", "Southern Min"}, {"nb", "Norwegian Bokmål"}, {"nds", "Low German"},
    {"ne", "Nepali"}, {"niu", "Niuean"}, {"nl", "Dutch"}, {"nn", "Norwegian Nynorsk"}, {"no", "Norwegian"},
    {"nr", "South Ndebele"}, {"nso", "Northern Sotho"}, {"ny", "Nyanja"}, {"oc", "Occitan"}, {"om", "Oromo"},
    {"or", "Odia"}, {"os", "Ossetic"}, {"pa", "Punjabi"}, {"pap", "Papiamento"}, {"pl", "Polish"},
    {"ps", "Pushto"}, {"pt", "Portuguese"}, {"qu", "Quechua"}, {"quh", "South Bolivian Quechua"},
    {"ro", "Romanian"}, {"ru", "Russian"}, {"rw", "Kinyarwanda"}, {"sa", "Sanskrit"}, {"sah", "Sakha"},
    {"sat", "Santali"}, {"sc", "Sardinian"}, {"sd", "Sindhi"}, {"se", "Northern Sami"},
    {"shs", "Shuswap language"}, {"si", "Sinhala"}, {"sid", "Sidamo"}, {"sk", "Slovak"}, {"sl", "Slovenian"},
    {"smj", "Lule Sami"}, {"so", "Somali"}, {"sq", "Albanian"}, {"sr", "Serbian"}, {"ss", "Swati"},
    {"st", "Southern Sotho"}, {"sv", "Swedish"}, {"sw", "Swahili"}, {"syc", "Classical Syriac"},
    {"szl", "Silesian"}, {"ta", "Tamil"}, {"te", "Telugu"}, {"tet", "Tetum"}, {"tg", "Tajik"}, {"th", "Thai"},
    {"ti", "Tigrinya"}, {"tig", "Tigre"}, {"tk", "Turkmen"}, {"tl", "Tagalog"}, {"tn", "Tswana"},
    {"tpi", "Tok Pisin"}, {"tr", "Turkish"}, {"ts", "Tsonga"}, {"tt", "Tatar"}, {"udm", "Udmurt"},
    {"ug", "Uighur"}, {"uk", "Ukrainian"}, {"unm", "Unami language"}, {"ur", "Urdu"}, {"uz", "Uzbek"},
    {"ve", "Venda"}, {"vi", "Vietnamese"}, {"wa", "Walloon"}, {"wae", "Walser"}, {"wal", "Wolaytta"},
    {"wo", "Wolof"}, {"xal", "Kalmyk"}, {"xh", "Xhosa"}, {"yi", "Yiddish"}, {"yo", "Yoruba"},
    {"yue", "Cantonese"}, {"zh", "Chinese"}, {"zu", "Zulu"},
};
// clang-format on
static_assert(std::size(kLanguages) == 198);

}  // namespace

// Index 0 takes the first name of the table, and 39 returns the text passed as own, even when that
// is empty. A negative index or one above 39 fails all the tests and gives "Unknown".
std::string TimeZoneName(int index, std::string_view own) {
  // The lower bound matters because the index is signed and could otherwise read before the table.
  // The cast keeps the comparison between signed values.
  if (index >= 0 && index < static_cast<int>(std::size(kNamedTimeZones))) return kNamedTimeZones[index];
  if (index == kGmtZone) return "GMT";
  if (index == kOwnTimeZone) return std::string{own};
  if (index >= 0 && index < kOwnTimeZone) return Format("GMT%d", index);
  return "Unknown";
}

// The match is exact and minds case, so "EN" or "en-US" finds nothing and gives an empty view.
// OnLanguage prints that empty name as it is.
std::string_view LanguageName(std::string_view code) {
  for (const Language& language : kLanguages) {
    if (language.code == code) return language.name;
  }
  return "";
}

}  // namespace filegen
