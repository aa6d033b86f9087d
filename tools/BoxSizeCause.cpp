/*
 * Looks for the reason why an MP4 file's box sizes do not add up and puts it into words.
 * BoxSizeCause opens the file in a CBoxWalk, which goes through the boxes depth first in file
 * order, reading headers and a few table fields but no other payload. A box is checked against the
 * room left in its parent, then its entry count against its payload, and then its children are
 * walked. The first mismatch ends the walk and travels up unchanged as the result. An empty string
 * means that no cause was found, which includes a file that cannot be read.
 */
#include "BoxSizeCause.h"

#include <stdint.h>
#include <stdio.h>

#include <fstream>
#include <vector>

#include "ToolCommon.h"
#include "boxes/Box.h"

namespace {

// Boxes whose payload is a sequence of boxes, and where it starts.
bool ChildrenAt(uint32_t ui32Type, uint64_t* pui64Skip)
{
    static const uint32_t kContainers[] = {Mp4FourCC("moov"), Mp4FourCC("trak"), Mp4FourCC("mdia"),
                                           Mp4FourCC("minf"), Mp4FourCC("stbl"), Mp4FourCC("edts"),
                                           Mp4FourCC("dinf"), Mp4FourCC("mvex"), Mp4FourCC("moof"),
                                           Mp4FourCC("traf"), Mp4FourCC("mfra"), Mp4FourCC("udta"),
                                           Mp4FourCC("tref"), Mp4FourCC("sinf"), Mp4FourCC("schi"),
                                           Mp4FourCC("ilst"), Mp4FourCC("wave")};
    for (uint32_t ui32Container : kContainers) {
        if (ui32Type == ui32Container) {
            *pui64Skip = 0;
            return true;
        }
    }
    // Version and flags first; a sample description also has its count.
    if (ui32Type == Mp4FourCC("meta") || ui32Type == Mp4FourCC("dref")) {
        *pui64Skip = ui32Type == Mp4FourCC("dref") ? 8 : 4;
        return true;
    }
    return false;
}

// Tables: the bytes of one entry, after version, flags and (for "stsz"
// with a common size, none) the sample size field.
uint64_t EntrySize(uint32_t ui32Type, uint8_t ui8Version)
{
    if (ui32Type == Mp4FourCC("stco") || ui32Type == Mp4FourCC("stss")) {
        return 4;
    }
    if (ui32Type == Mp4FourCC("co64") || ui32Type == Mp4FourCC("stts") ||
        ui32Type == Mp4FourCC("ctts")) {
        return 8;
    }
    if (ui32Type == Mp4FourCC("stsc")) {
        return 12;
    }
    if (ui32Type == Mp4FourCC("elst")) {
        // Version 1 keeps duration and media time in 64 bits, 8 + 8 bytes plus 4 for the rate;
        // version 0 takes 4 + 4 + 4.
        return ui8Version == 1 ? 20 : 12;
    }
    // Zero tells Table that the type has no fixed entry size. "stsz" ends here too, because its
    // entry size depends on a field inside the box.
    return 0;
}

class CBoxWalk {
public:
    explicit CBoxWalk(const std::string& strPath) : m_in(strPath, std::ios::binary)
    {
        m_in.seekg(0, std::ios::end);
        // A file that cannot be opened leaves the stream failed and gets size 0, the same as an
        // empty one.
        m_ui64FileSize = m_in ? uint64_t(m_in.tellg()) : 0;
    }

    // The first box in [begin, end) (its parent's payload, of type
    // ui32Parent; 0 at the top) that does not fit.
    std::string Walk(uint64_t ui64Begin, uint64_t ui64End, uint32_t ui32Parent, int iDepth)
    {
        uint64_t ui64At = ui64Begin;
        // The depth limit bounds the recursion on nested containers; boxes below it are passed
        // over without a message.
        while (ui64At < ui64End && iDepth < 32) {
            const uint64_t ui64Left = ui64End - ui64At;
            // Padding at the end of a container, or a cut-off header.
            if (ui64Left < 8) {
                return ui32Parent != 0 || ui64At + 8 <= m_ui64FileSize
                           ? std::string()
                           : "the file ends inside a box header at " + std::to_string(ui64At);
            }
            uint8_t aui8Header[16];
            if (!Read(ui64At, aui8Header, 8)) {
                return std::string();
            }
            uint64_t ui64Size = Be32(aui8Header);
            const uint32_t ui32Type = Be32(aui8Header + 4);
            uint64_t ui64Header = 8;
            if (ui64Size == 1) {
                if (ui64Left < 16 || !Read(ui64At + 8, aui8Header + 8, 8)) {
                    return Box(ui32Type, ui64At) + " has a 64-bit size that its " +
                           Place(ui32Parent, ui64Left) + " cannot hold";
                }
                ui64Size = uint64_t(Be32(aui8Header + 8)) << 32 | Be32(aui8Header + 12);
                ui64Header = 16;
            } else if (ui64Size == 0) {
                // Size 0 means "up to the end": the box takes all that is left of the range being
                // walked, so the loop ends after it.
                ui64Size = ui64Left;
            }
            // This also keeps the loop moving: past this check a box is at least 8 bytes long.
            if (ui64Size < ui64Header) {
                return Box(ui32Type, ui64At) + " has size " + std::to_string(ui64Size) +
                       ", less than its " + std::to_string(ui64Header) + "-byte header";
            }
            // Comparing with the bytes left, not with a computed end, cannot overflow on a huge
            // 64-bit size. A box at 100 claiming 80 bytes in a parent that ends at 150 has only 50
            // left and is reported.
            if (ui64Size > ui64Left) {
                // A cut-off download keeps what arrived of any box but the
                // movie box.
                if (ui32Parent == 0 && ui32Type != Mp4FourCC("moov")) {
                    return std::string();
                }
                return Box(ui32Type, ui64At) + " claims " + ByteCountText(ui64Size) + ", " +
                       Place(ui32Parent, ui64Left);
            }
            std::string strCause = Table(ui32Type, ui64At + ui64Header, ui64Size - ui64Header);
            if (!strCause.empty()) {
                return Box(ui32Type, ui64At) + strCause;
            }
            uint64_t ui64Skip = 0;
            // A box too short for its own leading fields, such as a "dref" of 8 bytes, is not
            // descended into.
            if (ChildrenAt(ui32Type, &ui64Skip) && ui64Header + ui64Skip <= ui64Size) {
                strCause =
                    Walk(ui64At + ui64Header + ui64Skip, ui64At + ui64Size, ui32Type, iDepth + 1);
                if (!strCause.empty()) {
                    return strCause;
                }
            }
            ui64At += ui64Size;
        }
        return std::string();
    }

