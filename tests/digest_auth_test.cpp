// Digest access authentication: the two digests against published values,
// the response of RFC 7616's own example, the access file, and the checks a
// request's credentials go through (each way an answer can be wrong, nonces
// that expire, counts that must rise).
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "server/DigestAuth.h"
#include "server/MessageDigest.h"

namespace {

TEST(MessageDigest, KnownDigests)
{
    // The expected digests are lower-case hex and are compared as text. The input is a
    // std::string, so long runs of one character can be built right in the table.
    struct Case {
        std::string strText;
        const char* pszMd5;
        const char* pszSha256;
    };
    // The empty text, short ones, ones across the end of a block (55, 56,
    // 64 bytes) and one of many blocks.
    const Case kCases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65",
         "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "8215ef0796a20bcaaae116d3876c664a",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367",
         "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // Both hashes work on 64-byte blocks and append at least 9 bytes, a marker byte and an 8-byte
    // length. 55 + 9 = 64 just fits one block, 56 spills into a second, and 64 fills a block so
    // that the padding gets one of its own.
    for (const Case& c : kCases) {
        // Cut to 16 characters, or a failure on the last case would print a million of them.
        SCOPED_TRACE(c.strText.substr(0, 16));
        EXPECT_EQ(Md5Hex(c.strText), c.pszMd5);
        EXPECT_EQ(Sha256Hex(c.strText), c.pszSha256);
    }
}

// RFC 7616's example (3.9.1): the same request answered with MD5 and with
// SHA-256.
TEST(DigestAuth, ResponsesOfThePublishedExample)
{
    const std::string strNonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
    const std::string strCnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    // Nonce, client nonce and count stay the same for both rounds; only the hash changes, both in
    // HA1 and in the response built from it.
    for (auto iAlgorithm : {DigestAlgorithm::Md5, DigestAlgorithm::Sha256}) {
        std::string strHa1 =
            DigestHa1(iAlgorithm, "Mufasa", "http-auth@example.org", "Circle of Life");
        // The count goes in as its eight-digit text, not as a number, because the digest is taken
        // over the characters that are sent.
        EXPECT_EQ(DigestResponse(iAlgorithm, strHa1, strNonce, "00000001", strCnonce, "auth", "GET",
                                 "/dir/index.html"),
                  iAlgorithm == DigestAlgorithm::Md5
                      ? "8ca523f5e9506fed4657c9700eebdbec"
                      : "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
    }
}

TEST(DigestAuth, AccessFiles)
{
    // What mp4tool passwd writes: htdigest's MD5 line, then the SHA-256 one.
    std::string strLines = DigestFileLines("ann", "mp4kit", "secret");
    // Pins the exact text: one line for each algorithm, MD5 first, each ended by a newline. The
    // hash covers user, realm and password joined by colons, so a stored line holds for its own
    // realm only.
    EXPECT_EQ(strLines, "ann:mp4kit:" + Md5Hex("ann:mp4kit:secret") +
                            "\nann:mp4kit:" + Sha256Hex("ann:mp4kit:secret") + "\n");
    struct Case {
        std::string strText;
        const char* pszError;  // null: it loads
    };
    // The second case shows that comments, blank lines and CRLF ends are accepted, and that an MD5
    // line alone is enough for a user. Each malformed line breaks one rule: a missing field, an
    // HA1 of 5 digits, 32 characters that are not hex, an empty user, a double quote in the user
    // name. One bad line fails the whole load even after a good one, and lines count from 1.
    const Case kCases[] = {
        {strLines, nullptr},
        {"# users\n\r\nbob:r:" + Md5Hex("bob:r:pw") + "\r\n", nullptr},
        {"", "holds no user"},
        {"# nobody\n", "holds no user"},
        {"bob:r:" + Md5Hex("x") + "\nbob:r\n", "line 2: expected user:realm:HA1"},
        {"bob:r:12345\n", "line 1: expected user:realm:HA1"},
        {"bob:r:" + std::string(32, 'g') + "\n", "line 1: expected user:realm:HA1"},
        {":r:" + Md5Hex("x") + "\n", "line 1: expected user:realm:HA1"},
        {"b\"ob:r:" + Md5Hex("x") + "\n", "line 1: expected user:realm:HA1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.strText);
        // A new object for each case, so no user loaded by an earlier one can hide a "holds no
        // user" error.
        CDigestAuth auth;
        std::string strError;
        EXPECT_EQ(auth.LoadText(c.strText, &strError), c.pszError == nullptr);
        if (c.pszError != nullptr) {
            // Only the start of the message is compared, so the loader may add detail after it.
            EXPECT_EQ(strError.compare(0, strlen(c.pszError), c.pszError), 0) << strError;
        }
    }
}

// The parameters of a challenge.
std::map<std::string, std::string> ChallengeParameters(const std::string& strChallenge)
{
    std::map<std::string, std::string> params;
    // Skips the scheme word: in "Digest realm=..." the space is at 6 and the first name starts at
    // 7.
    size_t nAt = strChallenge.find(' ') + 1;
    // Also ends the loop when the search at the bottom finds nothing, since npos is larger than
    // any size. The text must consist of name=value pairs.
    while (nAt < strChallenge.size()) {
        size_t nEquals = strChallenge.find('=', nAt);
        std::string strName = strChallenge.substr(nAt, nEquals - nAt);
        std::string strValue;
        size_t nEnd = 0;
        // A quoted value runs to the next quote, so commas and equals signs inside it do not split
        // it; backslash escapes are not handled. For realm="mp4kit" at 7, the equals sign is at 12
        // and the closing quote at 20, which gives 20 - 12 - 2 = 6 characters.
        if (strChallenge[nEquals + 1] == '"') {
            nEnd = strChallenge.find('"', nEquals + 2);
            strValue = strChallenge.substr(nEquals + 2, nEnd - nEquals - 2);
            ++nEnd;
        } else {
            // The last parameter has no comma after it; find then gives npos and the minimum turns
            // that into the end of the text.
            nEnd = std::min(strChallenge.find(',', nEquals), strChallenge.size());
            strValue = strChallenge.substr(nEquals + 1, nEnd - nEquals - 1);
        }
        params[strName] = strValue;
        nAt = strChallenge.find_first_not_of(", ", nEnd);
    }
    return params;
}

// What a client sends back for a challenge.
std::string Credentials(const std::string& strUser, const std::string& strPassword,
                        const std::string& strRealm, const std::string& strNonce,
                        const std::string& strAlgorithm, const std::string& strQop,
                        const std::string& strCount, const std::string& strUri,
                        const std::string& strMethod = "DESCRIBE")
{
    // The prefix test takes in "SHA-256-sess" too. Any other name, the empty one and "SHA-512"
    // included, is answered with MD5.
    DigestAlgorithm iAlgorithm =
        strAlgorithm.compare(0, 7, "SHA-256") == 0 ? DigestAlgorithm::Sha256 : DigestAlgorithm::Md5;
    std::string strHa1 = DigestHa1(iAlgorithm, strUser, strRealm, strPassword);
    const std::string strCnonce = "0a4f113b";
    // The size test comes first because the subtraction would wrap around for a name shorter than
    // the suffix, such as "MD5".
    if (strAlgorithm.size() > 5 && strAlgorithm.compare(strAlgorithm.size() - 5, 5, "-sess") == 0) {
        // The session variants hash HA1 once more with both nonces. The client nonce must be the
        // one sent below, or the server arrives at another key.
        strHa1 = DigestHex(iAlgorithm, strHa1 + ":" + strNonce + ":" + strCnonce);
    }
    // The same strUri is sent and hashed, so a changed URI still gives a response that agrees with
    // itself; it is the comparison with the request's own URI that has to catch it.
    std::string strValue = "Digest username=\"" + strUser + "\", realm=\"" + strRealm +
                           "\", nonce=\"" + strNonce + "\", uri=\"" + strUri + "\", response=\"" +
                           DigestResponse(iAlgorithm, strHa1, strNonce, strCount, strCnonce, strQop,
                                          strMethod, strUri) +
                           "\"";
    if (!strAlgorithm.empty()) {
        strValue += ", algorithm=" + strAlgorithm;
    }
    // Without qop the count and client nonce are not sent either, so such an answer takes no part
    // in the rising counts.
    if (!strQop.empty()) {
        strValue += ", qop=" + strQop + ", nc=" + strCount + ", cnonce=\"" + strCnonce + "\"";
    }
    return strValue;
}

TEST(DigestAuth, CredentialsAreChecked)
{
    CDigestAuth auth;
    std::string strError;
    ASSERT_TRUE(auth.LoadText(DigestFileLines("ann", "mp4kit", "secret"), &strError));
    std::vector<std::string> challenges = auth.Challenges(false);
    ASSERT_EQ(challenges.size(), 2u);
    std::map<std::string, std::string> sha = ChallengeParameters(challenges[0]);
    std::map<std::string, std::string> md5 = ChallengeParameters(challenges[1]);
    EXPECT_EQ(sha["algorithm"], "SHA-256");
    EXPECT_EQ(md5["algorithm"], "MD5");
    EXPECT_EQ(md5["realm"], "mp4kit");
    EXPECT_EQ(md5["qop"], "auth");
    // Looked up with count because operator[] would insert an empty entry for the missing name.
    EXPECT_EQ(md5.count("stale"), 0u);
    EXPECT_FALSE(md5["opaque"].empty());
    // The nonce of the MD5 challenge serves the SHA-256 cases below as well: a nonce is not tied
    // to one algorithm.
    const std::string strNonce = md5["nonce"];
    const std::string strUri = "rtsp://127.0.0.1:8554/clip.mp4";
    std::string strForged = strNonce;
    // Picks a character that surely differs from the one there, keeping the length, so the forged
    // nonce can never equal the real one.
    strForged[3] = strForged[3] == '0' ? '1' : '0';
    struct Case {
        const char* pszName;
        std::string strAuthorization;  // empty: no header
        DigestResult iResult;
    };
    // In order: the counts of one nonce must rise from one to the next.
    const Case kCases[] = {
        {"none", "", DigestResult::Missing},
        {"basic", "Basic YW5uOnNlY3JldA==", DigestResult::Missing},
        {"md5", Credentials("ann", "secret", "mp4kit", strNonce, "MD5", "auth", "00000001", strUri),
         DigestResult::Ok},
        {"count again",
         Credentials("ann", "secret", "mp4kit", strNonce, "MD5", "auth", "00000001", strUri),
         DigestResult::Refused},
        {"count on",
         Credentials("ann", "secret", "mp4kit", strNonce, "MD5", "auth", "00000002", strUri),
         DigestResult::Ok},
        {"sha-256",
         Credentials("ann", "secret", "mp4kit", strNonce, "SHA-256", "auth", "00000003", strUri),
         DigestResult::Ok},
        {"sha-256-sess",
         Credentials("ann", "secret", "mp4kit", strNonce, "SHA-256-sess", "auth", "00000004",
                     strUri),
         DigestResult::Ok},
        {"md5-sess",
         Credentials("ann", "secret", "mp4kit", strNonce, "MD5-sess", "auth", "00000005", strUri),
         DigestResult::Ok},
        {"without qop, as RFC 2617 clients answer",
         Credentials("ann", "secret", "mp4kit", strNonce, "", "", "", strUri), DigestResult::Ok},
        {"wrong password",
         Credentials("ann", "guess", "mp4kit", strNonce, "MD5", "auth", "00000006", strUri),
         DigestResult::Refused},
        {"unknown user",
         Credentials("bob", "secret", "mp4kit", strNonce, "MD5", "auth", "00000007", strUri),
         DigestResult::Refused},
        {"other realm",
         Credentials("ann", "secret", "other", strNonce, "MD5", "auth", "00000008", strUri),
         DigestResult::Refused},
        {"other uri",
         Credentials("ann", "secret", "mp4kit", strNonce, "MD5", "auth", "00000009", strUri + "x"),
         DigestResult::Refused},
        {"unknown algorithm",
         Credentials("ann", "secret", "mp4kit", strNonce, "SHA-512", "auth", "0000000a", strUri),
         DigestResult::Refused},
        {"auth-int",
         Credentials("ann", "secret", "mp4kit", strNonce, "MD5", "auth-int", "0000000b", strUri),
         DigestResult::Refused},
        {"a nonce the server did not make",
         Credentials("ann", "secret", "mp4kit", strForged, "MD5", "auth", "00000001", strUri),
         DigestResult::Stale},
        {"unterminated", "Digest username=\"ann", DigestResult::Missing},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::string strUser;
        std::string strValue = c.strAuthorization;
        DigestResult iResult =
            auth.Check("DESCRIBE", "rtsp://127.0.0.1:8554/clip.mp4",
                       c.strAuthorization.empty() ? nullptr : &strValue, &strUser);
        // Cast to int so that a failure prints plain numbers for the scoped enum.
        EXPECT_EQ(int(iResult), int(c.iResult));
        if (c.iResult == DigestResult::Ok) {
            EXPECT_EQ(strUser, "ann");
        }
    }
    // The method counts too.
    std::string strUser;
    // Count 0x10 is above all the earlier ones and the password is right, which leaves the method,
    // hashed as PLAY but checked as TEARDOWN, as the only mismatch.
    std::string strValue =
        Credentials("ann", "secret", "mp4kit", strNonce, "MD5", "auth", "00000010", strUri, "PLAY");
    EXPECT_EQ(int(auth.Check("TEARDOWN", strUri, &strValue, &strUser)), int(DigestResult::Refused));
}

TEST(DigestAuth, NoncesExpire)
{
    CDigestAuth auth;
    // 50 ms, against a sleep of 120 ms below, so the nonce has expired by the first check.
    auth.SetNonceLifetime(0.05);
    std::string strError;
    ASSERT_TRUE(auth.LoadText(DigestFileLines("ann", "mp4kit", "secret"), &strError));
    // Index 1 is the MD5 challenge, which matches the algorithm the credentials name.
    std::string strNonce = ChallengeParameters(auth.Challenges(false)[1])["nonce"];
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const std::string strUri = "rtsp://h/clip.mp4";
    std::string strValue =
        Credentials("ann", "secret", "mp4kit", strNonce, "MD5", "auth", "00000001", strUri);
    std::string strUser;
    // Everything but the nonce's age is right here. Stale tells the client to repeat the request
    // with a new nonce instead of asking for the password again.
    EXPECT_EQ(int(auth.Check("DESCRIBE", strUri, &strValue, &strUser)), int(DigestResult::Stale));
    // The wrong password stays wrong, expired or not.
    strValue = Credentials("ann", "guess", "mp4kit", strNonce, "MD5", "auth", "00000002", strUri);
    // Were expiry reported first, a client with a wrong password would be told to retry with it.
    EXPECT_EQ(int(auth.Check("DESCRIBE", strUri, &strValue, &strUser)), int(DigestResult::Refused));
    std::vector<std::string> stale = auth.Challenges(true);
    EXPECT_EQ(ChallengeParameters(stale.back())["stale"], "true");
}

}  // namespace
