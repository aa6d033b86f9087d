/*
 * Turns the language field of a media header into a three-letter code, and a language code into
 * the code, BCP 47 tag and English name that manifests use. UnpackLanguage decodes the packed
 * number itself or looks it up in the QuickTime list. Its result can go straight to
 * DescribeLanguage, as the packager does, which searches the ISO 639 table by two-letter,
 * terminology or bibliographic code. Both functions read constant tables and keep no state, so
 * calls may come in any order. Neither reports an error: input that names no language ends as
 * "und".
 */
#include "Languages.h"

#include <string.h>

namespace {

// One row of the lookup table. DescribeLanguage compares its input with the three code columns and
// hands out pszCode, pszTag and pszName, so a bibliographic code is accepted as input but not
// given back.
struct CLanguageEntry {
    const char* pszTag;            // ISO 639-1
    const char* pszCode;           // ISO 639-2, terminology
    // Null where the two codes agree. The lookup has to test for that before it compares, since a
    // std::string must not be compared with a null pointer.
    const char* pszBibliographic;  // ISO 639-2, bibliographic, where it differs
    // UTF-8 text. Letters outside ASCII are spelt as hex escapes, and such an escape swallows the
    // hex digits that follow it, so a name where a letter from a to f comes next needs its literal
    // split in two.
    const char* pszName;
};

// Every language that has a two-letter code.
const CLanguageEntry kLanguages[] = {
    {"aa", "aar", nullptr, "Afar"},
    {"ab", "abk", nullptr, "Abkhazian"},
    {"ae", "ave", nullptr, "Avestan"},
    {"af", "afr", nullptr, "Afrikaans"},
    {"ak", "aka", nullptr, "Akan"},
    {"am", "amh", nullptr, "Amharic"},
    {"an", "arg", nullptr, "Aragonese"},
    {"ar", "ara", nullptr, "Arabic"},
    {"as", "asm", nullptr, "Assamese"},
    {"av", "ava", nullptr, "Avaric"},
    {"ay", "aym", nullptr, "Aymara"},
    {"az", "aze", nullptr, "Azerbaijani"},
    {"ba", "bak", nullptr, "Bashkir"},
    {"be", "bel", nullptr, "Belarusian"},
    {"bg", "bul", nullptr, "Bulgarian"},
    {"bi", "bis", nullptr, "Bislama"},
    {"bm", "bam", nullptr, "Bambara"},
    {"bn", "ben", nullptr, "Bengali"},
    {"bo", "bod", "tib", "Tibetan"},
    {"br", "bre", nullptr, "Breton"},
    {"bs", "bos", nullptr, "Bosnian"},
    {"ca", "cat", nullptr, "Catalan"},
    {"ce", "che", nullptr, "Chechen"},
    {"ch", "cha", nullptr, "Chamorro"},
    {"co", "cos", nullptr, "Corsican"},
    {"cr", "cre", nullptr, "Cree"},
    {"cs", "ces", "cze", "Czech"},
    {"cu", "chu", nullptr, "Church Slavic"},
    {"cv", "chv", nullptr, "Chuvash"},
    {"cy", "cym", "wel", "Welsh"},
    {"da", "dan", nullptr, "Danish"},
    {"de", "deu", "ger", "German"},
    {"dv", "div", nullptr, "Divehi"},
    {"dz", "dzo", nullptr, "Dzongkha"},
    {"ee", "ewe", nullptr, "Ewe"},
    {"el", "ell", "gre", "Greek"},
    {"en", "eng", nullptr, "English"},
    {"eo", "epo", nullptr, "Esperanto"},
    {"es", "spa", nullptr, "Spanish"},
    {"et", "est", nullptr, "Estonian"},
    {"eu", "eus", "baq", "Basque"},
    {"fa", "fas", "per", "Persian"},
    {"ff", "ful", nullptr, "Fulah"},
    {"fi", "fin", nullptr, "Finnish"},
    {"fj", "fij", nullptr, "Fijian"},
    {"fo", "fao", nullptr, "Faroese"},
    {"fr", "fra", "fre", "French"},
    {"fy", "fry", nullptr, "Western Frisian"},
    {"ga", "gle", nullptr, "Irish"},
    {"gd", "gla", nullptr, "Scottish Gaelic"},
    {"gl", "glg", nullptr, "Galician"},
    {"gn", "grn", nullptr, "Guarani"},
    {"gu", "guj", nullptr, "Gujarati"},
    {"gv", "glv", nullptr, "Manx"},
    {"ha", "hau", nullptr, "Hausa"},
    {"he", "heb", nullptr, "Hebrew"},
    {"hi", "hin", nullptr, "Hindi"},
    {"ho", "hmo", nullptr, "Hiri Motu"},
    {"hr", "hrv", nullptr, "Croatian"},
    {"ht", "hat", nullptr, "Haitian"},
    {"hu", "hun", nullptr, "Hungarian"},
    {"hy", "hye", "arm", "Armenian"},
    {"hz", "her", nullptr, "Herero"},
    {"ia", "ina", nullptr, "Interlingua"},
    {"id", "ind", nullptr, "Indonesian"},
    {"ie", "ile", nullptr, "Interlingue"},
    {"ig", "ibo", nullptr, "Igbo"},
    {"ii", "iii", nullptr, "Sichuan Yi"},
    {"ik", "ipk", nullptr, "Inupiaq"},
    {"io", "ido", nullptr, "Ido"},
    {"is", "isl", "ice", "Icelandic"},
    {"it", "ita", nullptr, "Italian"},
    {"iu", "iku", nullptr, "Inuktitut"},
    {"ja", "jpn", nullptr, "Japanese"},
    {"jv", "jav", nullptr, "Javanese"},
    {"ka", "kat", "geo", "Georgian"},
    {"kg", "kon", nullptr, "Kongo"},
    {"ki", "kik", nullptr, "Kikuyu"},
    {"kj", "kua", nullptr, "Kuanyama"},
    {"kk", "kaz", nullptr, "Kazakh"},
    {"kl", "kal", nullptr, "Kalaallisut"},
    {"km", "khm", nullptr, "Khmer"},
    {"kn", "kan", nullptr, "Kannada"},
    {"ko", "kor", nullptr, "Korean"},
    {"kr", "kau", nullptr, "Kanuri"},
    {"ks", "kas", nullptr, "Kashmiri"},
    {"ku", "kur", nullptr, "Kurdish"},
    {"kv", "kom", nullptr, "Komi"},
    {"kw", "cor", nullptr, "Cornish"},
    {"ky", "kir", nullptr, "Kirghiz"},
    {"la", "lat", nullptr, "Latin"},
    {"lb", "ltz", nullptr, "Luxembourgish"},
    {"lg", "lug", nullptr, "Ganda"},
    {"li", "lim", nullptr, "Limburgish"},
    {"ln", "lin", nullptr, "Lingala"},
    {"lo", "lao", nullptr, "Lao"},
    {"lt", "lit", nullptr, "Lithuanian"},
    {"lu", "lub", nullptr, "Luba-Katanga"},
    {"lv", "lav", nullptr, "Latvian"},
    {"mg", "mlg", nullptr, "Malagasy"},
    {"mh", "mah", nullptr, "Marshallese"},
    {"mi", "mri", "mao", "Maori"},
    {"mk", "mkd", "mac", "Macedonian"},
    {"ml", "mal", nullptr, "Malayalam"},
    {"mn", "mon", nullptr, "Mongolian"},
    {"mr", "mar", nullptr, "Marathi"},
    {"ms", "msa", "may", "Malay"},
    {"mt", "mlt", nullptr, "Maltese"},
    {"my", "mya", "bur", "Burmese"},
    {"na", "nau", nullptr, "Nauru"},
    {"nb", "nob", nullptr, "Norwegian Bokm\xC3\xA5l"},
    {"nd", "nde", nullptr, "North Ndebele"},
    {"ne", "nep", nullptr, "Nepali"},
    {"ng", "ndo", nullptr, "Ndonga"},
    {"nl", "nld", "dut", "Dutch"},
    {"nn", "nno", nullptr, "Norwegian Nynorsk"},
    {"no", "nor", nullptr, "Norwegian"},
    {"nr", "nbl", nullptr, "South Ndebele"},
    {"nv", "nav", nullptr, "Navajo"},
    {"ny", "nya", nullptr, "Chichewa"},
    {"oc", "oci", nullptr, "Occitan"},
    {"oj", "oji", nullptr, "Ojibwa"},
    {"om", "orm", nullptr, "Oromo"},
    {"or", "ori", nullptr, "Oriya"},
    {"os", "oss", nullptr, "Ossetian"},
    {"pa", "pan", nullptr, "Punjabi"},
    {"pi", "pli", nullptr, "Pali"},
    {"pl", "pol", nullptr, "Polish"},
    {"ps", "pus", nullptr, "Pashto"},
    {"pt", "por", nullptr, "Portuguese"},
    {"qu", "que", nullptr, "Quechua"},
    {"rm", "roh", nullptr, "Romansh"},
    {"rn", "run", nullptr, "Rundi"},
    {"ro", "ron", "rum", "Romanian"},
    {"ru", "rus", nullptr, "Russian"},
    {"rw", "kin", nullptr, "Kinyarwanda"},
    {"sa", "san", nullptr, "Sanskrit"},
    {"sc", "srd", nullptr, "Sardinian"},
    {"sd", "snd", nullptr, "Sindhi"},
    {"se", "sme", nullptr, "Northern Sami"},
    {"sg", "sag", nullptr, "Sango"},
    {"si", "sin", nullptr, "Sinhala"},
    {"sk", "slk", "slo", "Slovak"},
    {"sl", "slv", nullptr, "Slovenian"},
    {"sm", "smo", nullptr, "Samoan"},
    {"sn", "sna", nullptr, "Shona"},
    {"so", "som", nullptr, "Somali"},
    {"sq", "sqi", "alb", "Albanian"},
    {"sr", "srp", nullptr, "Serbian"},
    {"ss", "ssw", nullptr, "Swati"},
    {"st", "sot", nullptr, "Southern Sotho"},
    {"su", "sun", nullptr, "Sundanese"},
    {"sv", "swe", nullptr, "Swedish"},
    {"sw", "swa", nullptr, "Swahili"},
    {"ta", "tam", nullptr, "Tamil"},
    {"te", "tel", nullptr, "Telugu"},
    {"tg", "tgk", nullptr, "Tajik"},
    {"th", "tha", nullptr, "Thai"},
    {"ti", "tir", nullptr, "Tigrinya"},
    {"tk", "tuk", nullptr, "Turkmen"},
    {"tl", "tgl", nullptr, "Tagalog"},
    {"tn", "tsn", nullptr, "Tswana"},
    {"to", "ton", nullptr, "Tonga"},
    {"tr", "tur", nullptr, "Turkish"},
    {"ts", "tso", nullptr, "Tsonga"},
    {"tt", "tat", nullptr, "Tatar"},
    {"tw", "twi", nullptr, "Twi"},
    {"ty", "tah", nullptr, "Tahitian"},
    {"ug", "uig", nullptr, "Uighur"},
    {"uk", "ukr", nullptr, "Ukrainian"},
    {"ur", "urd", nullptr, "Urdu"},
    {"uz", "uzb", nullptr, "Uzbek"},
    {"ve", "ven", nullptr, "Venda"},
    {"vi", "vie", nullptr, "Vietnamese"},
    {"vo", "vol", nullptr, "Volap\xC3\xBCk"},
    {"wa", "wln", nullptr, "Walloon"},
    {"wo", "wol", nullptr, "Wolof"},
    {"xh", "xho", nullptr, "Xhosa"},
    {"yi", "yid", nullptr, "Yiddish"},
    {"yo", "yor", nullptr, "Yoruba"},
    {"za", "zha", nullptr, "Zhuang"},
    {"zh", "zho", "chi", "Chinese"},
    {"zu", "zul", nullptr, "Zulu"},
};

// QuickTime's language numbers 0 to 33, which a QuickTime file's media
// header may carry instead of the ISO packing.
const char* const kQuickTimeLanguages[] = {
    "eng", "fra", "deu", "ita", "nld", "swe", "spa", "dan", "por", "nor", "heb", "jpn",
    "ara", "fin", "ell", "isl", "mlt", "tur", "hrv", "zho", "urd", "hin", "tha", "kor",
    "lit", "pol", "hun", "est", "lav", "sme", "fao", "fas", "rus", "zho"};

}  // namespace

