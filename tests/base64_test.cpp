// Base64 coding: the RFC 4648 test vectors both ways, unpadded and over-padded
// input, characters outside the alphabet, and round trips of every byte value.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "TestSupport.h"
#include "interface/Mp4File.h"
#include "isma/Base64.h"

namespace {

// With pErr the caller judges the result itself; without it a failure is recorded here. After a
// failure the output pointer is not read and an empty string comes back.
std::string Encode(const Bytes& bytes, MP4Err* pErr = nullptr)
{
    char* pszText = nullptr;
    // No test text is this long, so a successful call that leaves the length unwritten fails the
    // strlen comparison below.
    uint32_t ui32Length = 0xFFFFFFFF;
    MP4Err err = Base64Encode(bytes.data(), uint32_t(bytes.size()), &pszText, &ui32Length);
    if (pErr != nullptr) {
        *pErr = err;
    } else {
        EXPECT_EQ(err, MP4ErrNone);
    }
    if (err != MP4ErrNone) {
        return std::string();
    }
    EXPECT_EQ(strlen(pszText), ui32Length) << "the text is terminated right after its length";
    std::string strText(pszText, ui32Length);
    // The encoder allocates the text, so it is released through MP4FreeBuffer, and only after the
    // string has taken its copy.
    MP4FreeBuffer(pszText);
    return strText;
}

struct Decoded {
    MP4Err err = MP4ErrNone;
    Bytes bytes;
    bool bOutputsTouched = false;
};

Decoded Decode(const std::string& strText)
{
    Decoded decoded;
    // Pointer and count start at values that a real result would not have. A call that writes
    // either of them, even with null or 0, is noticed through bOutputsTouched.
    uint8_t acSentinel = 0;
    uint8_t* pData = &acSentinel;
    uint32_t ui32Count = 0xFFFFFFFF;
    decoded.err = Base64Decode(strText.data(), uint32_t(strText.size()), &pData, &ui32Count);
    decoded.bOutputsTouched = pData != &acSentinel || ui32Count != 0xFFFFFFFF;
    if (decoded.err == MP4ErrNone) {
        decoded.bytes.assign(pData, pData + ui32Count);
        MP4FreeBuffer(pData);
    }
    return decoded;
}

TEST(Base64, Rfc4648VectorsEncodeAndDecode)
{
    const struct {
        const char* pszPlain;
        const char* pszCoded;
    } kVectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
        {"ab", "YWI="},
        {"a", "YQ=="},
    };
    for (const auto& vector : kVectors) {
        SCOPED_TRACE(vector.pszPlain);
        EXPECT_EQ(Encode(Text(vector.pszPlain)), vector.pszCoded);
        Decoded decoded = Decode(vector.pszCoded);
        ASSERT_EQ(decoded.err, MP4ErrNone);
        EXPECT_EQ(decoded.bytes, Text(vector.pszPlain));
    }
}

TEST(Base64, WholeAlphabetMapsToItsSixBitValues)
{
    // 0, 1, ..., 63 as consecutive 6-bit groups.
    const std::string strAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes expected;
    // Four consecutive values fill three bytes. For i = 0 the groups 0, 1, 2, 3 are 000000 000001
    // 000010 000011, which regroup to 0x00, 0x10, 0x83.
    for (uint32_t i = 0; i < 64; i += 4) {
        expected.push_back(uint8_t((i << 2) | ((i + 1) >> 4)));
        expected.push_back(uint8_t((((i + 1) & 15) << 4) | ((i + 2) >> 2)));
        expected.push_back(uint8_t((((i + 2) & 3) << 6) | (i + 3)));
    }
    Decoded decoded = Decode(strAlphabet);
    ASSERT_EQ(decoded.err, MP4ErrNone);
    EXPECT_EQ(decoded.bytes, expected);
    // 48 bytes divide evenly by three, so the text comes back as exactly 64 characters without
    // padding.
    EXPECT_EQ(Encode(expected), strAlphabet);
}