    uint64_t FileSize() const { return m_ui64FileSize; }

private:
    static uint32_t Be32(const uint8_t* p)
    {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }

    bool Read(uint64_t ui64At, uint8_t* pBytes, size_t size)
    {
        if (ui64At + size > m_ui64FileSize) {
            return false;
        }
        // A read that failed earlier leaves its error flags set, and seeking would then fail as
        // well, so they are cleared first.
        m_in.clear();
        m_in.seekg(std::streamoff(ui64At));
        m_in.read(reinterpret_cast<char*>(pBytes), std::streamsize(size));
        return bool(m_in);
    }

    static std::string Box(uint32_t ui32Type, uint64_t ui64At)
    {
        return "box '" + FourCCText(ui32Type) + "' at " + std::to_string(ui64At);
    }

    std::string Place(uint32_t ui32Parent, uint64_t ui64Left) const
    {
        if (ui32Parent == 0) {
            return "the file has " + ByteCountText(ui64Left) + " from there, " +
                   ByteCountText(m_ui64FileSize) + " in all";
        }
        return "its parent '" + FourCCText(ui32Parent) + "' has " + ByteCountText(ui64Left) +
               " left";
    }

    // A table whose entry count asks for more bytes than its payload has.
    std::string Table(uint32_t ui32Type, uint64_t ui64Payload, uint64_t ui64Length)
    {
        uint8_t aui8Fields[12];
        const bool bSizes = ui32Type == Mp4FourCC("stsz");
        const uint64_t ui64Fixed = bSizes ? 12 : 8;
        // The version is not read yet; 0 serves only to ask whether the type is a known table.
        if ((!bSizes && EntrySize(ui32Type, 0) == 0) || ui64Length < ui64Fixed ||
            !Read(ui64Payload, aui8Fields, size_t(ui64Fixed))) {
            return std::string();
        }
        // The count is the last of the fixed fields: at offset 8 in "stsz", after the common
        // sample size, and at offset 4 in the others.
        const uint32_t ui32Count = Be32(aui8Fields + ui64Fixed - 4);
        uint64_t ui64Entry =
            bSizes ? (Be32(aui8Fields + 4) == 0 ? 4 : 0) : EntrySize(ui32Type, aui8Fields[0]);
        // A 32-bit count times at most 20 fits in 64 bits. An "stsz" with common size 0, a count
        // of 1000 and a payload of 2012 bytes needs 4000 but holds 2000; with a nonzero common
        // size it needs none.
        const uint64_t ui64Needed = uint64_t(ui32Count) * ui64Entry;
        if (ui64Needed <= ui64Length - ui64Fixed) {
            return std::string();
        }
        return " claims " + std::to_string(ui32Count) + " entries, " + ByteCountText(ui64Needed) +
               "; it holds " + ByteCountText(ui64Length - ui64Fixed);
    }

    std::ifstream m_in;
    uint64_t m_ui64FileSize = 0;
};

}  // namespace

std::string ByteCountText(unsigned long long ullBytes)
{
    std::string strText = std::to_string(ullBytes) + (ullBytes == 1 ? " byte" : " bytes");
    static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    unsigned long long ullScale = 1000;
    for (const char* pszUnit : kUnits) {
        // Picks the first unit that leaves fewer than 1000 whole units. The last unit is taken in
        // any case, so the scale stops at 10^18, which still fits in 64 bits.
        if (ullBytes / ullScale < 1000 || pszUnit == kUnits[5]) {
            // True only in the first round, for counts below 1000, which get no unit in brackets.
            if (ullBytes < ullScale) {
                break;
            }
            // One decimal below ten, none above.
            const unsigned long long ullTenths = (ullBytes + ullScale / 20) / (ullScale / 10);
            char acText[32];
            // Testing the rounded tenths keeps "10.0" out: 1500 bytes give 15 and read "1.5 kB",
            // while 9960 give 100 and read "10 kB".
            if (ullTenths < 100) {
                snprintf(acText, sizeof(acText), " (%llu.%llu %s)", ullTenths / 10, ullTenths % 10,
                         pszUnit);
            } else {
                snprintf(acText, sizeof(acText), " (%llu %s)", (ullTenths + 5) / 10, pszUnit);
            }
            return strText + acText;
        }
        ullScale *= 1000;
    }
    return strText;
}

std::string BoxSizeCause(const std::string& strPath)
{
    CBoxWalk walk(strPath);
    if (walk.FileSize() == 0) {
        return std::string();
    }
    return walk.Walk(0, walk.FileSize(), 0, 0);
}
