#include "Mp4FileImpl.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <new>

#include "../boxes/MovieBoxes.h"
#include "../boxes/SampleTableBoxes.h"
#include "../boxes/TrackBoxes.h"
#include "../descriptors/ObjectDescriptor.h"
#include "../hint/HintBoxes.h"
#include "../hint/RtpHintTrackImpl.h"
#include "../isma/IsmaHelpers.h"
#include "../isma/IsmaPresentation.h"
#include "../storage/Platform.h"
#include "../track/FragmentSampleIndex.h"
#include "../track/Mp4TrackImpl.h"
#include "FragmentWriter.h"

static const uint32_t kMoov = Mp4FourCC("moov");
static const uint32_t kTrak = Mp4FourCC("trak");
static const uint32_t kFtyp = Mp4FourCC("ftyp");
static const uint32_t kUdta = Mp4FourCC("udta");
static const uint32_t kCprt = Mp4FourCC("cprt");
static const uint32_t kMdat = Mp4FourCC("mdat");
static const uint32_t kIods = Mp4FourCC("iods");
static const uint32_t kHnti = Mp4FourCC("hnti");
static const uint32_t kMoof = Mp4FourCC("moof");
static const uint32_t kMfra = Mp4FourCC("mfra");
static const uint32_t kSidx = Mp4FourCC("sidx");
static const uint32_t kStyp = Mp4FourCC("styp");

// ---------------------------------------------------------------------------
// Static functions