TEST(Base64, PaddingMayBeMissingOrRepeated)
{
    // Whole bytes are taken from the bits present and the rest is dropped: "YQ" carries 12 bits,
    // which give one byte and 4 unused bits. The number of '=' signs does not matter, even when
    // nothing precedes them.
    const struct {
        const char* pszText;
        const char* pszPlain;
    } kCases[] = {
        {"YQ", "a"},
        {"YWI", "ab"},
        {"YQ===", "a"},
        {"YWJj===", "abc"},
        {"Zm9vYg", "foob"},
        {"Zm9vYmE", "fooba"},
        {"====", ""},
        // A single character left over gives no byte.
        {"YWJjZ", "abc"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszText);
        Decoded decoded = Decode(c.pszText);
        ASSERT_EQ(decoded.err, MP4ErrNone);
        EXPECT_EQ(decoded.bytes, Text(c.pszPlain));
    }
}

TEST(Base64, CharactersOutsideTheAlphabetAreRefusedAndNothingIsHandedOut)
{
    // Line breaks, blanks, the '-' and '_' of the URL-safe alphabet, and data after a '=' are all
    // refused. The entry with a zero byte needs its explicit length of 4, or the string would end
    // after "YW".
    const std::string kCases[] = {
        "YWJj\n", "YW Jj",  "YWJj\r\nYWJj",          "YW-j",       "YW_j", "YQ==YWJj",
        "Y=Jj",   "YWJjY.", std::string("YW\0j", 4), "YW\xC3\xA9", "*",
    };
    for (const std::string& strText : kCases) {
        SCOPED_TRACE(strText);
        Decoded decoded = Decode(strText);
        EXPECT_EQ(decoded.err, MP4ErrInvalidValue);
        EXPECT_FALSE(decoded.bOutputsTouched);
    }
}

TEST(Base64, NullArgumentsAreInvalidParameters)
{
    char* pszText = nullptr;
    uint32_t ui32Length = 0;
    uint8_t* pData = nullptr;
    uint32_t ui32Count = 0;
    const uint8_t kByte = 1;
    EXPECT_EQ(Base64Encode(&kByte, 1, nullptr, &ui32Length), MP4ErrInvalidParameter);
    EXPECT_EQ(Base64Encode(&kByte, 1, &pszText, nullptr), MP4ErrInvalidParameter);
    // A null input is refused here because the length is 3; with length 0, further down, the same
    // null is accepted.
    EXPECT_EQ(Base64Encode(nullptr, 3, &pszText, &ui32Length), MP4ErrInvalidParameter);
    EXPECT_EQ(pszText, nullptr);
    EXPECT_EQ(Base64Decode(nullptr, 4, &pData, &ui32Count), MP4ErrInvalidParameter);
    EXPECT_EQ(Base64Decode("YWJj", 4, nullptr, &ui32Count), MP4ErrInvalidParameter);
    EXPECT_EQ(Base64Decode("YWJj", 4, &pData, nullptr), MP4ErrInvalidParameter);
    EXPECT_EQ(pData, nullptr);

    // No bytes at all: an empty, terminated text.
    ASSERT_EQ(Base64Encode(nullptr, 0, &pszText, &ui32Length), MP4ErrNone);
    EXPECT_EQ(ui32Length, 0u);
    EXPECT_EQ(pszText[0], '\0');
    MP4FreeBuffer(pszText);
}

TEST(Base64, EveryByteValueAndLengthRoundTrips)
{
    Bytes all(256);
    for (uint32_t i = 0; i < 256; ++i) {
        // Descending values put bytes with the top bit set into even the shortest inputs.
        all[i] = uint8_t(255 - i);
    }
    // The step grows with the length: 0 to 16 are tried one by one, then 18, 20 and so on in
    // widening gaps.
    for (size_t ui32Length = 0; ui32Length <= all.size(); ui32Length += 1 + ui32Length / 16) {
        SCOPED_TRACE(ui32Length);
        Bytes bytes(all.begin(), all.begin() + ui32Length);
        std::string strText = Encode(bytes);
        // The integer division rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 =
        // 8 characters.
        EXPECT_EQ(strText.size(), (ui32Length + 2) / 3 * 4);
        Decoded decoded = Decode(strText);
        ASSERT_EQ(decoded.err, MP4ErrNone);
        EXPECT_EQ(decoded.bytes, bytes);
    }
}

}  // namespace
