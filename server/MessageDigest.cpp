/*
 * Computes the MD5 or SHA-256 digest of a string as hexadecimal text. Both digests take the same
 * path: the message is padded to whole 64-byte blocks, each block is mixed into a small array of
 * 32-bit words, and those words are written out byte by byte. They differ in byte order,
 * little-endian for MD5 and big-endian for SHA-256, and in their round functions. The round
 * constants live in one shared table that is calculated on first use and read-only afterwards.
 */
#include "MessageDigest.h"

#include <math.h>
#include <string.h>

#include <vector>

namespace {

// The count n must lie within 1 to 31, because shifting a 32-bit value by 32 is undefined. The
// counts passed here run from 4 to 23.
uint32_t RotateLeft(uint32_t v, int n)
{
    return (v << n) | (v >> (32 - n));
}

// Same bound on n as for RotateLeft; the counts passed here run from 2 to 25.
uint32_t RotateRight(uint32_t v, int n)
{
    return (v >> n) | (v << (32 - n));
}

// The high four bits come first, so the byte 0x3A gives "3a".
std::string Hex(const uint8_t* p, size_t nSize)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string strText;
    for (size_t i = 0; i < nSize; ++i) {
        strText += kDigits[p[i] >> 4];
        strText += kDigits[p[i] & 15];
    }
    return strText;
}

// The message with its padding: a 1 bit, zeros up to 56 bytes of the last
// 64, then the length in bits over 8 bytes (little- or big-endian).
std::vector<uint8_t> Padded(const std::string& strText, bool bBigEndian)
{
    std::vector<uint8_t> bytes(strText.begin(), strText.end());
    // Taken from the message itself, since the vector grows with the padding below.
    uint64_t ui64Bits = uint64_t(strText.size()) * 8;
    bytes.push_back(0x80);
    // A 3-byte message has 4 bytes here and takes 52 zeros, ending as one block. One of 56 bytes
    // has 57, already past the mark, so it runs on to 120 and ends as two blocks.
    while (bytes.size() % 64 != 56) {
        bytes.push_back(0);
    }
    for (int i = 0; i < 8; ++i) {
        int iShift = bBigEndian ? 56 - 8 * i : 8 * i;
        bytes.push_back(uint8_t(ui64Bits >> iShift));
    }
    return bytes;
}

// The constants of both, from the functions they are defined by: MD5's
// from the sine, SHA-256's from the roots of the first primes. Doubles
// carry the 32 bits wanted with many to spare.
struct Constants {
    uint32_t md5[64];
    uint32_t sha[64];
    uint32_t shaStart[8];
    Constants()
    {
        for (int i = 0; i < 64; ++i) {
            // The angle is i + 1 in radians, and fabs is needed because the sine is negative for
            // many of them. For i = 0, sin(1) = 0.84147... scaled by 2^32 gives 0xD76AA478.
            md5[i] = uint32_t(floor(fabs(sin(double(i + 1))) * 4294967296.0));
        }
        int aiPrimes[64];
        int iCount = 0;
        for (int n = 2; iCount < 64; ++n) {
            bool bPrime = true;
            // Trial division up to the square root of n is enough to find a divisor.
            for (int d = 2; d * d <= n && bPrime; ++d) {
                bPrime = n % d != 0;
            }
            if (bPrime) {
                aiPrimes[iCount++] = n;
            }
        }
        for (int i = 0; i < 64; ++i) {
            double dRoot = cbrt(double(aiPrimes[i]));
            // Only the fraction of the root counts: the cube root of 2 is 1.25992..., and
            // 0.25992... times 2^32 gives 0x428A2F98.
            sha[i] = uint32_t((dRoot - floor(dRoot)) * 4294967296.0);
        }
        for (int i = 0; i < 8; ++i) {
            double dRoot = sqrt(double(aiPrimes[i]));
            shaStart[i] = uint32_t((dRoot - floor(dRoot)) * 4294967296.0);
        }
    }
};

const Constants& TheConstants()
{
    // Built by the first caller; the language makes this initialization happen once even when
    // threads race to it.
    static const Constants constants;
    return constants;
}

}  // namespace

