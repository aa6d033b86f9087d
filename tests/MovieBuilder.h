// Hand-made movies for the tests: a movie box with tracks of a few samples
// in their own tables, "mvex" with each track's "trex", and fragments whose
// run data offsets are worked out from where they land in the file; and the
// file object that reads them back.
#ifndef MP4KIT_MOVIEBUILDER_H
#define MP4KIT_MOVIEBUILDER_H

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "interface/mp4kit.h"

inline Bytes Zeros(size_t n)
{
    return Bytes(n, 0);
}

inline const Bytes kMatrix = Cat({Be32(0x00010000), Be32(0), Be32(0), Be32(0), Be32(0x00010000),
                                  Be32(0), Be32(0), Be32(0), Be32(0x40000000)});

inline Bytes Table(const char* pszType, const std::vector<uint32_t>& words, uint32_t ui32Count)
{
    Bytes payload = Be32(ui32Count);
    for (uint32_t w : words) {
        payload = Cat({payload, Be32(w)});
    }
    return MakeFullBox(pszType, 0, 0, payload);
}

// What the movie box holds of a track: its ID, media time scale, the
// samples of its own table (one chunk: sizes, or a count of one common size,
// and one common step) and its edit.
struct TrackLayout {
    uint32_t ui32Id = 1;
    uint32_t ui32TimeScale = 1000;
    std::vector<uint32_t> movieSizes;
    uint32_t ui32ConstantSize = 0;  // not 0: ui32ConstantCount samples of this size
    uint32_t ui32ConstantCount = 0;
    uint32_t ui32MovieDelta = 0;
    Bytes edts;
    Bytes trex;  // empty: the track has none
    uint8_t ui8MediaHeaderVersion = 0;
    // Put into "trak", "mdia", "minf" and "stbl" behind their first child.
    Bytes inside;
};

inline Bytes Trak(const TrackLayout& layout, uint32_t ui32MovieDataOffset)
{
    Bytes tkhd = MakeFullBox("tkhd", 0, 1,
                             Cat({Be32(0), Be32(0), Be32(layout.ui32Id), Be32(0), Be32(0), Zeros(8),
                                  Zeros(8), kMatrix, Be32(0), Be32(0)}));
    Bytes mdhd = layout.ui8MediaHeaderVersion == 1
                     ? MakeFullBox("mdhd", 1, 0,
                                   Cat({Be64(0), Be64(0), Be32(layout.ui32TimeScale), Be64(0),
                                        Be16(0x55C4), Be16(0)}))
                     : MakeFullBox("mdhd", 0, 0,
                                   Cat({Be32(0), Be32(0), Be32(layout.ui32TimeScale), Be32(0),
                                        Be16(0x55C4), Be16(0)}));
    Bytes hdlr =
        MakeFullBox("hdlr", 0, 0, Cat({Be32(0), Text("vide"), Zeros(12), Text("v"), Zeros(1)}));
    Bytes entry = MakeBox(
        "mp4v", Cat({Zeros(6), Be16(1), Zeros(16), Be16(176), Be16(144), Be32(0x00480000),
                     Be32(0x00480000), Be32(0), Be16(1), Zeros(32), Be16(0x18), Be16(0xFFFF)}));
    uint32_t ui32Count = layout.ui32ConstantSize != 0 ? layout.ui32ConstantCount
                                                      : uint32_t(layout.movieSizes.size());
    Bytes stts = ui32Count == 0 ? Table("stts", {}, 0)
                                : Table("stts", {ui32Count, layout.ui32MovieDelta}, 1);
    Bytes stsc = ui32Count == 0 ? Table("stsc", {}, 0) : Table("stsc", {1, ui32Count, 1}, 1);
    Bytes sizes = Cat({Be32(layout.ui32ConstantSize), Be32(ui32Count)});
    for (uint32_t s : layout.movieSizes) {
        sizes = Cat({sizes, Be32(s)});
    }
    Bytes stsz = MakeFullBox("stsz", 0, 0, sizes);
    Bytes stco = ui32Count == 0 ? Table("stco", {}, 0) : Table("stco", {ui32MovieDataOffset}, 1);
    Bytes stbl = MakeBox("stbl", Cat({MakeFullBox("stsd", 0, 0, Cat({Be32(1), entry})),
                                      layout.inside, stts, stsc, stsz, stco}));
    Bytes minf = MakeBox("minf", Cat({MakeFullBox("vmhd", 0, 1, Zeros(8)), layout.inside, stbl}));
    return MakeBox("trak", Cat({tkhd, layout.inside, layout.edts,
                                MakeBox("mdia", Cat({mdhd, layout.inside, hdlr, minf}))}));
}

inline Bytes Trex(uint32_t ui32Track, uint32_t ui32Duration, uint32_t ui32Size, uint32_t ui32Flags)
{
    return MakeFullBox(
        "trex", 0, 0,
        Cat({Be32(ui32Track), Be32(1), Be32(ui32Duration), Be32(ui32Size), Be32(ui32Flags)}));
}

