#include "TestSupport.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

Bytes Be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes Be24(uint32_t v) { return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes Be64(uint64_t v) { return Cat({Be32(uint32_t(v >> 32)), Be32(uint32_t(v))}); }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes MakeBox(const char* pszType, const Bytes& payload)
{
    return Cat({Be32(uint32_t(8 + payload.size())), Text(std::string(pszType, 4)), payload});
}

Bytes MakeFullBox(const char* pszType, uint8_t ui8Version, uint32_t ui32Flags, const Bytes& payload)
{
    return MakeBox(pszType, Cat({Bytes{ui8Version}, Be24(ui32Flags), payload}));
}

MP4Err ReadBoxes(const Bytes& bytes, BoxList* pList)
{
    Bytes copy = bytes;
    if (copy.empty()) {
        return MP4ErrNone;
    }
    CMemoryStorage storage;
    MP4_RETURN_IF_FAILED(storage.Open(copy.data(), uint32_t(copy.size()), 0));
    uint64_t ui64Count = copy.size();
    MP4Err err = pList->ReadAll(&storage, &ui64Count);
    (void)storage.Close();
    return err;
}

MP4Err WriteBox(CBox* pBox, Bytes* pOut)
{
    MP4_RETURN_IF_FAILED(pBox->CalculateSize());
    uint64_t ui64Size = 0;
    MP4_RETURN_IF_FAILED(pBox->GetSize(&ui64Size));
    pOut->assign(size_t(ui64Size) + 1, 0);
    CMemoryStorage storage;
    MP4_RETURN_IF_FAILED(storage.Open(pOut->data(), uint32_t(pOut->size()), 1));
    MP4Err err = pBox->Write(&storage);
    uint64_t ui64Written = 0;
    (void)storage.Tell(&ui64Written);
    (void)storage.Close();
    pOut->resize(size_t(ui64Written));
    return err;
}

std::string FixturePath(const std::string& strName)
{
    return std::string(MP4KIT_TEST_DATA_DIR) + "/" + strName;
}

std::string TempPath(const std::string& strName)
{
    const char* pszTmp = getenv("TMPDIR");
    std::string strDir = std::string(pszTmp != nullptr ? pszTmp : "/tmp") + "/mp4kit-tests-" +
                         std::to_string(getpid());
    std::string strMake = "mkdir -p '" + strDir + "'";
    if (system(strMake.c_str()) != 0) {
        return strName;
    }
    return strDir + "/" + strName;
}

void WriteFileBytes(const std::string& strPath, const Bytes& bytes)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes ReadFileBytes(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int RunCommand(const std::string& strCommand, std::string* pStdout, std::string* pStderr)
{
    std::string strErrFile = TempPath("stderr.txt");
    std::string strFull = strCommand + " 2>'" + strErrFile + "'";
    FILE* pPipe = popen(strFull.c_str(), "r");
    if (pPipe == nullptr) {
        return -1;
    }
    std::string strOut;
    char acBuffer[4096];
    size_t n = 0;
    while ((n = fread(acBuffer, 1, sizeof(acBuffer), pPipe)) > 0) {
        strOut.append(acBuffer, n);
    }
    int iStatus = pclose(pPipe);
    if (pStdout != nullptr) {
        *pStdout = strOut;
    }
    if (pStderr != nullptr) {
        std::ifstream in(strErrFile);
        std::stringstream ss;
        ss << in.rdbuf();
        *pStderr = ss.str();
    }
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}