std::string Md5Hex(const std::string& strText)
{
    static const int kShifts[4][4] = {
        {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    const uint32_t* pK = TheConstants().md5;
    uint32_t h[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    std::vector<uint8_t> bytes = Padded(strText, false);
    for (size_t nBlock = 0; nBlock < bytes.size(); nBlock += 64) {
        uint32_t m[16];
        for (int i = 0; i < 16; ++i) {
            const uint8_t* p = &bytes[nBlock + 4 * size_t(i)];
            // MD5 reads its words with the lowest byte first.
            m[i] =
                uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f = 0;
            int g = 0;
            // Each group of 16 steps has its own mixing function and its own order of reading the
            // message words. Step 16 reads word (5 * 16 + 1) % 16 = 1, and step 32 reads word (3 *
            // 32 + 5) % 16 = 5.
            switch (i / 16) {
                case 0:
                    f = (b & c) | (~b & d);
                    g = i;
                    break;
                case 1:
                    f = (d & b) | (~d & c);
                    g = (5 * i + 1) % 16;
                    break;
                case 2:
                    f = b ^ c ^ d;
                    g = (3 * i + 5) % 16;
                    break;
                default:
                    f = c ^ (b | ~d);
                    g = (7 * i) % 16;
                    break;
            }
            // The four words move along by one place. The old d is saved because it is overwritten
            // first, and a is replaced last because the sum for b still needs it.
            uint32_t ui32Next = d;
            d = c;
            c = b;
            b = b + RotateLeft(a + f + pK[i] + m[g], kShifts[i / 16][i % 4]);
            a = ui32Next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    uint8_t aui8Out[16];
    for (int i = 0; i < 16; ++i) {
        // Lowest byte first again: a word 0x67452301 is written as 01 23 45 67.
        aui8Out[i] = uint8_t(h[i / 4] >> (8 * (i % 4)));
    }
    return Hex(aui8Out, sizeof(aui8Out));
}

std::string Sha256Hex(const std::string& strText)
{
    const Constants& constants = TheConstants();
    uint32_t h[8];
    // A copy, because h changes with each block while the table is shared by all calls.
    memcpy(h, constants.shaStart, sizeof(h));
    std::vector<uint8_t> bytes = Padded(strText, true);
    for (size_t nBlock = 0; nBlock < bytes.size(); nBlock += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            const uint8_t* p = &bytes[nBlock + 4 * size_t(i)];
            w[i] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        }
        // The 16 words of the block are stretched to 64, each from four earlier ones, so this must
        // run in ascending order.
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t v[8];
        memcpy(v, h, sizeof(v));
        for (int i = 0; i < 64; ++i) {
            uint32_t s1 = RotateRight(v[4], 6) ^ RotateRight(v[4], 11) ^ RotateRight(v[4], 25);
            uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
            uint32_t t1 = v[7] + s1 + ch + constants.sha[i] + w[i];
            uint32_t s0 = RotateRight(v[0], 2) ^ RotateRight(v[0], 13) ^ RotateRight(v[0], 22);
            uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            uint32_t t2 = s0 + maj;
            // Moves v[0..6] to v[1..7]; the ranges overlap, hence memmove. t1 and t2 are worked
            // out beforehand from the old values, and v[4] now holds the old v[3], to which t1 is
            // added.
            memmove(v + 1, v, 7 * sizeof(uint32_t));
            v[4] += t1;
            v[0] = t1 + t2;
        }
        for (int i = 0; i < 8; ++i) {
            h[i] += v[i];
        }
    }
    uint8_t aui8Out[32];
    for (int i = 0; i < 32; ++i) {
        // Highest byte first: the shifts run 24, 16, 8, 0 within each word.
        aui8Out[i] = uint8_t(h[i / 4] >> (24 - 8 * (i % 4)));
    }
    return Hex(aui8Out, sizeof(aui8Out));
}

std::string DigestHex(DigestAlgorithm iAlgorithm, const std::string& strText)
{
    return iAlgorithm == DigestAlgorithm::Sha256 ? Sha256Hex(strText) : Md5Hex(strText);
}