// Tells the two encodings apart by size. An ISO packing holds its first letter, 1 to 26, in bits
// 10 to 14, so a valid one is at least 0x400, and smaller numbers are free for the QuickTime list.
// There 11 gives "jpn", while 34 lies past the end and gives "und".
std::string UnpackLanguage(uint16_t ui16Packed)
{
    if (ui16Packed < 0x400) {
        // The bound is taken from the array itself, so the list can grow without a change here.
        // The order of its entries matters, though: the number is the index.
        return ui16Packed < sizeof(kQuickTimeLanguages) / sizeof(kQuickTimeLanguages[0])
                   ? kQuickTimeLanguages[ui16Packed]
                   : "und";
    }
    std::string strCode;
    // Takes the letters from the top down, five bits each, with 'a' stored as 1. 0x15C7 splits
    // into 5, 14 and 7, which is "eng". The mask drops bit 15, so that bit has no effect on the
    // letters.
    for (int iShift = 10; iShift >= 0; iShift -= 5) {
        uint32_t ui32Letter = (ui16Packed >> iShift) & 0x1F;
        // 0 and 27 to 31 fit into five bits but are no letters. One of them voids the whole code:
        // 0x7FFF, three times 31, gives "und" and not some partial text.
        if (ui32Letter < 1 || ui32Letter > 26) {
            return "und";
        }
        strCode += char('a' + ui32Letter - 1);
    }
    return strCode;
}

