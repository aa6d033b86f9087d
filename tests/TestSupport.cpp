/*
 * Makes boxes as byte vectors, runs them through the library's readers and writers, and collects
 * packet lists to check results against. Big-endian pieces are joined and wrapped with a header,
 * ReadBoxes turns such bytes into objects, and WriteBox turns an object back into bytes. Packet
 * lists come from a CSV file beside a fixture or from ffprobe run through RunCommand; both fill
 * ProbePacket, whose MD5 text has the lowercase hex form Md5Hex prints.
 */
#include "TestSupport.h"

#include <ctype.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

Bytes Be16(uint16_t v)
{
    return {uint8_t(v >> 8), uint8_t(v)};
}
// The top 8 bits of v are dropped: 0x01020304 gives 02 03 04.
Bytes Be24(uint32_t v)
{
    return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
Bytes Be32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
Bytes Be64(uint64_t v)
{
    return Cat({Be32(uint32_t(v >> 32)), Be32(uint32_t(v))});
}
Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// The size field counts itself and the type, so a 4-byte payload gives 00 00 00 0C. Exactly four
// characters are taken from pszType, which must have that many.
Bytes MakeBox(const char* pszType, const Bytes& payload)
{
    return Cat({Be32(uint32_t(8 + payload.size())), Text(std::string(pszType, 4)), payload});
}

// Version and flags belong to the payload that MakeBox measures, so an empty payload gives a box
// of 12 bytes.
Bytes MakeFullBox(const char* pszType, uint8_t ui8Version, uint32_t ui32Flags, const Bytes& payload)
{
    return MakeBox(pszType, Cat({Bytes{ui8Version}, Be24(ui32Flags), payload}));
}

MP4Err ReadBoxes(const Bytes& bytes, BoxList* pList)
{
    // The input is const, while the copy offers Open a non-const pointer; declared before the
    // storage, it also outlives it.
    Bytes copy = bytes;
    // Empty input counts as success and leaves the list untouched.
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

// The error of Dump is reported only through pErr, which may be null; the text printed up to a
// failure is returned either way.
std::string CaptureDump(CBox* pBox, int32_t i32Indent, MP4Err* pErr)
{
    testing::internal::CaptureStdout();
    MP4Err err = pBox->Dump(i32Indent);
    // Text still held in stdio's buffer has to reach the capture before it is taken back.
    fflush(stdout);
    std::string strOut = testing::internal::GetCapturedStdout();
    if (pErr != nullptr) {
        *pErr = err;
    }
    return strOut;
}

// CalculateSize has to run first, because the size read afterwards decides how large the buffer
// is.
MP4Err WriteBox(CBox* pBox, Bytes* pOut)
{
    MP4_RETURN_IF_FAILED(pBox->CalculateSize());
    uint64_t ui64Size = 0;
    MP4_RETURN_IF_FAILED(pBox->GetSize(&ui64Size));
    // The spare byte keeps the buffer from being empty at size 0 and leaves room for one byte
    // beyond the calculated size.
    pOut->assign(size_t(ui64Size) + 1, 0);
    CMemoryStorage storage;
    MP4_RETURN_IF_FAILED(storage.Open(pOut->data(), uint32_t(pOut->size()), 1));
    MP4Err err = pBox->Write(&storage);
    uint64_t ui64Written = 0;
    (void)storage.Tell(&ui64Written);
    (void)storage.Close();
    // The length is where writing ended, not the calculated size, so a caller can notice that the
    // two differ. After a failed write the bytes so far stay in pOut.
    pOut->resize(size_t(ui64Written));
    return err;
}

std::string FixturePath(const std::string& strName)
{
    return std::string(MP4KIT_TEST_DATA_DIR) + "/" + strName;
}

std::vector<std::string> MediaFixtures()
{
    std::vector<std::string> names;
    std::error_code error;
    // With the error code given, a folder that cannot be opened yields no entries instead of an
    // exception, and the list stays empty.
    for (const auto& entry : std::filesystem::directory_iterator(FixturePath(""), error)) {
        std::string strExtension = entry.path().extension().string();
        if (strExtension == ".mp4" || strExtension == ".3gp" || strExtension == ".m4a") {
            names.push_back(entry.path().filename().string());
        }
    }
    // Directory order is unspecified; sorting keeps the order the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// GoogleTest accepts only letters, digits and underscores in parameter names: "a-b.mp4" becomes
// "a_b_mp4". Files that differ only in punctuation would end up with the same name.
std::string FixtureTestName(const std::string& strFile)
{
    std::string strName = strFile;
    for (char& c : strName) {
        if (!isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return strName;
}

// Only the folder is created, not the file, and the same name gives the same path throughout the
// process.
std::string TempPath(const std::string& strName)
{
    // One folder per test process, so that parallel test runs never share a file.
    static const std::filesystem::path s_dir = [] {
        std::random_device device;
        uint64_t ui64Tag = (uint64_t(device()) << 32) ^
                           uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("mp4kit-tests-" + std::to_string(ui64Tag));
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        return dir;
    }();
    // The folder goes when the test process ends (a forked child that
    // leaves with _exit leaves it to its parent).
    static const struct Remover {
        // This object is constructed after s_dir and so destroyed before it, which keeps the path
        // valid here.
        ~Remover()
        {
            std::error_code error;
            std::filesystem::remove_all(s_dir, error);
        }
    } s_remover;
    (void)s_remover;
    return (s_dir / strName).string();
}

void WriteFileBytes(const std::string& strPath, const Bytes& bytes)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives the same empty result as an empty file.
Bytes ReadFileBytes(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<ProbePacket> ReadProbePackets(const std::string& strFixture, uint32_t ui32Stream)
{
    std::string strPath = FixturePath(strFixture);
    // "clip.mp4" is looked up as "clip.packets.csv".
    strPath = strPath.substr(0, strPath.rfind('.')) + ".packets.csv";
    std::vector<ProbePacket> packets;
    std::ifstream in(strPath);
    std::string strLine;
    while (std::getline(in, strLine)) {
        std::vector<std::string> fields;
        std::stringstream line(strLine);
        std::string strField;
        while (std::getline(line, strField, ',')) {
            fields.push_back(strField);
        }
        // The field count is tested first, so blank or short lines never reach stoul, which throws
        // on text without a number.
        if (fields.size() < 7 || std::stoul(fields[0]) != ui32Stream) {
            continue;
        }
        ProbePacket packet;
        packet.ui32Stream = ui32Stream;
        packet.i64Pts = std::stoll(fields[1]);
        packet.i64Dts = std::stoll(fields[2]);
        packet.ui32Size = uint32_t(std::stoul(fields[4]));
        packet.bKey = !fields[5].empty() && fields[5][0] == 'K';
        packet.strMd5 = fields[6];
        packets.push_back(packet);
    }
    return packets;
}

bool HaveFfprobe()
{
    return RunCommand("ffprobe -version", nullptr, nullptr) == 0;
}

// The result is indexed by stream number. The path goes between single quotes in the shell
// command, so it must not contain one.
std::vector<std::vector<ProbePacket>> ProbeFilePackets(const std::string& strPath)
{
    std::string strOut;
    std::vector<std::vector<ProbePacket>> streams;
    EXPECT_EQ(RunCommand("ffprobe -v error -show_data_hash md5 -show_entries "
                         "packet=stream_index,pts,dts,size,flags,data_hash -of json '" +
                             strPath + "'",
                         &strOut, nullptr),
              0);
    // Parsing without exceptions marks bad text as discarded; empty output from a failed command
    // ends up here too.
    nlohmann::json root = nlohmann::json::parse(strOut, nullptr, false);
    if (root.is_discarded()) {
        ADD_FAILURE() << "ffprobe printed no JSON";
        return streams;
    }
    for (const nlohmann::json& packet : root["packets"]) {
        ProbePacket p;
        p.ui32Stream = packet["stream_index"].get<uint32_t>();
        // An attached picture (cover art) has no times.
        p.i64Dts = packet.value("dts", int64_t(0));
        // A packet without pts takes its dts, so dts has to be read first.
        p.i64Pts = packet.value("pts", p.i64Dts);
        p.ui32Size = uint32_t(std::stoul(packet["size"].get<std::string>()));
        p.bKey = packet["flags"].get<std::string>()[0] == 'K';
        // The hash is printed with the prefix "MD5:", which is cut off here.
        p.strMd5 = packet["data_hash"].get<std::string>().substr(4);
        // If the first packet belongs to stream 1, two lists are made and that of stream 0 stays
        // empty until it gets a packet.
        if (streams.size() <= p.ui32Stream) {
            streams.resize(p.ui32Stream + 1);
        }
        streams[p.ui32Stream].push_back(p);
    }
    return streams;
}

namespace {

// n must be from 1 to 31, since a shift by 32 is undefined; the MD5 shifts run from 4 to 23.
uint32_t RotateLeft(uint32_t v, int n)
{
    return (v << n) | (v >> (32 - n));
}

}  // namespace

std::string Md5Hex(const uint8_t* pData, size_t size)
{
    // Per-round shift amounts and the integer parts of |sin(i + 1)| * 2^32.
    static const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                   5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                   4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    static uint32_t s_aui32Sine[64];
    static bool s_bSineReady = false;
    if (!s_bSineReady) {
        for (int i = 0; i < 64; ++i) {
            s_aui32Sine[i] =
                uint32_t(std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0));
        }
        s_bSineReady = true;
    }
    Bytes message(pData, pData + size);
    message.push_back(0x80);
    // Zeros leave exactly 8 bytes of the last block for the length. 55 input bytes need none and
    // fit one block; 56 need 63 and take two.
    while (message.size() % 64 != 56) {
        message.push_back(0);
    }
    uint64_t ui64Bits = uint64_t(size) * 8;
    // The bit count goes low byte first: 3 input bytes are 24 bits, stored as 18 followed by seven
    // zero bytes.
    for (int i = 0; i < 8; ++i) {
        message.push_back(uint8_t(ui64Bits >> (8 * i)));
    }
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (size_t block = 0; block < message.size(); block += 64) {
        uint32_t m[16];
        for (int i = 0; i < 16; ++i) {
            const uint8_t* p = &message[block + 4 * i];
            m[i] =
                uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // The old d is saved before c overwrites it, and a changes last because the new b
            // still needs its old value.
            uint32_t ui32Next = d;
            d = c;
            c = b;
            b = b + RotateLeft(a + f + s_aui32Sine[i] + m[g], kShift[i]);
            a = ui32Next;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
    std::string strHex;
    static const char kDigits[] = "0123456789abcdef";
    // Each word is printed low byte first, so 0x67452301 would read "01234567".
    for (uint32_t word : state) {
        for (int i = 0; i < 4; ++i) {
            uint8_t byte = uint8_t(word >> (8 * i));
            strHex += kDigits[byte >> 4];
            strHex += kDigits[byte & 0x0F];
        }
    }
    return strHex;
}
