// The operations of the track object for adaptive streaming (HLS, DASH).
#include <string.h>

#include <new>

#include "../storage/Storage.h"
#include "CodecParameters.h"
#include "Mp4TrackImpl.h"

MP4Err CMp4TrackImpl::GetCodecParameters(uint32_t ui32SampleDescriptionIndex,
                                         CCodecParameters* pParameters)
{
    if (pParameters == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint32_t ui32Size = 0;
    MP4Err err = GetSampleDescription(ui32SampleDescriptionIndex, 0, &ui32Size, nullptr);
    if (err != MP4ErrBufferTooSmall) {
        return err == MP4ErrNone ? MP4ErrInvalidState : err;
    }
    uint8_t* pEntry = new (std::nothrow) uint8_t[ui32Size];
    if (pEntry == nullptr) {
        return MP4ErrOutOfMemory;
    }
    err = GetSampleDescription(ui32SampleDescriptionIndex, ui32Size, &ui32Size, pEntry);
    if (err == MP4ErrNone) {
        err = ::GetCodecParameters(pEntry, ui32Size, m_iMediaType, pParameters);
    }
    delete[] pEntry;
    return err;
}

MP4Err CMp4TrackImpl::GetCodecsString(uint32_t ui32SampleDescriptionIndex, uint32_t ui32BufferSize,
                                      uint32_t* pui32Size, char* pszCodecs)
{
    if (pui32Size == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CCodecParameters parameters;
    MP4_RETURN_IF_FAILED(GetCodecParameters(ui32SampleDescriptionIndex, &parameters));
    uint32_t ui32Size = uint32_t(strlen(parameters.acCodecs)) + 1;
    *pui32Size = ui32Size;
    if (pszCodecs == nullptr || ui32BufferSize < ui32Size) {
        return MP4ErrBufferTooSmall;
    }
    memcpy(pszCodecs, parameters.acCodecs, ui32Size);
    return MP4ErrNone;
}
