// Track languages as the manifests want them. A file stores ISO 639-2 codes
// ("eng", "fre" or "fra"); HLS LANGUAGE and DASH @lang take BCP 47 tags, whose
// primary language is the two-letter ISO 639-1 code where one exists ("en",
// "fr") and the three-letter code otherwise; players show an English name.
#ifndef MP4KIT_PACKAGE_LANGUAGES_H
#define MP4KIT_PACKAGE_LANGUAGES_H

#include <stdint.h>

#include <string>

// The three letters of a media header's language: ISO packing (three 5-bit
// letters) or, below 0x400, a QuickTime language number. "und" for a value
// that says nothing.
std::string UnpackLanguage(uint16_t ui16Packed);

struct CLanguage {
    // "eng": the terminology code, as track names use it; "und" when unknown.
    std::string strCode;
    // "en": the BCP 47 tag; empty for "und".
    std::string strTag;
    // "English"; empty when not known.
    std::string strName;
};

// Any ISO 639-2 code (bibliographic or terminology) or ISO 639-1 code.
CLanguage DescribeLanguage(const std::string& strCode);

#endif