// Sample flags: a sync sample (depends on no other) and one that is not.
inline constexpr uint32_t kSync = 0x02000000;
inline constexpr uint32_t kNonSync = 0x01010000;

struct RunSample {
    uint32_t ui32Duration = 0, ui32Size = 0, ui32Flags = 0, ui32Offset = 0;
};

inline Bytes Trun(uint8_t ui8Version, uint32_t ui32Flags, int32_t i32DataOffset,
                  uint32_t ui32FirstFlags, const std::vector<RunSample>& samples,
                  uint32_t ui32Count = UINT32_MAX)
{
    Bytes payload = Be32(ui32Count == UINT32_MAX ? uint32_t(samples.size()) : ui32Count);
    if (ui32Flags & 0x001) {
        payload = Cat({payload, Be32(uint32_t(i32DataOffset))});
    }
    if (ui32Flags & 0x004) {
        payload = Cat({payload, Be32(ui32FirstFlags)});
    }
    for (const RunSample& s : samples) {
        const uint32_t aui32Fields[] = {s.ui32Duration, s.ui32Size, s.ui32Flags, s.ui32Offset};
        for (int f = 0; f < 4; ++f) {
            if (ui32Flags & (0x100u << f)) {
                payload = Cat({payload, Be32(aui32Fields[f])});
            }
        }
    }
    return MakeFullBox("trun", ui8Version, ui32Flags, payload);
}

// A fragmented file: "ftyp", "moov" with the tracks (their own samples in an
// "mdat" behind it) and "mvex", then one "moof" + "mdat" pair per fragment.
// A fragment is made from where it starts and where its data starts, since
// its offsets depend on both; sample bytes are filled in by the test.
using FragmentMaker = std::function<Bytes(uint64_t ui64MoofStart, uint64_t ui64DataStart)>;

struct FragmentedFile {
    std::vector<TrackLayout> tracks;
    bool bMovieExtends = true;
    const char* pszBrand = "iso6";
    Bytes afterFileType;  // top-level boxes between "ftyp" and "moov"
    Bytes inMovie;        // boxes at the end of "moov"
    Bytes movieData;
    std::vector<std::pair<FragmentMaker, Bytes>> fragments;  // moof, then its mdat payload

    Bytes FileBytes() const
    {
        Bytes ftyp = MakeBox("ftyp", Cat({Text(pszBrand), Be32(0), Text(pszBrand)}));
        auto movie = [&](uint32_t ui32DataOffset) {
            Bytes trex, traks;
            for (const TrackLayout& t : tracks) {
                traks = Cat({traks, Trak(t, ui32DataOffset)});
                trex = Cat({trex, t.trex});
            }
            Bytes mvhd = MakeFullBox("mvhd", 0, 0,
                                     Cat({Be32(0), Be32(0), Be32(1000), Be32(0), Be32(0x00010000),
                                          Be16(0x0100), Zeros(10), kMatrix, Zeros(24), Be32(9)}));
            return MakeBox("moov", Cat({mvhd, traks,
                                        bMovieExtends ? MakeBox("mvex", trex) : Bytes(), inMovie}));
        };
        uint32_t ui32MovieSize = uint32_t(movie(0).size());
        Bytes file = Cat(
            {ftyp, movie(uint32_t(ftyp.size()) + ui32MovieSize + 8), MakeBox("mdat", movieData)});
        for (const auto& fragment : fragments) {
            uint64_t ui64Start = file.size();
            uint64_t ui64MoofSize = fragment.first(ui64Start, 0).size();
            file = Cat({file, fragment.first(ui64Start, ui64Start + ui64MoofSize + 8),
                        MakeBox("mdat", fragment.second)});
        }
        return file;
    }

    std::string Write(const std::string& strName) const
    {
        std::string strPath = TempPath(strName);
        WriteFileBytes(strPath, FileBytes());
        return strPath;
    }
};

// Samples of these sizes, sample i made of the byte ui8First + i.
inline Bytes SampleBytes(const std::vector<uint32_t>& sizes, uint8_t ui8First)
{
    Bytes out;
    for (size_t i = 0; i < sizes.size(); ++i) {
        out.insert(out.end(), sizes[i], uint8_t(ui8First + i));
    }
    return out;
}

// A file object opened for reading, closed and destroyed with the pointer.
struct FileCloser {
    void operator()(CMp4File* pFile) const
    {
        (void)pFile->Close();
        CMp4File* pCopy = pFile;
        (void)CMp4File::destroyInstance(&pCopy);
    }
};
using FilePtr = std::unique_ptr<CMp4File, FileCloser>;

inline FilePtr OpenMovie(const std::string& strPath, MP4Err* pErr)
{
    CMp4File* pFile = nullptr;
    *pErr = CMp4File::createInstance(&pFile);
    if (*pErr == MP4ErrNone) {
        *pErr = pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4);
    }
    return FilePtr(pFile);
}

#endif