MP4Err CMp4File::createInstance(CMp4File** ppFile)
{
    if (ppFile == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *ppFile = nullptr;
    CMp4FileImpl* pFile = new (std::nothrow) CMp4FileImpl();
    if (pFile == nullptr) {
        return MP4ErrOutOfMemory;
    }
    *ppFile = pFile;
    return MP4ErrNone;
}

MP4Err CMp4File::destroyInstance(CMp4File** ppFile)
{
    if (ppFile == nullptr) {
        return MP4ErrInvalidParameter;
    }
    delete static_cast<CMp4FileImpl*>(*ppFile);
    *ppFile = nullptr;
    return MP4ErrNone;
}

extern "C" void MP4FreeBuffer(void* pBuffer)
{
    free(pBuffer);
}

// ---------------------------------------------------------------------------
// Life cycle

CMp4FileImpl::CMp4FileImpl() = default;

// Destroying a file that is still open neither finishes nor properly closes
// it, but its stream, tree and name are released rather than leaked.
CMp4FileImpl::~CMp4FileImpl()
{
    DestroyObjects();
    ReleaseResources();
}

void CMp4FileImpl::LinkObject(CTrackObjectLink* pLink)
{
    pLink->pPrevious = nullptr;
    pLink->pNext = m_pObjects;
    if (m_pObjects != nullptr) {
        m_pObjects->pPrevious = pLink;
    }
    m_pObjects = pLink;
}

void CMp4FileImpl::UnlinkObject(CTrackObjectLink* pLink)
{
    if (pLink->pPrevious != nullptr) {
        pLink->pPrevious->pNext = pLink->pNext;
    } else if (m_pObjects == pLink) {
        m_pObjects = pLink->pNext;
    }
    if (pLink->pNext != nullptr) {
        pLink->pNext->pPrevious = pLink->pPrevious;
    }
    pLink->pPrevious = nullptr;
    pLink->pNext = nullptr;
}

// The objects left when the file goes (refused ones, and any the client
// never gave back) point into the tree that goes with it: they are freed
// first, unfinished. A hint track object takes its own track object along.
void CMp4FileImpl::DestroyObjects()
{
    for (bool bHintTracks : {true, false}) {
        CTrackObjectLink* pLink = m_pObjects;
        while (pLink != nullptr) {
            CTrackObjectLink* pNext = pLink->pNext;
            if (bHintTracks && pLink->pHintTrack != nullptr) {
                delete pLink->pHintTrack;
                // Its track object may have been the next one.
                pNext = m_pObjects;
            } else if (!bHintTracks && pLink->pTrack != nullptr) {
                delete pLink->pTrack;
            }
            pLink = pNext;
        }
    }
}

// Objects the client holds and has not tried to give back. Those whose
// release was refused do not count: Close gives them up.
bool CMp4FileImpl::HasObjectsOut() const
{
    for (const CTrackObjectLink* pLink = m_pObjects; pLink != nullptr; pLink = pLink->pNext) {
        if (!pLink->bReleaseRefused && !pLink->bHeldByHintTrack) {
            return true;
        }
    }
    return false;
}

bool CMp4FileImpl::IsTrackBeingWritten(const CBox* pTrackBox) const
{
    for (const CTrackObjectLink* pLink = m_pObjects; pLink != nullptr; pLink = pLink->pNext) {
        if (pLink->pTrack != nullptr && pLink->pTrack->IsWriting() &&
            pLink->pTrack->TrackBox() == pTrackBox) {
            return true;
        }
    }
    return false;
}

void CMp4FileImpl::ReleaseResources()
{
    delete m_pFragments;
    m_pFragments = nullptr;
    CloseReadBack();
    if (m_pStorage != nullptr) {
        NoteSystemError(m_pStorage);
        (void)m_pStorage->Close();
        delete m_pStorage;
        m_pStorage = nullptr;
    }
    delete m_pFragmentIndex;
    m_pFragmentIndex = nullptr;
    m_bBoxesLeftOut = 0;
    delete m_pBoxList;
    m_pBoxList = nullptr;
    delete[] m_pszFileName;
    m_pszFileName = nullptr;
}

void CMp4FileImpl::Log(const char* pszFormat, ...)
{
    if (m_iDebugLevel == 0) {
        return;
    }
    va_list args;
    va_start(args, pszFormat);
    vprintf(pszFormat, args);
    va_end(args);
}

MP4Err CMp4FileImpl::Open(const char* pszFileName, MP4FileMode iMode, MP4FileType iType)
{
    return OpenAny(pszFileName, iMode, iType, false, nullptr);
}

MP4Err CMp4FileImpl::OpenStandardOutput(MP4FileType iType)
{
    return OpenAny("-", MP4FileModeWrite, iType, true, nullptr);
}

MP4Err CMp4FileImpl::OpenStream(FILE* pStream, const char* pszFileName, MP4FileType iType)
{
    if (pStream == nullptr) {
        return MP4ErrInvalidParameter;
    }
    return OpenAny(pszFileName, MP4FileModeWrite, iType, false, pStream);
}

MP4Err CMp4FileImpl::OpenAny(const char* pszFileName, MP4FileMode iMode, MP4FileType iType,
                             bool bStandardOutput, FILE* pStream)
{
    if (m_bOpened) {
        return MP4ErrNotAvailable;
    }
    Log("Open >> File is not yet opened\n");
    if (pszFileName == nullptr) {
        return MP4ErrInvalidParameter;
    }
    // A failed Open left nothing behind (see below), so these are all null.
    m_iSystemError = 0;
    m_pszFileName = DuplicateText(pszFileName);
    if (m_pszFileName == nullptr) {
        return MP4ErrOutOfMemory;
    }
    Log("Open >> Filename %s is OK\n", m_pszFileName);

    MP4Err err = MP4ErrNone;
    if (iMode != MP4FileModeRead && iMode != MP4FileModeWrite) {
        err = MP4ErrInvalidParameter;
    } else {
        m_iFileMode = iMode;
        Log("Open >> Filemode %s is OK\n", iMode == MP4FileModeRead ? "READ" : "WRITE");
        if (iType != MP4FileTypeMp4 && iType != MP4FileType3gp) {
            err = MP4ErrInvalidParameter;
        }
    }
    if (err == MP4ErrNone) {
        m_iFileType = iType;
        Log("Open >> Filetype %s is OK\n", iType == MP4FileTypeMp4 ? "MP4" : "3GP");
        m_pStorage = new (std::nothrow) CFileStorage();
        err = m_pStorage == nullptr ? MP4ErrOutOfMemory
              : bStandardOutput     ? m_pStorage->OpenStandardOutput()
              : pStream != nullptr  ? m_pStorage->OpenStream(pStream)
                                    : m_pStorage->Open(pszFileName, iMode);
        m_bStandardOutput = bStandardOutput ? 1 : 0;
    }
    if (err == MP4ErrNone) {
        Log("Open >> File opened successfully\n");
        m_pBoxList = new (std::nothrow) BoxList();
        err = m_pBoxList == nullptr ? MP4ErrOutOfMemory : MP4ErrNone;
    }
    if (err == MP4ErrNone) {
        Log("Open >> Box tree started\n");
        err = iMode == MP4FileModeRead ? ReadPath() : WritePath();
    }
    if (err != MP4ErrNone) {
        // A failed Open releases at once what it made, so the object is back
        // in the created state with nothing held.
        ReleaseResources();
        return err;
    }
    return MP4ErrNone;
}

namespace {

// The tracks of a movie box: its "trak" children.
MP4Err CountTracks(CContainerBox* pMovie, uint32_t* pui32Count)
{
    uint32_t ui32Count = 0;
    for (;;) {
        CBox* pTrack = nullptr;
        MP4Err err = pMovie->FindChild(kTrak, &pTrack, ui32Count + 1);
        if (err == MP4ErrNotAvailable) {
            break;
        }
        // A movie box without children answers InvalidState: no tracks.
        if (err == MP4ErrInvalidState && pMovie->m_pChildren == nullptr) {
            break;
        }
        MP4_RETURN_IF_FAILED(err);
        ++ui32Count;
    }
    *pui32Count = ui32Count;
    return MP4ErrNone;
}

}  // namespace

MP4Err CMp4FileImpl::ReadPath()
{
    uint64_t ui64FileSize = 0;
    MP4_RETURN_IF_FAILED(m_pStorage->GetSize(&ui64FileSize));
    m_ui64ReadLength = ui64FileSize;
    Log("Open >> Filesize is " MP4_FMT_U64 " Bytes\n", ui64FileSize);
    // What a cut-off last box claims is known only once it is read: until
    // then the tracks that the fragment index starts are held to the file's
    // own length, and to the claim as well when they are opened.
    uint64_t ui64ClaimedLength = ui64FileSize;
    m_ui64ClaimedLength = UINT64_MAX;
    m_bBoxesLeftOut = 0;
    m_iIgnoredIndexError = MP4ErrNone;
    m_bLeftOutBeforeMediaData = 0;
    LeftOut leftOut;
    uint64_t ui64Count = ui64FileSize;
    while (ui64Count > 0) {
        // Fewer bytes than a box header after the last box are padding,
        // which some writers leave at the end of a file.
        if (ui64Count < 8) {
            break;
        }
        uint64_t ui64Start = ui64FileSize - ui64Count;
        // A whole box that the tree leaves out is read here; every other one
        // (a cut-off box among them) goes to the tree through the factory.
        CBox header;
        header.m_ui32Depth = 1;
        if (header.ReadHeader(m_pStorage, ui64Count) == MP4ErrNone && leftOut.Leaves(header)) {
            MP4_RETURN_IF_FAILED(ReadLeftOut(header, ui64Start));
            leftOut.Took(header.Type(), true);
            ui64Count -= header.m_ui64Size;
            MP4_RETURN_IF_FAILED(m_pStorage->Seek(ui64Start + header.m_ui64Size));
            continue;
        }
        MP4_RETURN_IF_FAILED(m_pStorage->Seek(ui64Start));
        CBox* pBox = nullptr;
        uint32_t ui32Type = 0;
        uint64_t ui64Claimed = 0;
        MP4_RETURN_IF_FAILED(
            CBoxFactory::CreateTopLevelBox(m_pStorage, &pBox, &ui32Type, ui64Count, &ui64Claimed));
        MP4Err err = m_pBoxList->Append(pBox);
        if (err != MP4ErrNone) {
            delete pBox;
            return err;
        }
        if (ui32Type == kMdat && !leftOut.bMediaDataKept && leftOut.bLastLeftOut) {
            m_bLeftOutBeforeMediaData = 1;
        }
        leftOut.Took(ui32Type, false);
        uint64_t ui64Size = 0;
        MP4_RETURN_IF_FAILED(pBox->GetSize(&ui64Size));
        if (ui64Size > ui64Count) {
            return MP4ErrBadBoxSize;
        }
        ui64Count -= ui64Size;
        if (ui64Claimed > 0 && ui64Start + ui64Claimed > ui64ClaimedLength) {
            Log("Open >> The last box is cut off: " MP4_FMT_U64 " of " MP4_FMT_U64 " Bytes\n",
                ui64Size, ui64Claimed);
            ui64ClaimedLength = ui64Start + ui64Claimed;
        }
    }
    m_ui64ClaimedLength = ui64ClaimedLength;
    if (m_pFragmentIndex != nullptr) {
        MP4_RETURN_IF_FAILED(m_pFragmentIndex->Finish());
    }
    Log("Open >> All boxes read\n");

    CBox* pBox = nullptr;
    // A file type box cut off by the end of the file is kept as a plain box.
    CFileTypeBox* pFileType = nullptr;
    if (m_pBoxList->FindBox(kFtyp, &pBox, 1) == MP4ErrNone &&
        (pFileType = dynamic_cast<CFileTypeBox*>(pBox)) != nullptr) {
        uint32_t ui32Brand = 0, ui32Minor = 0;
        MP4_RETURN_IF_FAILED(pFileType->GetMajorBrand(&ui32Brand, &ui32Minor));
        if (ui32Brand == Mp4FourCC("3gp4") || ui32Brand == Mp4FourCC("3gp5")) {
            m_iFileType = MP4FileType3gp;
        }
    }
    CContainerBox* pMovie = nullptr;
    MP4Err err = FindMovieBox(&pMovie);
    if (err != MP4ErrNone) {
        Log("No movie box found in file\n");
        return err;
    }
    MP4_RETURN_IF_FAILED(CountTracks(pMovie, &m_ui32TrackCount));
    m_bOpened = 1;
    return MP4ErrNone;
}

// Movie fragments are indexed as they come and their media data is never
// looked at while opening: neither is kept as boxes (a file of a million
// fragments would hold a million of each). Fragments before the movie box
// describe tracks that are not known yet and stay in the tree, unindexed
// (as FFmpeg passes them over). The random access index and the segment
// boxes (a "sidx" and a "styp" may come with every fragment) are of no use
// to a reader that has every fragment: they are only read.
bool CMp4FileImpl::LeftOut::Leaves(const CBox& header) const
{
    switch (header.Type()) {
        case kMoof:
            return bMovieRead;
        // The first media data stays, wherever it lies: the layout of the
        // file is told by it.
        case kMdat:
            return bFragmentsIndexed && bMediaDataKept;
        case kMfra:
        case kSidx:
        case kStyp:
            return true;
        default:
            return false;
    }
}

void CMp4FileImpl::LeftOut::Took(uint32_t ui32Type, bool bLeftOut)
{
    bMovieRead = bMovieRead || (!bLeftOut && ui32Type == kMoov);
    bFragmentsIndexed = bFragmentsIndexed || (bLeftOut && ui32Type == kMoof);
    bMediaDataKept = bMediaDataKept || (!bLeftOut && ui32Type == kMdat);
    bLastLeftOut = bLeftOut;
}

MP4Err CMp4FileImpl::ReadLeftOut(const CBox& header, uint64_t ui64Start)
{
    m_bBoxesLeftOut = 1;
    if (header.Type() == kMoof) {
        if (m_pFragmentIndex == nullptr) {
            MP4_RETURN_IF_FAILED(StartFragmentIndex());
        }
        return m_pFragmentIndex->IndexFragment(m_pStorage, header, ui64Start);
    }
    if (header.Type() == kSidx || header.Type() == kStyp) {
        // Read as the tree reads them, and dropped.
        CBox* pBox = nullptr;
        uint32_t ui32Type = 0;
        uint64_t ui64Claimed = 0;
        MP4_RETURN_IF_FAILED(m_pStorage->Seek(ui64Start));
        MP4_RETURN_IF_FAILED(CBoxFactory::CreateTopLevelBox(m_pStorage, &pBox, &ui32Type,
                                                            header.m_ui64Size, &ui64Claimed));
        delete pBox;
        return MP4ErrNone;
    }
    if (header.Type() != kMfra) {
        return MP4ErrNone;
    }
    // An index that claims what it does not hold is ignored: the samples
    // come from the fragments themselves. A failure of the file is not the
    // index's.
    MP4Err err = CMovieFragmentIndex::CheckRandomAccessIndex(m_pStorage, header);
    if (err == MP4ErrOutOfMemory || err == MP4ErrFileIo || err == MP4ErrEndOfFile) {
        return err;
    }
    if (err != MP4ErrNone && m_iIgnoredIndexError == MP4ErrNone) {
        Log("Open >> The random access index is ignored (%d)\n", int(err));
        m_iIgnoredIndexError = err;
    }
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::StartFragmentIndex()
{
    CContainerBox* pMovie = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieBox(&pMovie));
    m_pFragmentIndex = new (std::nothrow) CMovieFragmentIndex(pMovie, m_ui64ReadLength);
    if (m_pFragmentIndex == nullptr) {
        return MP4ErrOutOfMemory;
    }
    uint32_t ui32Tracks = 0;
    MP4_RETURN_IF_FAILED(CountTracks(pMovie, &ui32Tracks));
    for (uint32_t i = 1; i <= ui32Tracks; ++i) {
        // A track whose start cannot be found fails to open for the same
        // reason later; it gets no index.
        CFragmentTrackStart start;
        MP4Err err = CMp4TrackImpl::FindFragmentStart(this, i, &start);
        if (err == MP4ErrOutOfMemory) {
            return err;
        }
        MP4_RETURN_IF_FAILED(m_pFragmentIndex->AddTrack(err == MP4ErrNone ? &start : nullptr));
    }
    return MP4ErrNone;
}

CFragmentSampleIndex* CMp4FileImpl::GetFragmentIndex(uint32_t ui32Track) const
{
    return m_iFileMode == MP4FileModeRead && m_pFragmentIndex != nullptr
               ? m_pFragmentIndex->Track(ui32Track)
               : nullptr;
}

MP4Err CMp4FileImpl::GetMovieTimeScale(uint32_t* pui32TimeScale)
{
    CMovieHeaderBox* pHeader = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieHeaderInTree(&pHeader));
    return pHeader->GetTimeScale(pui32TimeScale);
}

