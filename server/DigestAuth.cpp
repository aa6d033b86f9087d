/*
 * Checks Digest credentials against users loaded from a file and makes the challenges that clients
 * answer. Loading fills a map from user and realm to digests. A nonce carries its own time and a
 * keyed digest, so no list of issued nonces is kept; Check computes the expected response first
 * and only then looks at the nonce's age and count. The secret and the origin of the clock belong
 * to one object, so a nonce is good only with the object that made it. Checking and making nonces
 * share the count map, which the first fills and the second prunes.
 */
#include "DigestAuth.h"

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <random>
#include <sstream>

namespace {

char Lower(char c)
{
    // Only A to Z change, so the result does not depend on the locale.
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Compares every byte, whatever the first difference, so that the time
// taken tells nothing of where it lies.
bool SameDigest(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    unsigned uDiffer = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Differences are gathered with OR, so a later byte cannot cancel an earlier one. Case is
        // ignored because hex digits may come in either.
        uDiffer |= unsigned(uint8_t(Lower(a[i])) ^ uint8_t(Lower(b[i])));
    }
    return uDiffer == 0;
}

bool IsHex(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::string Hex64(uint64_t v)
{
    char acText[24];
    // The fixed width matters: CheckNonce cuts a nonce by position and expects 16 digits for each
    // number.
    snprintf(acText, sizeof(acText), "%016llx", static_cast<unsigned long long>(v));
    return acText;
}

// The parameters of a Digest credentials value: name=token or
// name="quoted string", separated by commas. False when it is not Digest
// or does not parse.
bool ParseCredentials(const std::string& strValue, std::map<std::string, std::string>* pParams)
{
    size_t i = strValue.find_first_not_of(" \t");
    // Seven characters are the scheme name and the blank after it. The size test has to come
    // first, as strValue[i + 6] is read further on.
    if (i == std::string::npos || strValue.size() - i < 7 ||
        !EqualNoCase(strValue.substr(i, 6), "Digest") ||
        (strValue[i + 6] != ' ' && strValue[i + 6] != '\t')) {
        return false;
    }
    i += 7;
    while (i < strValue.size()) {
        // A run of commas and blanks counts as one separator, so empty list elements and a
        // trailing comma are accepted.
        while (i < strValue.size() &&
               (strValue[i] == ' ' || strValue[i] == '\t' || strValue[i] == ',')) {
            ++i;
        }
        if (i >= strValue.size()) {
            break;
        }
        size_t nEquals = strValue.find('=', i);
        if (nEquals == std::string::npos) {
            return false;
        }
        std::string strName = strValue.substr(i, nEquals - i);
        while (!strName.empty() && (strName.back() == ' ' || strName.back() == '\t')) {
            strName.pop_back();
        }
        // Check looks parameters up by their lower-case names.
        for (char& c : strName) {
            c = Lower(c);
        }
        i = nEquals + 1;
        while (i < strValue.size() && (strValue[i] == ' ' || strValue[i] == '\t')) {
            ++i;
        }
        std::string strArgument;
        if (i < strValue.size() && strValue[i] == '"') {
            ++i;
            bool bClosed = false;
            while (i < strValue.size()) {
                char c = strValue[i++];
                // A backslash takes the next character as it is, so a quote after one becomes part
                // of the value and does not end it.
                if (c == '\\' && i < strValue.size()) {
                    strArgument += strValue[i++];
                } else if (c == '"') {
                    bClosed = true;
                    break;
                } else {
                    strArgument += c;
                }
            }
            if (!bClosed) {
                return false;
            }
        } else {
            // An unquoted value runs to the next comma or the end of the header, less its trailing
            // blanks.
            size_t nEnd = strValue.find(',', i);
            strArgument = strValue.substr(i, nEnd == std::string::npos ? nEnd : nEnd - i);
            while (!strArgument.empty() &&
                   (strArgument.back() == ' ' || strArgument.back() == '\t')) {
                strArgument.pop_back();
            }
            i = nEnd == std::string::npos ? strValue.size() : nEnd;
        }
        // A parameter given twice refuses the whole header, rather than letting one of the two
        // values win.
        if (strName.empty() || pParams->count(strName) != 0) {
            return false;
        }
        (*pParams)[strName] = strArgument;
    }
    return true;
}

std::string Param(const std::map<std::string, std::string>& params, const char* pszName)
{
    auto it = params.find(pszName);
    // An absent parameter and an empty one look the same to the caller; Check treats both as not
    // given.
    return it == params.end() ? std::string() : it->second;
}

}  // namespace

std::string DigestHa1(DigestAlgorithm iAlgorithm, const std::string& strUser,
                      const std::string& strRealm, const std::string& strPassword)
{
    return DigestHex(iAlgorithm, strUser + ":" + strRealm + ":" + strPassword);
}

std::string DigestResponse(DigestAlgorithm iAlgorithm, const std::string& strHa1,
                           const std::string& strNonce, const std::string& strCount,
                           const std::string& strCnonce, const std::string& strQop,
                           const std::string& strMethod, const std::string& strUri)
{
    // The method and the URI are hashed into the response, so an answer computed for one request
    // does not fit a different method or URI.
    std::string strHa2 = DigestHex(iAlgorithm, strMethod + ":" + strUri);
    return strQop.empty() ? DigestHex(iAlgorithm, strHa1 + ":" + strNonce + ":" + strHa2)
                          : DigestHex(iAlgorithm, strHa1 + ":" + strNonce + ":" + strCount + ":" +
                                                      strCnonce + ":" + strQop + ":" + strHa2);
}

std::string DigestFileLines(const std::string& strUser, const std::string& strRealm,
                            const std::string& strPassword)
{
    return strUser + ":" + strRealm + ":" +
           DigestHa1(DigestAlgorithm::Md5, strUser, strRealm, strPassword) + "\n" + strUser + ":" +
           strRealm + ":" + DigestHa1(DigestAlgorithm::Sha256, strUser, strRealm, strPassword) +
           "\n";
}

CDigestAuth::CDigestAuth() : m_start(std::chrono::steady_clock::now())
{
    std::random_device device;
    for (int i = 0; i < 4; ++i) {
        // Four numbers of 16 hex digits make a secret of 64 digits. It enters the nonces only
        // through a digest.
        m_strSecret += Hex64((uint64_t(device()) << 32) | device());
    }
    m_strOpaque = Hex64((uint64_t(device()) << 32) | device());
}

bool CDigestAuth::Load(const std::string& strPath, std::string* pstrError)
{
    std::ifstream in(strPath, std::ios::binary);
    if (!in) {
        *pstrError = "cannot be read";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return LoadText(text.str(), pstrError);
}

bool CDigestAuth::LoadText(const std::string& strText, std::string* pstrError)
{
    // What an earlier load left goes first, so loading replaces the users and does not add to
    // them.
    m_users.clear();
    m_strRealm.clear();
    m_bSha256 = false;
    std::istringstream lines(strText);
    std::string strLine;
    for (uint32_t ui32Line = 1; std::getline(lines, strLine); ++ui32Line) {
        if (!strLine.empty() && strLine.back() == '\r') {
            strLine.pop_back();
        }
        if (strLine.empty() || strLine[0] == '#') {
            continue;
        }
        // The line is cut at its first two colons, so neither user nor realm can hold one; a third
        // colon ends up in the HA1 and fails the hex test.
        size_t nFirst = strLine.find(':');
        size_t nSecond = nFirst == std::string::npos ? nFirst : strLine.find(':', nFirst + 1);
        std::string strHa1 = nSecond == std::string::npos ? "" : strLine.substr(nSecond + 1);
        std::string strUser = strLine.substr(0, nFirst);
        std::string strRealm =
            nSecond == std::string::npos ? "" : strLine.substr(nFirst + 1, nSecond - nFirst - 1);
        // The names go into quoted strings of the challenges and the
        // answers: nothing there may need escaping.
        bool bPlain = strUser.find_first_of("\"\\") == std::string::npos &&
                      strRealm.find_first_of("\"\\") == std::string::npos;
        if (nSecond == std::string::npos || strUser.empty() || !bPlain || !IsHex(strHa1) ||
            (strHa1.size() != 32 && strHa1.size() != 64)) {
            *pstrError = "line " + std::to_string(ui32Line) +
                         ": expected user:realm:HA1 (32 or 64 hex digits)";
            // The users of the lines before the bad one go too: a file is taken whole or not at
            // all.
            m_users.clear();
            return false;
        }
        for (char& c : strHa1) {
            c = Lower(c);
        }
        // A user's MD5 and SHA-256 lines meet in one entry, told apart by their 32 or 64 digits. A
        // later line of the same kind replaces the earlier one.
        User& user = m_users[{strUser, strRealm}];
        (strHa1.size() == 32 ? user.strMd5 : user.strSha256) = strHa1;
        m_bSha256 = m_bSha256 || strHa1.size() == 64;
        if (m_strRealm.empty()) {
            m_strRealm = strRealm;
        }
    }
    if (m_users.empty()) {
        *pstrError = "holds no user";
        return false;
    }
    return true;
}

double CDigestAuth::Now() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

std::string CDigestAuth::MakeNonce()
{
    // The time is in milliseconds since this object was made; the serial keeps two nonces of the
    // same millisecond apart.
    uint64_t ui64Made = uint64_t(Now() * 1000);
    uint64_t ui64Serial = ++m_ui64Nonces;
    std::string strBody = Hex64(ui64Made) + Hex64(ui64Serial);
    // Counts of nonces that have expired are of no more use.
    if (m_counts.size() > 1024) {
        for (auto it = m_counts.begin(); it != m_counts.end();) {
            // erase returns the entry after the removed one, so the walk can go on from there.
            it = CheckNonce(it->first) != 0 ? m_counts.erase(it) : std::next(it);
        }
    }
    // The parts are 16 digits of time, 16 of serial and 32 of keyed digest, the 64 that CheckNonce
    // asks for.
    return strBody + Sha256Hex(m_strSecret + ":" + strBody).substr(0, 32);
}

int CDigestAuth::CheckNonce(const std::string& strNonce) const
{
    if (strNonce.size() != 64 || !IsHex(strNonce)) {
        return -1;
    }
    std::string strBody = strNonce.substr(0, 32);
    // The digest is compared before the time is read, so that a time this object did not write is
    // never used.
    if (!SameDigest(Sha256Hex(m_strSecret + ":" + strBody).substr(0, 32), strNonce.substr(32))) {
        return -1;
    }
    // A nonce made at 1500 ms starts with 00000000000005dc, which reads as 1.5 s; with a lifetime
    // of 300 s it expires once Now() passes 301.5.
    double dMade = double(strtoull(strBody.substr(0, 16).c_str(), nullptr, 16)) / 1000;
    return Now() - dMade > m_dNonceSeconds ? 1 : 0;
}

std::vector<std::string> CDigestAuth::Challenges(bool bStale)
{
    std::string strNonce = MakeNonce();
    std::vector<std::string> challenges;
    // Both challenges carry the same nonce, since its own digest is made the same way whichever
    // algorithm the client answers with.
    for (const char* pszAlgorithm : {"SHA-256", "MD5"}) {
        if (strcmp(pszAlgorithm, "SHA-256") == 0 && !m_bSha256) {
            continue;
        }
        challenges.push_back("Digest realm=\"" + m_strRealm + "\", qop=\"auth\", algorithm=" +
                             pszAlgorithm + ", nonce=\"" + strNonce + "\", opaque=\"" +
                             m_strOpaque + "\"" + (bStale ? ", stale=true" : ""));
    }
    return challenges;
}

DigestResult CDigestAuth::Check(const std::string& strMethod, const std::string& strUri,
                                const std::string* pstrAuthorization, std::string* pstrUser)
{
    std::map<std::string, std::string> params;
    if (pstrAuthorization == nullptr || !ParseCredentials(*pstrAuthorization, &params)) {
        return DigestResult::Missing;
    }
    std::string strUser = Param(params, "username");
    std::string strRealm = Param(params, "realm");
    std::string strNonce = Param(params, "nonce");
    std::string strResponse = Param(params, "response");
    std::string strAlgorithm = Param(params, "algorithm");
    std::string strQop = Param(params, "qop");
    // The realm is part of the key: the same user name in two realms is two users, each with its
    // own digests.
    auto user = m_users.find({strUser, strRealm});
    if (user == m_users.end() || strNonce.empty() || strResponse.empty() ||
        Param(params, "uri") != strUri) {
        return DigestResult::Refused;
    }
    bool bSha256 =
        EqualNoCase(strAlgorithm, "SHA-256") || EqualNoCase(strAlgorithm, "SHA-256-sess");
    bool bSession =
        EqualNoCase(strAlgorithm, "MD5-sess") || EqualNoCase(strAlgorithm, "SHA-256-sess");
    // A missing algorithm means MD5, as in RFC 2617; a name not known here is refused.
    if (!bSha256 && !strAlgorithm.empty() && !EqualNoCase(strAlgorithm, "MD5") && !bSession) {
        return DigestResult::Refused;
    }
    DigestAlgorithm iAlgorithm = bSha256 ? DigestAlgorithm::Sha256 : DigestAlgorithm::Md5;
    // This is empty when the file has no line of this kind for the user, and the test below then
    // refuses.
    std::string strHa1 = bSha256 ? user->second.strSha256 : user->second.strMd5;
    std::string strCount = Param(params, "nc");
    std::string strCnonce = Param(params, "cnonce");
    // Only "auth": a body is never part of what is checked.
    if (strHa1.empty() ||
        (!strQop.empty() && (!EqualNoCase(strQop, "auth") || !IsHex(strCount) ||
                             strCount.size() > 8 || strCnonce.empty())) ||
        (bSession && strCnonce.empty())) {
        return DigestResult::Refused;
    }
    if (bSession) {
        // The session forms replace the HA1 with a digest over it, the nonce and the client's
        // nonce, which is why they need a cnonce even without qop.
        strHa1 = DigestHex(iAlgorithm, strHa1 + ":" + strNonce + ":" + strCnonce);
    }
    std::string strExpected = DigestResponse(iAlgorithm, strHa1, strNonce, strCount, strCnonce,
                                             strQop, strMethod, strUri);
    // The response is checked before the nonce, so a wrong password with an old nonce is Refused
    // and not Stale, and only right answers reach the count map.
    if (!SameDigest(strExpected, strResponse)) {
        return DigestResult::Refused;
    }
    // The right answer to a nonce that has expired, or that an earlier run
    // of the server made: the client asks again with a new one.
    if (CheckNonce(strNonce) != 0) {
        return DigestResult::Stale;
    }
    if (!strQop.empty()) {
        uint64_t ui64Count = strtoull(strCount.c_str(), nullptr, 16);
        // A nonce not seen before starts at 0, so its first count must be at least 1. After a
        // count of 3, both 3 and 2 are refused: requests with one nonce have to arrive in the
        // order of their counts.
        uint64_t& ui64Last = m_counts[strNonce];
        if (ui64Count <= ui64Last) {
            return DigestResult::Refused;
        }
        ui64Last = ui64Count;
    }
    *pstrUser = strUser;
    return DigestResult::Ok;
}
