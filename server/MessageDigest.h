// MD5 (RFC 1321) and SHA-256 (FIPS 180-4), for HTTP Digest access
// authentication only: no secret is kept with them beyond what Digest keeps.
#ifndef MP4KIT_MESSAGEDIGEST_H
#define MP4KIT_MESSAGEDIGEST_H

#include <stddef.h>
#include <stdint.h>

#include <string>

enum class DigestAlgorithm { Md5, Sha256 };

// The digest of the bytes in lower-case hexadecimal (32 or 64 digits).
std::string DigestHex(DigestAlgorithm iAlgorithm, const std::string& strText);
std::string Md5Hex(const std::string& strText);
std::string Sha256Hex(const std::string& strText);

#endif