// The dump of a file whose tree left boxes out: the top-level boxes of the
// file in their order, those of the tree as they are, the others read again
// for the dump alone. A random access index that was ignored shows its
// header only.
MP4Err CMp4FileImpl::DumpFromFile()
{
    uint64_t ui64FileSize = m_ui64ReadLength;
    uint64_t ui64Count = ui64FileSize;
    uint32_t ui32Kept = 0;
    LeftOut leftOut;
    while (ui64Count >= 8) {
        uint64_t ui64Start = ui64FileSize - ui64Count;
        MP4_RETURN_IF_FAILED(m_pStorage->Seek(ui64Start));
        CBox header;
        uint64_t ui64Size = 0;
        if (header.ReadHeader(m_pStorage, ui64Count) == MP4ErrNone && leftOut.Leaves(header)) {
            leftOut.Took(header.Type(), true);
            MP4_RETURN_IF_FAILED(m_pStorage->Seek(ui64Start));
            CBox* pBox = nullptr;
            uint32_t ui32Type = 0;
            uint64_t ui64Claimed = 0;
            MP4Err err = CBoxFactory::CreateTopLevelBox(m_pStorage, &pBox, &ui32Type, ui64Count,
                                                        &ui64Claimed);
            if (err == MP4ErrNone) {
                err = pBox->Dump(0);
                delete pBox;
            } else if (header.Type() == kMfra && m_iIgnoredIndexError != MP4ErrNone) {
                err = header.Dump(0);
            }
            MP4_RETURN_IF_FAILED(err);
            ui64Size = header.m_ui64Size;
        } else {
            CBox* pBox = nullptr;
            MP4_RETURN_IF_FAILED(m_pBoxList->GetBoxAt(++ui32Kept, &pBox));
            MP4_RETURN_IF_FAILED(pBox->Dump(0));
            MP4_RETURN_IF_FAILED(pBox->GetSize(&ui64Size));
            leftOut.Took(pBox->Type(), false);
        }
        if (ui64Size == 0 || ui64Size > ui64Count) {
            return MP4ErrInvalidState;
        }
        ui64Count -= ui64Size;
    }
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Writing: the skeleton at Open, the movie box at Close

MP4Err CMp4FileImpl::CreateInitialBoxes(BoxList* pList)
{
    if (pList == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CMovieBox* pMovie = nullptr;
    MP4_RETURN_IF_FAILED(AppendNewBox<CFileTypeBox>(pList));
    MP4_RETURN_IF_FAILED(AppendNewBox<CMediaDataBox>(pList));
    MP4_RETURN_IF_FAILED(AppendNewBox(pList, &pMovie));
    MP4_RETURN_IF_FAILED(AddNewChild<CMovieHeaderBox>(pMovie));
    if (m_iFileType == MP4FileTypeMp4) {
        MP4_RETURN_IF_FAILED(AddNewChild<CObjectDescriptorBox>(pMovie));
    }
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::WritePath()
{
    // Each file written starts afresh with its streaming state.
    m_bIsmaSdpPending = 0;
    m_ui8NextPayloadType = 96;
    m_ui64MovieBoxPosition = 0;
    m_bMovieFirst = 0;
    m_bNoFileType = 0;
    m_bTracksGivenUp = 0;
    m_bHeadWritten = 0;
    m_bFragmented = 0;
    m_bFragmentedDurationKnown = 0;
    MP4_RETURN_IF_FAILED(CreateInitialBoxes(m_pBoxList));

    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(m_pBoxList->FindBox(kFtyp, &pBox, 1));
    CFileTypeBox* pFileType = static_cast<CFileTypeBox*>(pBox);
    if (m_iFileType == MP4FileTypeMp4) {
        MP4_RETURN_IF_FAILED(pFileType->SetMajorBrand(Mp4FourCC("mp42"), 1));
        MP4_RETURN_IF_FAILED(pFileType->AddCompatibleBrand(Mp4FourCC("mp42")));
        MP4_RETURN_IF_FAILED(pFileType->AddCompatibleBrand(Mp4FourCC("isom")));
    } else {
        MP4_RETURN_IF_FAILED(pFileType->SetMajorBrand(Mp4FourCC("3gp4"), 512));
        MP4_RETURN_IF_FAILED(pFileType->AddCompatibleBrand(Mp4FourCC("3gp4")));
        MP4_RETURN_IF_FAILED(pFileType->AddCompatibleBrand(Mp4FourCC("3gp5")));
        MP4_RETURN_IF_FAILED(pFileType->AddCompatibleBrand(Mp4FourCC("isom")));
    }
    if (m_iFileType == MP4FileTypeMp4) {
        CContainerBox* pMovie = nullptr;
        MP4_RETURN_IF_FAILED(FindMovieBox(&pMovie));
        MP4_RETURN_IF_FAILED(pMovie->FindChild(kIods, &pBox, 1));
        MP4_RETURN_IF_FAILED(
            static_cast<CObjectDescriptorBox*>(pBox)->SetupInitialObjectDescriptor(3, 15));
    }
    m_ui32TrackCount = 0;
    m_bOpened = 1;
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::WriteHead()
{
    if (m_bHeadWritten || m_iFileMode != MP4FileModeWrite) {
        return MP4ErrNone;
    }
    if (m_bFragmented) {
        return WriteFragmentedHead();
    }
    // Standard output cannot take the media data's final size once the data
    // has gone: only movie fragments can be written there.
    if (m_bStandardOutput) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(WriteStart());
    m_bHeadWritten = 1;
    return MP4ErrNone;
}

// Everything that can fail without writing (the tracks given up, the ISMA
// lines, the whole movie box serialized in memory) runs before the first
// byte of the movie box is written, and a retry writes the movie box where
// the first attempt started it.
MP4Err CMp4FileImpl::FinishFile()
{
    CContainerBox* pMovie = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieBox(&pMovie));

    // A track whose object could not be finished cannot be described; the
    // other media still make a whole file.
    CBox** ppDropped = new (std::nothrow) CBox*[m_ui32TrackCount];
    if (ppDropped == nullptr) {
        return MP4ErrOutOfMemory;
    }
    uint32_t ui32Dropped = 0;
    bool bIsmaLines = false;
    MP4Err err = CollectGivenUpTracks(ppDropped, m_ui32TrackCount, &ui32Dropped);
    if (err == MP4ErrNone) {
        err = WantsIsmaLines(ppDropped, ui32Dropped, &bIsmaLines);
    }
    if (err == MP4ErrNone) {
        err = DropTracks(ppDropped, ui32Dropped);
    }
    delete[] ppDropped;
    MP4_RETURN_IF_FAILED(err);
    if (bIsmaLines) {
        MP4_RETURN_IF_FAILED(AppendIsmaSdp());
    }

    CMovieHeaderBox* pHeader = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieHeader(&pHeader));
    // The movie lasts as long as its longest track.
    uint64_t ui64Duration = 0;
    for (uint32_t i = 1; i <= m_ui32TrackCount; ++i) {
        CBox* pTrack = nullptr;
        err = pMovie->FindChild(kTrak, &pTrack, i);
        if (err == MP4ErrNotAvailable) {
            break;
        }
        MP4_RETURN_IF_FAILED(err);
        CBox* pTrackHeader = nullptr;
        err = static_cast<CContainerBox*>(pTrack)->FindChild(Mp4FourCC("tkhd"), &pTrackHeader, 1);
        if (err == MP4ErrNotAvailable) {
            continue;
        }
        MP4_RETURN_IF_FAILED(err);
        uint64_t ui64TrackDuration = 0;
        MP4_RETURN_IF_FAILED(
            static_cast<CTrackHeaderBox*>(pTrackHeader)->GetDuration(&ui64TrackDuration));
        if (ui64TrackDuration > ui64Duration) {
            ui64Duration = ui64TrackDuration;
        }
    }
    MP4_RETURN_IF_FAILED(pHeader->SetDuration(ui64Duration));
    if (ui64Duration > 0xFFFFFFFFu) {
        pHeader->m_ui8Version = 1;
    }
    // Every track given up: nothing is left to describe, as for a file
    // closed without tracks.
    if (m_ui32TrackCount == 0) {
        return WriteHead();
    }
    return WriteMovieBox(pMovie);
}

// The boxes of the top level behind the movie box (a copy's "uuid" or
// "meta"), in memory behind it: they follow it wherever it goes.
MP4Err CMp4FileImpl::SerializeAfterMovie(CContainerBox* pMovie, uint8_t** ppBytes,
                                         uint64_t* pui64Size)
{
    *ppBytes = nullptr;
    *pui64Size = 0;
    bool bAfter = false;
    uint64_t ui64Total = 0;
    for (int iPass = 0; iPass < 2; ++iPass) {
        CMemoryStorage memory;
        if (iPass == 1) {
            if (ui64Total == 0) {
                return MP4ErrNone;
            }
            *ppBytes = new (std::nothrow) uint8_t[size_t(ui64Total)];
            if (*ppBytes == nullptr) {
                return MP4ErrOutOfMemory;
            }
            MP4_RETURN_IF_FAILED(memory.Open(*ppBytes, uint32_t(ui64Total), 1));
            *pui64Size = ui64Total;
        }
        bAfter = false;
        for (uint32_t i = 1; i <= m_pBoxList->Count(); ++i) {
            CBox* pBox = nullptr;
            MP4_RETURN_IF_FAILED(m_pBoxList->GetBoxAt(i, &pBox));
            if (!bAfter) {
                bAfter = pBox == pMovie;
                continue;
            }
            if (iPass == 0) {
                MP4_RETURN_IF_FAILED(pBox->CalculateSize());
                uint64_t ui64Size = 0;
                MP4_RETURN_IF_FAILED(pBox->GetSize(&ui64Size));
                ui64Total += ui64Size;
                if (ui64Total > 0xFFFFFFFFu) {
                    return MP4ErrBadBoxSize;
                }
            } else {
                MP4_RETURN_IF_FAILED(pBox->Write(&memory));
            }
        }
        if (iPass == 1) {
            MP4_RETURN_IF_FAILED(memory.Close());
        }
    }
    return MP4ErrNone;
}

// Moves the chunk offsets of every track by the distance; one that then
// needs 64 bits turns its table into "co64".
MP4Err CMp4FileImpl::ShiftChunkOffsets(CContainerBox* pMovie, int64_t i64Distance)
{
    for (uint32_t i = 1;; ++i) {
        CBox* pTrack = nullptr;
        MP4Err err = pMovie->FindChild(kTrak, &pTrack, i);
        if (err == MP4ErrNotAvailable) {
            return MP4ErrNone;
        }
        MP4_RETURN_IF_FAILED(err);
        CBox* pBox = pTrack;
        for (uint32_t ui32Type : {Mp4FourCC("mdia"), Mp4FourCC("minf"), Mp4FourCC("stbl")}) {
            MP4_RETURN_IF_FAILED(static_cast<CContainerBox*>(pBox)->FindChild(ui32Type, &pBox, 1));
        }
        CSampleTableBox* pTables = static_cast<CSampleTableBox*>(pBox);
        CBox* pOffsets = nullptr;
        err = pTables->FindChild(Mp4FourCC("stco"), &pOffsets, 1);
        if (err == MP4ErrNone) {
            CChunkOffsetBox* pShort = static_cast<CChunkOffsetBox*>(pOffsets);
            bool bFits = true;
            MP4_RETURN_IF_FAILED(pShort->FitsShift(i64Distance, &bFits));
            if (bFits) {
                MP4_RETURN_IF_FAILED(pShort->Shift(i64Distance));
                continue;
            }
            CChunkLargeOffsetBox* pLarge = nullptr;
            MP4_RETURN_IF_FAILED(CChunkLargeOffsetBox::CreateFrom(pShort, &pLarge));
            err = pTables->ReplaceChild(pShort, pLarge);
            if (err != MP4ErrNone) {
                delete pLarge;
                return err;
            }
            pOffsets = pLarge;
        } else if (err == MP4ErrNotAvailable) {
            MP4_RETURN_IF_FAILED(pTables->FindChild(Mp4FourCC("co64"), &pOffsets, 1));
        } else {
            return err;
        }
        MP4_RETURN_IF_FAILED(static_cast<CChunkLargeOffsetBox*>(pOffsets)->Shift(i64Distance));
    }
}

// Moves everything from ui64From to the end of the file ui64Distance bytes
// on, a block at a time from the end, so that no byte is overwritten before
// it is moved; the memory is one block whatever the size of the data.
MP4Err CMp4FileImpl::MoveMediaData(uint64_t ui64From, uint64_t ui64Distance)
{
    const uint32_t kBlock = 1024 * 1024;
    uint64_t ui64End = 0;
    MP4_RETURN_IF_FAILED(m_pStorage->Tell(&ui64End));
    uint8_t* pBlock = new (std::nothrow) uint8_t[kBlock];
    if (pBlock == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = MP4ErrNone;
    for (uint64_t ui64At = ui64End; ui64At > ui64From && err == MP4ErrNone;) {
        uint32_t ui32Piece = ui64At - ui64From < kBlock ? uint32_t(ui64At - ui64From) : kBlock;
        ui64At -= ui32Piece;
        err = ReadData(pBlock, ui64At, ui32Piece);
        if (err == MP4ErrNone) {
            err = m_pStorage->Seek(ui64At + ui64Distance);
        }
        if (err == MP4ErrNone) {
            err = m_pStorage->WriteBytes(pBlock, ui32Piece);
        }
    }
    delete[] pBlock;
    CloseReadBack();
    return err;
}

// The movie box goes to memory first: whatever a box cannot write (a
// descriptor it cannot code) fails there, and the file gets all of it or
// nothing of it. Behind the media data, it is written where the first
// attempt started it. In front of it (the layout a player can start before
// the file is all there), the chunk offsets move by the size of the movie
// box and what follows it, and so does the media data: such a write, once
// it has started moving data, cannot be tried again.
MP4Err CMp4FileImpl::WriteMovieBox(CContainerBox* pMovie)
{
    // A file without a sample has written nothing yet.
    MP4_RETURN_IF_FAILED(WriteHead());
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(m_pBoxList->FindBox(kMdat, &pBox, 1));
    CMediaDataBox* pMediaData = static_cast<CMediaDataBox*>(pBox);
    bool bFirst = m_bMovieFirst && pMediaData->m_bWriting;
    if (m_bMovieFirst && !pMediaData->m_bWriting) {
        return MP4ErrInvalidState;
    }
    uint8_t* pAfter = nullptr;
    uint64_t ui64After = 0;
    MP4_RETURN_IF_FAILED(SerializeAfterMovie(pMovie, &pAfter, &ui64After));
    // In front, the movie box's own size moves the data it describes; a table
    // that then needs 64-bit offsets grows it, so the size is found again.
    uint64_t ui64Size = 0, ui64Shifted = 0;
    MP4Err err = MP4ErrNone;
    for (int iTry = 0; iTry < 4 && err == MP4ErrNone; ++iTry) {
        err = pMovie->CalculateSize();
        if (err == MP4ErrNone) {
            err = pMovie->GetSize(&ui64Size);
        }
        if (err != MP4ErrNone || !bFirst || ui64Size + ui64After == ui64Shifted) {
            break;
        }
        err = ShiftChunkOffsets(pMovie, int64_t(ui64Size + ui64After - ui64Shifted));
        ui64Shifted = ui64Size + ui64After;
    }
    if (err == MP4ErrNone &&
        (ui64Size > 0xFFFFFFFFu || (bFirst && ui64Size + ui64After != ui64Shifted))) {
        err = MP4ErrBadBoxSize;
    }
    uint8_t* pBytes = nullptr;
    if (err == MP4ErrNone) {
        pBytes = new (std::nothrow) uint8_t[size_t(ui64Size)];
        err = pBytes == nullptr ? MP4ErrOutOfMemory : MP4ErrNone;
    }
    CMemoryStorage memory;
    if (err == MP4ErrNone) {
        err = memory.Open(pBytes, uint32_t(ui64Size), 1);
    }
    if (err == MP4ErrNone) {
        err = pMovie->Write(&memory);
        MP4Err closeErr = memory.Close();
        if (err == MP4ErrNone) {
            err = closeErr;
        }
    }
    // A movie box that cannot be written leaves the offsets as they were, so
    // that Close can be tried again.
    if (err != MP4ErrNone && ui64Shifted != 0) {
        (void)ShiftChunkOffsets(pMovie, -int64_t(ui64Shifted));
    }
    uint64_t ui64MediaData = pMediaData->m_ui64HeaderPosition;
    if (err == MP4ErrNone && pMediaData->m_bWriting) {
        err = pMediaData->EndWrite();
        if (err == MP4ErrNone) {
            err = m_pStorage->Tell(&m_ui64MovieBoxPosition);
        }
    } else if (err == MP4ErrNone) {
        err = m_pStorage->Seek(m_ui64MovieBoxPosition);
    }
    if (err == MP4ErrNone && bFirst) {
        err = MoveMediaData(ui64MediaData, ui64Shifted);
        if (err == MP4ErrNone) {
            err = m_pStorage->Seek(ui64MediaData);
        }
    }
    if (err == MP4ErrNone) {
        err = m_pStorage->WriteBytes(pBytes, uint32_t(ui64Size));
    }
    if (err == MP4ErrNone && ui64After > 0) {
        err = m_pStorage->WriteBytes(pAfter, uint32_t(ui64After));
    }
    delete[] pBytes;
    delete[] pAfter;
    MP4_RETURN_IF_FAILED(err);
    Log("Close >> All boxes written\n");
    return MP4ErrNone;
}

// The track boxes to give up: those of the objects whose release was
// refused. (No hint track of such a media track can have been finished: its
// samples are not all in the file, and its time scale or entry is missing.)
MP4Err CMp4FileImpl::CollectGivenUpTracks(CBox** ppTracks, uint32_t ui32Room, uint32_t* pui32Count)
{
    uint32_t ui32Count = 0;
    for (CTrackObjectLink* pLink = m_pObjects; pLink != nullptr; pLink = pLink->pNext) {
        CMp4TrackImpl* pTrack =
            pLink->pHintTrack != nullptr ? pLink->pHintTrack->Track() : pLink->pTrack;
        if (!pLink->bReleaseRefused || pTrack == nullptr || pTrack->TrackBox() == nullptr) {
            continue;
        }
        if (ui32Count == ui32Room) {
            return MP4ErrInvalidState;
        }
        ppTracks[ui32Count++] = pTrack->TrackBox();
    }
    *pui32Count = ui32Count;
    return MP4ErrNone;
}

// Destroys the refused objects (while the boxes they point at are still
// there), then takes their tracks out of the movie box.
MP4Err CMp4FileImpl::DropTracks(CBox* const* ppTracks, uint32_t ui32Count)
{
    if (ui32Count == 0) {
        return MP4ErrNone;
    }
    for (bool bFound = true; bFound;) {
        bFound = false;
        for (CTrackObjectLink* pLink = m_pObjects; pLink != nullptr; pLink = pLink->pNext) {
            if (pLink->bReleaseRefused) {
                bFound = true;
                if (pLink->pHintTrack != nullptr) {
                    delete pLink->pHintTrack;
                } else {
                    delete pLink->pTrack;
                }
                break;
            }
        }
    }
    CContainerBox* pMovie = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieBox(&pMovie));
    for (uint32_t i = 0; i < ui32Count; ++i) {
        BoxList* pChildren = pMovie->m_pChildren;
        uint32_t ui32Position = 0;
        for (uint32_t n = 1; pChildren != nullptr && n <= pChildren->Count(); ++n) {
            CBox* pBox = nullptr;
            MP4_RETURN_IF_FAILED(pChildren->GetBoxAt(n, &pBox));
            if (pBox == ppTracks[i]) {
                ui32Position = n;
                break;
            }
        }
        if (ui32Position == 0) {
            continue;
        }
        BoxListNode* pNode = nullptr;
        MP4_RETURN_IF_FAILED(pChildren->RemoveAt(ui32Position, &pNode));
        delete pNode->pItem;
        delete pNode;
        --m_ui32TrackCount;
        m_bTracksGivenUp = 1;
    }
    return MP4ErrNone;
}

// Whether Close adds the ISMA session lines. A hinted MP4 file carries them
// when it has the systems tracks; while a presentation could still be made
// Close refuses (the client may make it and close again); when none can be
// (no MPEG-4 stream whose description fits), the file is written without
// the ISMA systems layer.
MP4Err CMp4FileImpl::WantsIsmaLines(CBox* const* ppDropped, uint32_t ui32Dropped, bool* pbLines)
{
    *pbLines = false;
    CContainerBox* pMovie = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieBox(&pMovie));
    // The ISMA session lines describe the file's initial object descriptor:
    // a file without one (3GP) keeps its hint tracks' SDP without them.
    CBox* pIods = nullptr;
    MP4Err err = pMovie->FindChild(kIods, &pIods, 1);
    if (err == MP4ErrNotAvailable || !m_bIsmaSdpPending) {
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(err);
    bool bHinted = false, bObjectDescriptors = false, bScene = false;
    for (uint32_t i = 1; i <= m_ui32TrackCount; ++i) {
        CBox* pTrack = nullptr;
        MP4_RETURN_IF_FAILED(FindTrackBox(i, &pTrack));
        bool bDropped = false;
        for (uint32_t n = 0; n < ui32Dropped; ++n) {
            bDropped = bDropped || ppDropped[n] == pTrack;
        }
        CBox* pBox = nullptr;
        if (bDropped ||
            static_cast<CContainerBox*>(pTrack)->FindChild(Mp4FourCC("mdia"), &pBox, 1) !=
                MP4ErrNone ||
            static_cast<CContainerBox*>(pBox)->FindChild(Mp4FourCC("hdlr"), &pBox, 1) !=
                MP4ErrNone) {
            continue;
        }
        uint32_t ui32Handler = 0;
        MP4_RETURN_IF_FAILED(static_cast<CHandlerBox*>(pBox)->GetHandlerType(&ui32Handler));
        // Only a hint track of a media track has a media description.
        CBox* pReference = nullptr;
        uint32_t ui32References = 0;
        if (ui32Handler == Mp4FourCC("hint") &&
            static_cast<CContainerBox*>(pTrack)->FindChild(Mp4FourCC("tref"), &pReference, 1) ==
                MP4ErrNone &&
            dynamic_cast<CTrackReferenceBox*>(pReference) != nullptr &&
            static_cast<CTrackReferenceBox*>(pReference)
                    ->GetReferenceCount(ReferenceKindHint, &ui32References) == MP4ErrNone) {
            bHinted = bHinted || ui32References > 0;
        }
        bObjectDescriptors = bObjectDescriptors || ui32Handler == Mp4FourCC("odsm");
        bScene = bScene || ui32Handler == Mp4FourCC("sdsm");
    }
    if (!bHinted) {
        return MP4ErrNone;
    }
    if (bObjectDescriptors && bScene) {
        *pbLines = true;
        return MP4ErrNone;
    }
    bool bPossible = false;
    MP4_RETURN_IF_FAILED(IsmaCouldCreatePresentation(this, &bPossible));
    return bPossible ? MP4ErrNoSystemsTracks : MP4ErrNone;
}

MP4Err CMp4FileImpl::AppendIsmaSdp()
{
    uint8_t* pIod = nullptr;
    uint32_t ui32IodLength = 0;
    MP4_RETURN_IF_FAILED(BuildIsmaIod(&pIod, &ui32IodLength));
    char* pszLines = nullptr;
    MP4Err err = IsmaFormatSessionSdp(pIod, ui32IodLength, &pszLines);
    free(pIod);
    MP4_RETURN_IF_FAILED(err);
    err = AddMovieSdp(pszLines);
    free(pszLines);
    MP4_RETURN_IF_FAILED(err);
    // Appended once, however often Close is tried.
    m_bIsmaSdpPending = 0;
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::Close()
{
    if (!m_bOpened) {
        return MP4ErrNotAvailable;
    }
    // Track objects point into the tree that closing frees.
    if (HasObjectsOut()) {
        return MP4ErrInvalidState;
    }
    CloseReadBack();
    if (m_iFileMode == MP4FileModeWrite && m_bFragmented) {
        MP4_RETURN_IF_FAILED(CloseFragmented());
    } else if (m_iFileMode == MP4FileModeWrite && m_ui32TrackCount > 0) {
        MP4_RETURN_IF_FAILED(FinishFile());
    } else if (m_iFileMode == MP4FileModeWrite && !m_bStandardOutput) {
        MP4_RETURN_IF_FAILED(WriteHead());
    }
    // A start written again shorter (other brands) leaves bytes of the old
    // one behind it, which the media data or the movie box cover; a file left
    // without either covers them with a "free" box.
    // A write that fails here fails the storage's close below as well.
    uint64_t ui64End = 0, ui64Length = 0;
    if (m_iFileMode == MP4FileModeWrite && m_ui32TrackCount == 0 &&
        m_pStorage->Tell(&ui64End) == MP4ErrNone &&
        m_pStorage->GetSize(&ui64Length) == MP4ErrNone && ui64Length > ui64End) {
        uint64_t ui64Free = ui64Length - ui64End < 8 ? 8 : ui64Length - ui64End;
        bool bWritten = m_pStorage->WriteUInt32(uint32_t(ui64Free)) == MP4ErrNone &&
                        m_pStorage->WriteUInt32(Mp4FourCC("free")) == MP4ErrNone;
        for (uint64_t i = 8; i < ui64Free && bWritten; ++i) {
            bWritten = m_pStorage->WriteUInt8(0) == MP4ErrNone;
        }
    }
    // The stream is gone whatever its close answers: when that fails, what
    // it still held is lost, and the object is closed all the same (there is
    // nothing left that a second Close could finish).
    MP4Err err = m_pStorage->Close();
    m_bOpened = 0;
    ReleaseResources();
    return err;
}

MP4Err CMp4FileImpl::IsOpen(uint32_t* pbOpen)
{
    if (pbOpen == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *pbOpen = m_bOpened;
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::GetTrackCount(uint32_t* pui32Count)
{
    if (pui32Count == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened) {
        return MP4ErrNotAvailable;
    }
    *pui32Count = m_ui32TrackCount;
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::FindMovieBox(CContainerBox** ppMovie)
{
    *ppMovie = nullptr;
    if (m_pBoxList == nullptr) {
        return MP4ErrNotAvailable;
    }
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(m_pBoxList->FindBox(kMoov, &pBox, 1));
    *ppMovie = static_cast<CContainerBox*>(pBox);
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::GetTimeScale(uint32_t* pui32TimeScale)
{
    if (pui32TimeScale == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened) {
        return MP4ErrNotAvailable;
    }
    CMovieHeaderBox* pHeader = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieHeader(&pHeader));
    return pHeader->GetTimeScale(pui32TimeScale);
}

MP4Err CMp4FileImpl::GetFileType(MP4FileType* piType)
{
    if (piType == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *piType = m_iFileType;
    return m_bOpened ? MP4ErrNone : MP4ErrNotAvailable;
}

MP4Err CMp4FileImpl::GetMajorBrand(uint32_t* pui32Brand, uint32_t* pui32MinorVersion)
{
    if (!m_bOpened) {
        return MP4ErrNotAvailable;
    }
    CBox* pBox = nullptr;
    MP4Err err = m_pBoxList->FindBox(kFtyp, &pBox, 1);
    // A movie without a file type box is a classic QuickTime movie.
    if (m_iFileMode == MP4FileModeRead && err == MP4ErrNotAvailable) {
        *pui32Brand = kQuickTimeBrand;
        *pui32MinorVersion = 0;
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(err);
    CFileTypeBox* pFileType = dynamic_cast<CFileTypeBox*>(pBox);
    if (pFileType == nullptr) {
        return MP4ErrNotAvailable;
    }
    return pFileType->GetMajorBrand(pui32Brand, pui32MinorVersion);
}

MP4Err CMp4FileImpl::Dump()
{
    if (!m_bOpened) {
        return MP4ErrNotAvailable;
    }
    if (m_iFileMode == MP4FileModeWrite) {
        uint64_t ui64Total = 0;
        MP4_RETURN_IF_FAILED(m_pBoxList->CalculateAll(&ui64Total));
    }
    CDumpEntryLimit limit(m_ui32DumpEntryLimit);
    if (m_iFileMode == MP4FileModeRead && m_bBoxesLeftOut) {
        return DumpFromFile();
    }
    return m_pBoxList->DumpAll(0);
}

void CMp4FileImpl::SetDumpEntryLimit(uint32_t ui32Limit)
{
    m_ui32DumpEntryLimit = ui32Limit;
}

MP4Err CMp4FileImpl::SetDebugLevel(int32_t i32Level)
{
    if (i32Level < 0 || i32Level > 2) {
        return MP4ErrInvalidParameter;
    }
    m_iDebugLevel = i32Level;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Copyright notices of the movie

MP4Err CMp4FileImpl::GetCopyright(char* pLanguage, char* pszNotice, uint32_t* pui32NoticeLength,
                                  uint32_t ui32Index)
{
    if (pui32NoticeLength == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened) {
        return MP4ErrNotAvailable;
    }
    CContainerBox* pMovie = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieBox(&pMovie));
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(pMovie->FindChild(kUdta, &pBox, 1));
    CUserDataBox* pUserData = dynamic_cast<CUserDataBox*>(pBox);
    if (pUserData == nullptr) {
        return MP4ErrNotAvailable;
    }
    MP4_RETURN_IF_FAILED(pUserData->FindChild(kCprt, &pBox, ui32Index));
    CCopyrightBox* pCopyright = dynamic_cast<CCopyrightBox*>(pBox);
    if (pCopyright == nullptr) {
        return MP4ErrNotAvailable;
    }
    MP4_RETURN_IF_FAILED(pCopyright->GetNoticeLength(pui32NoticeLength));
    if (pszNotice == nullptr) {
        return MP4ErrNone;
    }
    return pCopyright->GetCopyright(pLanguage, pszNotice);
}

// The movie's "udta", added to the movie box when it has none.
MP4Err CMp4FileImpl::FindOrAddMovieUserData(CUserDataBox** ppUserData)
{
    CContainerBox* pMovie = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieBox(&pMovie));
    CBox* pBox = nullptr;
    MP4Err err = pMovie->FindChild(kUdta, &pBox, 1);
    CUserDataBox* pUserData = dynamic_cast<CUserDataBox*>(pBox);
    if (err == MP4ErrNotAvailable) {
        err = AddNewChild(pMovie, &pUserData);
    }
    MP4_RETURN_IF_FAILED(err);
    if (pUserData == nullptr) {
        return MP4ErrInvalidStructure;
    }
    *ppUserData = pUserData;
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::SetCopyright(const char* pLanguage, const char* pszNotice, uint32_t ui32Index)
{
    if (!m_bOpened) {
        return MP4ErrNotAvailable;
    }
    CUserDataBox* pUserData = nullptr;
    MP4_RETURN_IF_FAILED(FindOrAddMovieUserData(&pUserData));
    CBox* pBox = nullptr;
    MP4Err err = pUserData->FindChild(kCprt, &pBox, ui32Index);
    if (err != MP4ErrNotAvailable) {
        MP4_RETURN_IF_FAILED(err);
        CCopyrightBox* pCopyright = dynamic_cast<CCopyrightBox*>(pBox);
        if (pCopyright == nullptr) {
            return MP4ErrInvalidStructure;
        }
        return pCopyright->SetCopyright(pLanguage, pszNotice);
    }
    // A new notice joins the tree only once its letters are accepted, so a
    // refused one leaves no empty box behind.
    CCopyrightBox* pCopyright = new (std::nothrow) CCopyrightBox();
    if (pCopyright == nullptr) {
        return MP4ErrOutOfMemory;
    }
    err = pCopyright->SetCopyright(pLanguage, pszNotice);
    if (err == MP4ErrNone) {
        err = pUserData->AddChild(pCopyright);
    }
    if (err != MP4ErrNone) {
        delete pCopyright;
    }
    return err;
}

// ---------------------------------------------------------------------------
// Track objects

MP4Err CMp4FileImpl::GetTrack(uint32_t ui32Index, CMp4Track** ppTrack)
{
    if (ppTrack == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *ppTrack = nullptr;
    if (!m_bOpened || ui32Index == 0 || ui32Index > m_ui32TrackCount) {
        return MP4ErrNotAvailable;
    }
    CMp4TrackImpl* pTrack = new (std::nothrow) CMp4TrackImpl(this, m_iDebugLevel);
    if (pTrack == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = pTrack->OpenTrack(ui32Index);
    if (err != MP4ErrNone) {
        // Never handed out, so it goes at once.
        delete pTrack;
        return err;
    }
    *ppTrack = pTrack;
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::AddTrack(CMp4Track** ppTrack)
{
    if (ppTrack == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *ppTrack = nullptr;
    if (!m_bOpened || m_iFileMode != MP4FileModeWrite) {
        return MP4ErrNotAvailable;
    }
    // Track IDs are the tracks' numbers, which a Close that gave tracks up
    // (and then failed) has left with gaps: no track is added after it.
    if (m_bTracksGivenUp) {
        return MP4ErrInvalidState;
    }
    // A fragmented file describes its tracks in the movie box, which goes
    // out with the first sample; a CMAF track file has one track.
    if (m_bFragmented && (m_bHeadWritten ||
                          ((m_ui32FragmentFlags & MP4FragmentCmaf) != 0 && m_ui32TrackCount > 0))) {
        return MP4ErrInvalidState;
    }
    CMp4TrackImpl* pTrack = new (std::nothrow) CMp4TrackImpl(this, m_iDebugLevel);
    if (pTrack == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // Track IDs follow the order of creation: 1, 2, 3, ...
    ++m_ui32TrackCount;
    MP4Err err = pTrack->CreateTrack(m_ui32TrackCount);
    if (err == MP4ErrNone) {
        CMovieHeaderBox* pHeader = nullptr;
        err = FindMovieHeader(&pHeader);
        if (err == MP4ErrNone) {
            err = pHeader->SetNextTrackId(m_ui32TrackCount + 1);
        }
    }
    if (err != MP4ErrNone) {
        // Never handed out, so it goes at once; what it added stays.
        delete pTrack;
        return err;
    }
    *ppTrack = pTrack;
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::ReleaseTrack(CMp4Track* pTrack)
{
    if (pTrack == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CMp4TrackImpl* pImpl = static_cast<CMp4TrackImpl*>(pTrack);
    if (pImpl->IsWriting()) {
        // A track that cannot be finished stays with the client, bound, for
        // another try; Close gives it up if it is still refused then.
        MP4Err err = pImpl->FinishTrack();
        if (err != MP4ErrNone) {
            pImpl->m_link.bReleaseRefused = true;
            return err;
        }
    }
    delete pImpl;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Hint track objects

MP4Err CMp4FileImpl::GetHintTrack(uint32_t ui32Index, CMp4RtpHintTrack** ppHintTrack)
{
    if (ppHintTrack == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *ppHintTrack = nullptr;
    if (!m_bOpened) {
        return MP4ErrNotAvailable;
    }
    if (ui32Index == 0 || ui32Index > m_ui32TrackCount) {
        return MP4ErrInvalidParameter;
    }
    CMp4RtpHintTrackImpl* pHintTrack = new (std::nothrow) CMp4RtpHintTrackImpl(this, m_iDebugLevel);
    if (pHintTrack == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = pHintTrack->Open(ui32Index);
    if (err != MP4ErrNone) {
        // Never handed out, so it goes at once.
        delete pHintTrack;
        return err;
    }
    *ppHintTrack = pHintTrack;
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::AddHintTrack(CMp4RtpHintTrack** ppHintTrack)
{
    if (ppHintTrack == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *ppHintTrack = nullptr;
    if (!m_bOpened || m_iFileMode != MP4FileModeWrite) {
        return MP4ErrNotAvailable;
    }
    // Hint samples are made from the media samples at the end, when a
    // fragmented file's movie box has long gone out.
    if (m_bFragmented) {
        return MP4ErrInvalidState;
    }
    CMp4RtpHintTrackImpl* pHintTrack = new (std::nothrow) CMp4RtpHintTrackImpl(this, m_iDebugLevel);
    if (pHintTrack == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = pHintTrack->Create();
    if (err != MP4ErrNone) {
        // Never handed out, so it goes at once; what it added stays.
        delete pHintTrack;
        return err;
    }
    *ppHintTrack = pHintTrack;
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::ReleaseHintTrack(CMp4RtpHintTrack* pHintTrack)
{
    if (pHintTrack == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CMp4RtpHintTrackImpl* pImpl = static_cast<CMp4RtpHintTrackImpl*>(pHintTrack);
    if (!pImpl->IsWritable()) {
        delete pImpl;
        return MP4ErrNone;
    }
    // A hint track that cannot be finished stays with the client; Close
    // gives it up (its track, reference and SDP) if it is still refused then.
    uint8_t ui8PayloadType = m_ui8NextPayloadType++;
    MP4Err err = pImpl->SetPayloadType(ui8PayloadType);
    // A hint track without a media track has no media description, so it
    // asks for no session lines either.
    bool bHasMedia = pImpl->HasReferencedTrack();
    if (err == MP4ErrNone) {
        err = pImpl->FinishHintTrack();
    }
    if (err != MP4ErrNone) {
        pImpl->m_link.bReleaseRefused = true;
        return err;
    }
    if (bHasMedia) {
        m_bIsmaSdpPending = 1;
    }
    // A format with a payload type of its own leaves the dynamic one to the
    // next hint track.
    if (pImpl->PayloadType() != ui8PayloadType) {
        m_ui8NextPayloadType = ui8PayloadType;
    }
    delete pImpl;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// ISMA presentation

MP4Err CMp4FileImpl::CreateIsmaPresentation(uint32_t ui32VideoTrack, uint32_t ui32AudioTrack)
{
    if (!m_bOpened || m_iFileMode != MP4FileModeWrite) {
        return MP4ErrNotAvailable;
    }
    return IsmaCreatePresentation(this, ui32VideoTrack, ui32AudioTrack);
}

MP4Err CMp4FileImpl::BuildIsmaIod(uint8_t** ppBuffer, uint32_t* pui32Length)
{
    return IsmaBuildFileIod(this, ppBuffer, pui32Length);
}

MP4Err CMp4FileImpl::BuildOdUpdateCommand(uint32_t ui32OdTrack, uint32_t ui32Video,
                                          uint32_t ui32Audio, uint32_t bReferenceMode,
                                          uint32_t* pui32VideoOdId, uint32_t* pui32AudioOdId,
                                          uint8_t** ppBuffer, uint32_t* pui32Length)
{
    return IsmaBuildFileOdUpdate(this, ui32OdTrack, ui32Video, ui32Audio, bReferenceMode,
                                 pui32VideoOdId, pui32AudioOdId, ppBuffer, pui32Length);
}

MP4Err CMp4FileImpl::CloneEsDescriptor(CEsDescriptor* pSource, CEsDescriptor** ppCopy)
{
    return IsmaCloneEsDescriptor(pSource, ppCopy);
}

MP4Err CMp4FileImpl::GetMovieSdp(char* pszBuffer, uint32_t ui32BufferSize)
{
    if (pszBuffer == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened) {
        return MP4ErrNotAvailable;
    }
    CContainerBox* pMovie = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieBox(&pMovie));
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(pMovie->FindChild(kUdta, &pBox, 1));
    CUserDataBox* pUserData = dynamic_cast<CUserDataBox*>(pBox);
    if (pUserData == nullptr) {
        return MP4ErrNotAvailable;
    }
    MP4_RETURN_IF_FAILED(pUserData->FindChild(kHnti, &pBox, 1));
    CHintTrackInfoBox* pHintInfo = dynamic_cast<CHintTrackInfoBox*>(pBox);
    if (pHintInfo == nullptr) {
        return MP4ErrNotAvailable;
    }
    char* pszText = nullptr;
    MP4_RETURN_IF_FAILED(pHintInfo->GetMovieSdp(&pszText));
    size_t length = strlen(pszText);
    if (length + 1 > ui32BufferSize) {
        return MP4ErrBufferTooSmall;
    }
    memcpy(pszBuffer, pszText, length + 1);
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::FindTrackBox(uint32_t ui32Index, CBox** ppTrackBox)
{
    *ppTrackBox = nullptr;
    CContainerBox* pMovie = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieBox(&pMovie));
    return pMovie->FindChild(kTrak, ppTrackBox, ui32Index);
}

MP4Err CMp4FileImpl::AddTrackBox(CBox** ppTrackBox)
{
    *ppTrackBox = nullptr;
    CContainerBox* pMovie = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieBox(&pMovie));
    CTrackBox* pTrack = new (std::nothrow) CTrackBox();
    if (pTrack == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = pMovie->AddChild(pTrack);
    if (err != MP4ErrNone) {
        delete pTrack;
        return err;
    }
    *ppTrackBox = pTrack;
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::ReadData(uint8_t* pBuffer, uint64_t ui64Offset, uint32_t ui32Count)
{
    if (!m_bOpened || m_pStorage == nullptr) {
        return MP4ErrFileIo;
    }
    if (m_iFileMode != MP4FileModeWrite) {
        MP4_RETURN_IF_FAILED(m_pStorage->Seek(ui64Offset));
        return m_pStorage->ReadBytes32(pBuffer, ui32Count);
    }
    // A stream open for reading and writing is read where the bytes are and
    // put back where writing goes on: the file is never opened again by its
    // name, which may by now lead elsewhere.
    if (m_pStorage->ReadsWhileWriting()) {
        uint64_t ui64End = 0;
        MP4_RETURN_IF_FAILED(m_pStorage->Tell(&ui64End));
        if (ui64Offset > ui64End || ui32Count > ui64End - ui64Offset) {
            return MP4ErrFileIo;
        }
        MP4_RETURN_IF_FAILED(m_pStorage->Seek(ui64Offset));
        MP4Err err = m_pStorage->ReadBytes32(pBuffer, ui32Count);
        MP4Err errBack = m_pStorage->Seek(ui64End);
        return err != MP4ErrNone ? err : errBack;
    }
    // The stream being written cannot be read: the bytes already written
    // come from a read-only storage on the same file. Data is only ever
    // appended, so what it was opened on stays valid; a read beyond that
    // opens it again once the written bytes are handed to the file (a
    // repositioning of the writing stream does that).
    uint64_t ui64End = 0;
    MP4_RETURN_IF_FAILED(m_pStorage->Tell(&ui64End));
    if (ui64Offset > ui64End || ui32Count > ui64End - ui64Offset) {
        return MP4ErrFileIo;
    }
    if (m_pReadBack == nullptr || ui64Offset + ui32Count > m_ui64ReadBackEnd) {
        CloseReadBack();
        MP4_RETURN_IF_FAILED(m_pStorage->Seek(ui64End));
        m_pReadBack = new (std::nothrow) CFileStorage();
        if (m_pReadBack == nullptr) {
            return MP4ErrOutOfMemory;
        }
        MP4Err err = m_pReadBack->Open(m_pszFileName, 0);
        if (err != MP4ErrNone) {
            delete m_pReadBack;
            m_pReadBack = nullptr;
            return err;
        }
        m_ui64ReadBackEnd = ui64End;
    }
    MP4_RETURN_IF_FAILED(m_pReadBack->Seek(ui64Offset));
    m_ui64ReadBackBytes += ui32Count;
    return m_pReadBack->ReadBytes32(pBuffer, ui32Count);
}

void CMp4FileImpl::CloseReadBack()
{
    if (m_pReadBack != nullptr) {
        NoteSystemError(m_pReadBack);
        (void)m_pReadBack->Close();
        delete m_pReadBack;
        m_pReadBack = nullptr;
    }
    m_ui64ReadBackEnd = 0;
}

void CMp4FileImpl::NoteSystemError(const CFileStorage* pStorage)
{
    if (pStorage->GetSystemError() != 0) {
        m_iSystemError = pStorage->GetSystemError();
    }
}

int CMp4FileImpl::GetSystemError() const
{
    for (const CFileStorage* pStorage : {m_pStorage, m_pReadBack}) {
        if (pStorage != nullptr && pStorage->GetSystemError() != 0) {
            return pStorage->GetSystemError();
        }
    }
    return m_iSystemError;
}

MP4Err CMp4FileImpl::AddMovieSdp(const char* pszText)
{
    if (pszText == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CUserDataBox* pUserData = nullptr;
    MP4_RETURN_IF_FAILED(FindOrAddMovieUserData(&pUserData));
    CBox* pBox = nullptr;
    MP4Err err = pUserData->FindChild(kHnti, &pBox, 1);
    CHintTrackInfoBox* pHintInfo = dynamic_cast<CHintTrackInfoBox*>(pBox);
    if (err == MP4ErrNotAvailable) {
        pHintInfo = new (std::nothrow) CHintTrackInfoBox();
        if (pHintInfo == nullptr) {
            return MP4ErrOutOfMemory;
        }
        err = pUserData->AddChild(pHintInfo);
        if (err != MP4ErrNone) {
            delete pHintInfo;
            return err;
        }
    }
    MP4_RETURN_IF_FAILED(err);
    if (pHintInfo == nullptr) {
        return MP4ErrInvalidStructure;
    }
    return pHintInfo->AddMovieSdp(pszText);
}
