// Helpers shared by the tests: byte builders for hand-made boxes, memory
// reading of box trees, fixture paths, temporary files and captured output.
#ifndef MP4KIT_TESTSUPPORT_H
#define MP4KIT_TESTSUPPORT_H

#include <stdint.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "boxes/Box.h"

using Bytes = std::vector<uint8_t>;

Bytes Be16(uint16_t v);
Bytes Be24(uint32_t v);
Bytes Be32(uint32_t v);
Bytes Be64(uint64_t v);
Bytes Text(const std::string& s);  // characters without terminator
Bytes Cat(std::initializer_list<Bytes> parts);
// A box: 32-bit size (header + payload), type, payload.
Bytes MakeBox(const char* pszType, const Bytes& payload);
// A full box: as MakeBox with version and flags in front of the payload.
Bytes MakeFullBox(const char* pszType, uint8_t ui8Version, uint32_t ui32Flags,
                  const Bytes& payload);

// Reads every box of the bytes through the factory into the list.
MP4Err ReadBoxes(const Bytes& bytes, BoxList* pList);

// The first box of the list as class T; a failure when it is of another
// class (or missing), and null then.
template <class T>
T* FirstAs(BoxList& list)
{
    CBox* pBox = nullptr;
    EXPECT_EQ(list.GetBoxAt(1, &pBox), MP4ErrNone);
    T* pTyped = dynamic_cast<T*>(pBox);
    EXPECT_NE(pTyped, nullptr);
    return pTyped;
}

// What the box's dump prints at the indent; *pErr, when given, what the
// dump answered.
std::string CaptureDump(CBox* pBox, int32_t i32Indent, MP4Err* pErr = nullptr);

// Writes a box (after CalculateSize) into memory and returns the bytes.
MP4Err WriteBox(CBox* pBox, Bytes* pOut);

std::string FixturePath(const std::string& strName);
// Every media file of the fixture folder (.mp4, .3gp, .m4a), sorted, so that
// a new fixture is swept by the tests that walk them all.
std::vector<std::string> MediaFixtures();
// A fixture's file name as a test name: its letters and digits, "_" for
// the rest.
std::string FixtureTestName(const std::string& strFile);
std::string TempPath(const std::string& strName);
void WriteFileBytes(const std::string& strPath, const Bytes& bytes);
Bytes ReadFileBytes(const std::string& strPath);

// One packet as ffprobe reported it (tests/data/<name>.packets.csv): times in
// the stream's time base, shifted by the edit list's media time.
struct ProbePacket {
    uint32_t ui32Stream = 0;  // 0-based, in track order
    int64_t i64Pts = 0;
    int64_t i64Dts = 0;
    uint32_t ui32Size = 0;
    bool bKey = false;
    std::string strMd5;  // lower-case hex
};
// The packets of one stream in file order, which is sample order.
std::vector<ProbePacket> ReadProbePackets(const std::string& strFixture, uint32_t ui32Stream);

// Whether ffprobe can be run.
bool HaveFfprobe();
// What ffprobe reads from a file: the packets of each stream, in file order.
std::vector<std::vector<ProbePacket>> ProbeFilePackets(const std::string& strPath);

// RFC 1321 digest of the bytes, lower-case hex.
std::string Md5Hex(const uint8_t* pData, size_t size);

// Runs a shell command; returns its exit status and what it printed.
int RunCommand(const std::string& strCommand, std::string* pStdout, std::string* pStderr);

#endif