// Folds case, searches the table and falls back on the code itself for a language the table lacks.
// "FRE", "fra" and "fr" give code "fra", tag "fr" and name "French". "gsw" gives "gsw" as code and
// tag, without a name. "en-US" is neither in the table nor three letters long, so it gives "und".
CLanguage DescribeLanguage(const std::string& strCode)
{
    CLanguage language;
    std::string strLower;
    // Folds A to Z by hand, which keeps the result independent of the locale. Other bytes pass
    // unchanged; one that is no letter fails the letter test further down.
    for (char c : strCode) {
        strLower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    for (const CLanguageEntry& entry : kLanguages) {
        if (strLower == entry.pszTag || strLower == entry.pszCode ||
            (entry.pszBibliographic != nullptr && strLower == entry.pszBibliographic)) {
            // The terminology code goes out whichever column matched, so "ger" and "deu" end up as
            // one language and compare equal later.
            language.strCode = entry.pszCode;
            language.strTag = entry.pszTag;
            language.strName = entry.pszName;
            return language;
        }
    }
    // The length counts as well as the letters: an empty text or an unlisted pair such as "xx"
    // must not pass for a code.
    bool bLetters = strLower.size() == 3;
    for (char c : strLower) {
        bLetters = bLetters && c >= 'a' && c <= 'z';
    }
    // "und" says nothing; any other three letters are a language of their
    // own (ISO 639-2 and 639-3 codes are BCP 47 primary tags), named by
    // their code.
    if (!bLetters || strLower == "und") {
        // strTag and strName stay empty, so a manifest writer can see from the empty tag that
        // there is no language to state.
        language.strCode = "und";
        return language;
    }
    // strName stays empty here, because only the code is known; whoever shows names has to cope
    // with that.
    language.strCode = strLower;
    language.strTag = strLower;
    return language;
}
