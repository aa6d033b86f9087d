// The floor of each case: the bytes it has to get from the file, read with
// plain pread calls in pieces of at most 1 MiB, adjacent ranges joined. After
// the first run the file is in the page cache, so this is the cost of
// copying those bytes out of it, which no reader can beat. The byte ranges of
// the samples come from libavformat's index.
extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "Cases.h"

namespace {

// Measures the least a case could cost by reading a prepared list of byte ranges and doing nothing
// with the contents, except writing them out again for the copying cases. Setup opens the file and
// builds the list once, from the top-level boxes, the sample index or the whole file, depending on
// the case. Run then only walks that list, so it can be repeated with the same work each time.
// Setup must have succeeded before Run, which uses its descriptor, ranges and buffer.
struct ByteRange {
    uint64_t ui64Start;
    uint64_t ui64Size;
};

const size_t kPiece = size_t(1) << 20;
// Ranges closer than this are read as one, the gap included: one larger read
// costs less than two calls.
const uint64_t kJoinGap = 64 * 1024;

// Sorting by start lets one pass compare each range with the last joined one only. For example {0,
// 100} and {200, 50} become {0, 250}, since 200 lies within 100 plus the gap. The larger of the
// two ends is kept because a range may lie wholly inside the one before it.
void JoinAdjacent(std::vector<ByteRange>* pRanges)
{
    std::sort(pRanges->begin(), pRanges->end(),
              [](const ByteRange& a, const ByteRange& b) { return a.ui64Start < b.ui64Start; });
    std::vector<ByteRange> joined;
    for (const ByteRange& range : *pRanges) {
        if (!joined.empty() &&
            range.ui64Start <= joined.back().ui64Start + joined.back().ui64Size + kJoinGap) {
            uint64_t ui64End = std::max(joined.back().ui64Start + joined.back().ui64Size,
                                        range.ui64Start + range.ui64Size);
            joined.back().ui64Size = ui64End - joined.back().ui64Start;
        } else {
            joined.push_back(range);
        }
    }
    pRanges->swap(joined);
}

// Every top-level box but the media data: what an index needs to be built.
bool TopLevelRanges(int iFd, std::vector<ByteRange>* pRanges, std::string* pstrError)
{
    struct stat st;
    if (fstat(iFd, &st) != 0) {
        *pstrError = "fstat failed";
        return false;
    }
    uint64_t ui64Size = uint64_t(st.st_size), ui64At = 0;
    while (ui64At + 8 <= ui64Size) {
        uint8_t aHeader[16];
        // Sixteen bytes are asked for, but eight are enough, since a box at the end of the file
        // may consist of its short header alone.
        if (pread(iFd, aHeader, sizeof(aHeader), off_t(ui64At)) < 8) {
            *pstrError = "pread failed";
            return false;
        }
        uint64_t ui64Box = (uint64_t(aHeader[0]) << 24) | (uint64_t(aHeader[1]) << 16) |
                           (uint64_t(aHeader[2]) << 8) | aHeader[3];
        // In the MP4 box format a size of 1 means that a 64-bit size follows the type, and a size
        // of 0 that the box reaches to the end of the file.
        if (ui64Box == 1) {
            ui64Box = 0;
            for (int i = 8; i < 16; ++i) {
                ui64Box = (ui64Box << 8) | aHeader[i];
            }
        } else if (ui64Box == 0) {
            ui64Box = ui64Size - ui64At;
        }
        // A box smaller than its header would keep the loop from moving on. Comparing with the
        // bytes left, instead of adding to ui64At, cannot overflow: at 900 of 1000 bytes a box of
        // 200 is refused because only 100 remain.
        if (ui64Box < 8 || ui64Box > ui64Size - ui64At) {
            *pstrError = "malformed top-level box";
            return false;
        }
        if (memcmp(aHeader + 4, "mdat", 4) != 0) {
            pRanges->push_back({ui64At, ui64Box});
        }
        ui64At += ui64Box;
    }
    return true;
}

// The byte ranges of samples, from the demuxer's index.
bool SampleRanges(const BenchInput& input, BenchCase iCase, std::vector<ByteRange>* pRanges,
                  std::string* pstrError)
{
    AVFormatContext* pContext = nullptr;
    if (avformat_open_input(&pContext, input.strPath.c_str(), nullptr, nullptr) < 0) {
        *pstrError = "avformat_open_input failed";
        return false;
    }
    int iTrack = int(input.ui32Track) - 1;
    for (unsigned i = 0; i < pContext->nb_streams; ++i) {
        // ReadAll takes the samples of every stream; the other cases take only the chosen track.
        if (iCase != BenchCase::ReadAll && int(i) != iTrack) {
            continue;
        }
        AVStream* pStream = pContext->streams[i];
        if (iCase == BenchCase::Seek) {
            for (uint64_t ui64Time : input.seekTimes) {
                // Finds the last keyframe entry at or before the time. A negative result means
                // that there is none, and the first entry is used instead; the null test below
                // covers an empty index.
                int iEntry =
                    av_index_search_timestamp(pStream, int64_t(ui64Time), AVSEEK_FLAG_BACKWARD);
                const AVIndexEntry* pEntry =
                    avformat_index_get_entry(pStream, iEntry < 0 ? 0 : iEntry);
                if (pEntry != nullptr) {
                    pRanges->push_back({uint64_t(pEntry->pos), uint64_t(pEntry->size)});
                }
            }
            continue;
        }
        int iCount = avformat_index_get_entries_count(pStream);
        for (int iEntry = 0; iEntry < iCount; ++iEntry) {
            const AVIndexEntry* pEntry = avformat_index_get_entry(pStream, iEntry);
            pRanges->push_back({uint64_t(pEntry->pos), uint64_t(pEntry->size)});
        }
    }
    avformat_close_input(&pContext);
    // Seek ranges stay unsorted and unjoined, one read per requested time in the order of the
    // times; joining would merge repeated or nearby targets into fewer reads.
    if (iCase != BenchCase::Seek) {
        JoinAdjacent(pRanges);
    }
    return true;
}

class CFloorRunner : public CBenchRunner {
public:
    CFloorRunner(BenchCase iCase, const BenchInput& input)
        : m_iCase(iCase),
          m_input(input),
          m_strOut(input.strOutDir + "/" + input.strName + ".floor.mp4")
    {
    }
    ~CFloorRunner() override
    {
        // The descriptor is still -1 when the runner was made only to see whether the case exists,
        // or when the open failed.
        if (m_iFd >= 0) {
            close(m_iFd);
        }
    }

