// Digest access authentication (RFC 7616, with MD5 and SHA-256, and the
// RFC 2617 form without qop that older clients send) for any protocol of
// the server that carries Authorization and WWW-Authenticate headers.
// Users come from a file of user:realm:HA1 lines (htdigest's form; an HA1
// of 64 hex digits is the SHA-256 one): no password is kept anywhere.
// Nonces carry the time they were made and a keyed digest of it, so they
// expire and cannot be forged; a nonce's count must rise from one request
// to the next.
#ifndef MP4KIT_DIGESTAUTH_H
#define MP4KIT_DIGESTAUTH_H

#include <stdint.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "MessageDigest.h"

// The HA1 of a user: the digest of "user:realm:password".
std::string DigestHa1(DigestAlgorithm iAlgorithm, const std::string& strUser,
                      const std::string& strRealm, const std::string& strPassword);

// The response a client computes (RFC 7616 3.4.1): from the HA1, the
// nonce, the nonce count, the client's nonce and the qop ("auth"), the
// method and the URI; with an empty qop, RFC 2617's form without them.
std::string DigestResponse(DigestAlgorithm iAlgorithm, const std::string& strHa1,
                           const std::string& strNonce, const std::string& strCount,
                           const std::string& strCnonce, const std::string& strQop,
                           const std::string& strMethod, const std::string& strUri);

// The lines of an access file for one user, MD5 first (so that readers of
// htdigest files that take the first line of a user find theirs).
std::string DigestFileLines(const std::string& strUser, const std::string& strRealm,
                            const std::string& strPassword);

enum class DigestResult {
    Ok,
    Missing,  // no Digest credentials
    Refused,  // wrong user, password, URI or count
    Stale,    // right, but the nonce has expired: the client asks again
};

class CDigestAuth {
public:
    CDigestAuth();

    // Reads the access file; false with the reason (naming the line) when
    // it cannot be read or holds no user.
    bool Load(const std::string& strPath, std::string* pstrError);
    // From text, for tests.
    bool LoadText(const std::string& strText, std::string* pstrError);
    void SetNonceLifetime(double dSeconds) { m_dNonceSeconds = dSeconds; }
    // The realm of the file's first user: what the challenges name.
    const std::string& Realm() const { return m_strRealm; }

    // The Authorization header of a request (null when it has none),
    // against its method and Request-URI; the user when Ok.
    DigestResult Check(const std::string& strMethod, const std::string& strUri,
                       const std::string* pstrAuthorization, std::string* pstrUser);
    // The WWW-Authenticate values of a 401, the preferred one first: SHA-256
    // when the file has SHA-256 entries, then MD5.
    std::vector<std::string> Challenges(bool bStale);

private:
    struct User {
        std::string strMd5;
        std::string strSha256;
    };
    std::string MakeNonce();
    // 0: good, 1: expired, -1: not ours.
    int CheckNonce(const std::string& strNonce) const;
    double Now() const;

    std::map<std::pair<std::string, std::string>, User> m_users;  // by user and realm
    std::string m_strRealm;
    bool m_bSha256 = false;
    std::string m_strSecret;
    std::string m_strOpaque;
    double m_dNonceSeconds = 300;
    std::chrono::steady_clock::time_point m_start;
    uint64_t m_ui64Nonces = 0;
    // The highest count seen with each nonce still valid.
    std::map<std::string, uint64_t> m_counts;
};

#endif
