// The same cases done by libavformat, the way its own tools do them: the
// demuxer's index built by avformat_open_input (no stream probing, which
// would decode), av_read_frame for samples, av_seek_frame for seeking, and
// the mp4 muxer with stream copy for the remux.
extern "C" {
#include <libavformat/avformat.h>
}

#include "Cases.h"

namespace {

// Turns a negative libav error code into the library's own text for it.
std::string AvErrorText(const char* pszWhat, int iErr)
{
    char acText[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(iErr, acText, sizeof(acText));
    return std::string(pszWhat) + " failed: " + acText;
}

// Only a negative result is a failure, since some of these functions return positive values on
// success. It returns from the calling function, so what must be freed has to be freed before it
// or owned by an object.
#define PEER_CHECK(expr, what)                        \
    do {                                              \
        int peerErr_ = (expr);                        \
        if (peerErr_ < 0) {                           \
            *pstrError = AvErrorText(what, peerErr_); \
            return false;                             \
        }                                             \
    } while (0)

// Owns a demuxer context and one packet, which is used again for every read. Those who read
// through it unreference the packet's data before the next read.
class CInput {
public:
    CInput() = default;
    // A copy would free the same context and packet a second time.
    CInput(const CInput&) = delete;
    CInput& operator=(const CInput&) = delete;
    ~CInput()
    {
        // Both calls accept a null pointer, so this also works after an Open that failed halfway.
        av_packet_free(&m_pPacket);
        avformat_close_input(&m_pContext);
    }

    bool Open(const std::string& strPath, std::string* pstrError)
    {
        // On failure the library frees the context itself and leaves the pointer null.
        PEER_CHECK(avformat_open_input(&m_pContext, strPath.c_str(), nullptr, nullptr),
                   "avformat_open_input");
        m_pPacket = av_packet_alloc();
        if (m_pPacket == nullptr) {
            *pstrError = "av_packet_alloc failed";
            return false;
        }
        return true;
    }

    // Back to the first sample of every stream (the demuxer takes the first
    // one for any time before it).
    bool Rewind(std::string* pstrError)
    {
        // The time is about -1.1 * 10^12 in the time base of stream 0, far enough back to lie
        // before streams that start at a negative time.
        PEER_CHECK(av_seek_frame(m_pContext, 0, -(int64_t(1) << 40), AVSEEK_FLAG_BACKWARD),
                   "av_seek_frame");
        return true;
    }

    // Only the stream with this index is read from now on.
    void KeepOnly(int iStream)
    {
        // The setting stays on the streams through later seeks, so once after opening is enough.
        // iStream counts from 0.
        for (unsigned i = 0; i < m_pContext->nb_streams; ++i) {
            m_pContext->streams[i]->discard = int(i) == iStream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        }
    }

    AVFormatContext* Context() const { return m_pContext; }
    AVPacket* Packet() const { return m_pPacket; }

private:
    AVFormatContext* m_pContext = nullptr;
    AVPacket* m_pPacket = nullptr;
};

// Reads packets until the end; counts those of the stream (all when -1).
bool ReadToEnd(CInput* pInput, int iStream, BenchTally* pTally, std::string* pstrError)
{
    for (;;) {
        int iErr = av_read_frame(pInput->Context(), pInput->Packet());
        // The end of the file is a negative code as well and has to be picked out before
        // PEER_CHECK takes it for a failure.
        if (iErr == AVERROR_EOF) {
            return true;
        }
        PEER_CHECK(iErr, "av_read_frame");
        if (iStream < 0 || pInput->Packet()->stream_index == iStream) {
            ++pTally->ui64Samples;
            pTally->ui64Bytes += uint64_t(pInput->Packet()->size);
        }
        // Done for packets that were not counted too, since the same packet receives the next
        // read.
        av_packet_unref(pInput->Packet());
    }
}

class COpenRunner : public CBenchRunner {
public:
    explicit COpenRunner(const BenchInput& input) : m_input(input) {}
    bool Setup(std::string*) override { return true; }
    bool Run(BenchTally* pTally, std::string* pstrError) override
    {
        CInput input;
        if (!input.Open(m_input.strPath, pstrError)) {
            return false;
        }
        for (unsigned i = 0; i < input.Context()->nb_streams; ++i) {
            // The entries come from the index that opening has built; no packet is read and the
            // tally's bytes stay as they were.
            pTally->ui64Samples +=
                uint64_t(avformat_index_get_entries_count(input.Context()->streams[i]));
        }
        return true;
    }

private:
    const BenchInput& m_input;
};

// Serves both reading cases: all streams in the order the demuxer gives them, or the chosen one
// alone.
class CReadRunner : public CBenchRunner {
public:
    CReadRunner(const BenchInput& input, bool bOneTrack) : m_input(input), m_bOneTrack(bOneTrack) {}
    bool Setup(std::string* pstrError) override
    {
        if (!m_file.Open(m_input.strPath, pstrError)) {
            return false;
        }
        if (m_bOneTrack) {
            // Tracks count from 1 and streams from 0, so track 1 is stream 0. This relies on the
            // demuxer listing the streams in the order of the file's tracks.
            m_file.KeepOnly(int(m_input.ui32Track) - 1);
        }
        return true;
    }
    bool Run(BenchTally* pTally, std::string* pstrError) override
    {
        // The first Run starts where opening left the demuxer; a later one finds it at the end of
        // the file and has to go back.
        if (m_bStarted && !m_file.Rewind(pstrError)) {
            return false;
        }
        // Set before the reading, so that the next Run rewinds even if this one fails partway.
        m_bStarted = true;
        return ReadToEnd(&m_file, m_bOneTrack ? int(m_input.ui32Track) - 1 : -1, pTally, pstrError);
    }

private:
    const BenchInput& m_input;
    bool m_bOneTrack;
    bool m_bStarted = false;
    CInput m_file;
};

class CSeekRunner : public CBenchRunner {
public:
    explicit CSeekRunner(const BenchInput& input) : m_input(input) {}
    bool Setup(std::string* pstrError) override
    {
        if (!m_file.Open(m_input.strPath, pstrError)) {
            return false;
        }
        // Without this the packet read after a seek could belong to another stream.
        m_file.KeepOnly(int(m_input.ui32Track) - 1);
        return true;
    }
    bool Run(BenchTally* pTally, std::string* pstrError) override
    {
        int iStream = int(m_input.ui32Track) - 1;
        for (uint64_t ui64Time : m_input.seekTimes) {
            // The times are passed on unchanged, which relies on the stream's time base being one
            // over the track's time scale. The backward flag asks for the key frame at or before
            // the time, the counterpart of FindSyncSample on the other side.
            PEER_CHECK(
                av_seek_frame(m_file.Context(), iStream, int64_t(ui64Time), AVSEEK_FLAG_BACKWARD),
                "av_seek_frame");
            // One packet per seek. Unlike in ReadToEnd, the end of the file is an error here,
            // because each seek has to lead to a sample.
            PEER_CHECK(av_read_frame(m_file.Context(), m_file.Packet()), "av_read_frame");
            ++pTally->ui64Samples;
            pTally->ui64Bytes += uint64_t(m_file.Packet()->size);
            av_packet_unref(m_file.Packet());
        }
        return true;
    }

private:
    const BenchInput& m_input;
    CInput m_file;
};

// ffmpeg -i IN -c copy -map 0 OUT.mp4, without the command line around it;
// with bHint, -movflags rtphint -packetsize 1450 too: an RTP hint track per
// stream; with bFragment, -movflags empty_moov+default_base_moof
// -frag_duration 2000000 (and frag_keyframe when there is video).
class CRemuxRunner : public CBenchRunner {
public:
    // Names the output as the other side does, with ".peer" in place of ".ours", so the two can
    // share a folder: "clip" with bFragment ends in clip.fragmented.peer.mp4.
    CRemuxRunner(const BenchInput& input, bool bHint, bool bFragment = false)
        : m_input(input),
          m_strOut(input.strOutDir + "/" + input.strName +
                   (bHint       ? ".hinted"
                    : bFragment ? ".fragmented"
                                : "") +
                   ".peer.mp4"),
          m_bHint(bHint),
          m_bFragment(bFragment)
    {
    }
    bool Setup(std::string*) override { return true; }
    bool Run(BenchTally* pTally, std::string* pstrError) override
    {
        CInput input;
        if (!input.Open(m_input.strPath, pstrError)) {
            return false;
        }
        // As ffmpeg does before it copies: the muxer needs parameters (the
        // video size of MPEG-4 visual) that only probing the streams fills in.
        PEER_CHECK(avformat_find_stream_info(input.Context(), nullptr),
                   "avformat_find_stream_info");
        AVFormatContext* pOut = nullptr;
        PEER_CHECK(avformat_alloc_output_context2(&pOut, nullptr, "mp4", m_strOut.c_str()),
                   "avformat_alloc_output_context2");
        // Held back so that the output is closed and freed after a failure too.
        bool bOk = Copy(&input, pOut, pTally, pstrError);
        // Goes before freeing the context, which holds the pointer and does not close the file
        // itself. A null pb, when Copy failed before avio_open, is accepted.
        avio_closep(&pOut->pb);
        avformat_free_context(pOut);
        return bOk;
    }

private:
    bool Copy(CInput* pInput, AVFormatContext* pOut, BenchTally* pTally, std::string* pstrError)
    {
        AVFormatContext* pIn = pInput->Context();
        for (unsigned i = 0; i < pIn->nb_streams; ++i) {
            // Made in the order of the input's streams, so a packet's stream_index is right for
            // the output without a mapping. The new stream belongs to pOut.
            AVStream* pStream = avformat_new_stream(pOut, nullptr);
            if (pStream == nullptr) {
                *pstrError = "avformat_new_stream failed";
                return false;
            }
            PEER_CHECK(avcodec_parameters_copy(pStream->codecpar, pIn->streams[i]->codecpar),
                       "avcodec_parameters_copy");
            // The input's tag may not suit the output; 0 lets the muxer choose its own.
            pStream->codecpar->codec_tag = 0;
            // Only a wish: avformat_write_header may set another time base, which is why packets
            // are rescaled below.
            pStream->time_base = pIn->streams[i]->time_base;
        }
        PEER_CHECK(avio_open(&pOut->pb, m_strOut.c_str(), AVIO_FLAG_WRITE), "avio_open");
        AVDictionary* pOptions = nullptr;
        if (m_bHint) {
            // The same limit as kHintPacketSize in the mp4kit cases; the two must change together.
            pOut->packet_size = 1450;
            av_dict_set(&pOptions, "movflags", "rtphint", 0);
        }
        if (m_bFragment) {
            // frag_keyframe starts a fragment at video key frames, so it is added only when there
            // is a video stream.
            bool bVideo = false;
            for (unsigned i = 0; i < pIn->nb_streams; ++i) {
                bVideo = bVideo || pIn->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            }
            // Setting the key again replaces its value, so with both flags on the hint option
            // would be lost. MakePeerRunner never sets both.
            av_dict_set(&pOptions, "movflags",
                        bVideo ? "empty_moov+default_base_moof+frag_keyframe"
                               : "empty_moov+default_base_moof",
                        0);
            // In microseconds: 2000000 is 2 s, the same as the 2000 ms given to mp4kit.
            av_dict_set(&pOptions, "frag_duration", "2000000", 0);
        }
        int iHeader = avformat_write_header(pOut, &pOptions);
        // Whatever the muxer did not take is still in the dictionary. It is freed before the
        // check, which may return.
        av_dict_free(&pOptions);
        PEER_CHECK(iHeader, "avformat_write_header");
        AVPacket* pPacket = pInput->Packet();
        for (;;) {
            int iErr = av_read_frame(pIn, pPacket);
            if (iErr == AVERROR_EOF) {
                break;
            }
            PEER_CHECK(iErr, "av_read_frame");
            // Counted before the write, which takes over the packet's data and leaves the packet
            // blank, with a size of 0.
            ++pTally->ui64Samples;
            pTally->ui64Bytes += uint64_t(pPacket->size);
            int iStream = pPacket->stream_index;
            // Converts the timestamps and the duration: 1000 in units of 1/1000 s becomes 90000 in
            // units of 1/90000 s.
            av_packet_rescale_ts(pPacket, pIn->streams[iStream]->time_base,
                                 pOut->streams[iStream]->time_base);
            // The byte position was the one in the input file; -1 says it is not known.
            pPacket->pos = -1;
            // Holds packets back until they can be written in the order of their decode times. It
            // takes the reference over, so there is no av_packet_unref here.
            PEER_CHECK(av_interleaved_write_frame(pOut, pPacket), "av_interleaved_write_frame");
        }
        // Writes out the packets still held back and completes the file, so it must come before
        // the output is closed.
        PEER_CHECK(av_write_trailer(pOut), "av_write_trailer");
        return true;
    }

    const BenchInput& m_input;
    std::string m_strOut;
    bool m_bHint;
    bool m_bFragment;
};

}  // namespace

// The counterpart of MakeOursRunner, case by case; the runners keep the reference to input in the
// same way.
std::unique_ptr<CBenchRunner> MakePeerRunner(BenchCase iCase, const BenchInput& input)
{
    switch (iCase) {
        case BenchCase::Open:
            return std::make_unique<COpenRunner>(input);
        case BenchCase::ReadAll:
            return std::make_unique<CReadRunner>(input, false);
        case BenchCase::ReadTrack:
            return std::make_unique<CReadRunner>(input, true);
        case BenchCase::Seek:
            return std::make_unique<CSeekRunner>(input);
        case BenchCase::Remux:
            return std::make_unique<CRemuxRunner>(input, false);
        case BenchCase::Hint:
            return std::make_unique<CRemuxRunner>(input, true);
        case BenchCase::Fragment:
            return std::make_unique<CRemuxRunner>(input, false, true);
        case BenchCase::Extract:
            return MakeExtractRunner(BenchImpl::Peer, input);
    }
    return nullptr;
}