    // To be called once per object, as it appends to m_ranges and overwrites m_iFd.
    bool Setup(std::string* pstrError) override
    {
        m_iFd = open(m_input.strPath.c_str(), O_RDONLY);
        if (m_iFd < 0) {
            *pstrError = "cannot open " + m_input.strPath;
            return false;
        }
        m_buffer.resize(kPiece);
        switch (m_iCase) {
            case BenchCase::Open:
                return TopLevelRanges(m_iFd, &m_ranges, pstrError);
            case BenchCase::ReadAll:
            case BenchCase::ReadTrack:
            case BenchCase::Seek:
                return SampleRanges(m_input, m_iCase, &m_ranges, pstrError);
            case BenchCase::Remux:
            case BenchCase::Hint:
            case BenchCase::Fragment:
            case BenchCase::Extract: {
                struct stat st;
                if (fstat(m_iFd, &st) != 0) {
                    *pstrError = "fstat failed";
                    return false;
                }
                m_ranges.push_back({0, uint64_t(st.st_size)});
                return true;
            }
        }
        return false;
    }

    // A remux (or hint) writes what it reads: its floor copies the file.
    bool Run(BenchTally* pTally, std::string* pstrError) override
    {
        bool bCopy = m_iCase == BenchCase::Remux || m_iCase == BenchCase::Hint ||
                     m_iCase == BenchCase::Fragment;
        int iOut = -1;
        if (bCopy) {
            // Truncating makes every run write the whole copy anew, so repeated runs do equal
            // work.
            iOut = open(m_strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (iOut < 0) {
                *pstrError = "cannot create " + m_strOut;
                return false;
            }
        }
        bool bOk = true;
        for (const ByteRange& range : m_ranges) {
            // A range of 2.5 MiB is read as pieces of 1, 1 and 0.5 MiB. Once bOk is false this
            // loop ends, and it is not entered for the ranges that follow.
            for (uint64_t ui64Done = 0; ui64Done < range.ui64Size && bOk;) {
                size_t nPiece = size_t(std::min<uint64_t>(kPiece, range.ui64Size - ui64Done));
                ssize_t nRead =
                    pread(m_iFd, m_buffer.data(), nPiece, off_t(range.ui64Start + ui64Done));
                bOk = nRead == ssize_t(nPiece) &&
                      (!bCopy || write(iOut, m_buffer.data(), nPiece) == ssize_t(nPiece));
                ui64Done += nPiece;
            }
            pTally->ui64Bytes += range.ui64Size;
        }
        // Closed on failure too, so that repeated runs do not use up descriptors. An error that
        // shows up only at close also fails the run.
        if (iOut >= 0 && close(iOut) != 0) {
            bOk = false;
        }
        if (!bOk) {
            *pstrError = "short read or write";
        }
        return bOk;
    }

private:
    BenchCase m_iCase;
    // A reference and not a copy, so the input must outlive the runner.
    const BenchInput& m_input;
    std::string m_strOut;
    int m_iFd = -1;
    std::vector<ByteRange> m_ranges;
    std::vector<uint8_t> m_buffer;
};

}  // namespace

std::unique_ptr<CBenchRunner> MakeFloorRunner(BenchCase iCase, const BenchInput& input)
{
    // The extract floor is a process writing into a pipe, like the two sides it is compared with,
    // so it does not use CFloorRunner. It is null when no tool was given.
    if (iCase == BenchCase::Extract) {
        return MakeExtractRunner(BenchImpl::Floor, input);
    }
    return std::make_unique<CFloorRunner>(iCase, input);
}
