// The ISMA descriptor helpers and the four static functions of CMp4File built
// on them. Buffers handed out come from malloc, as MP4FreeBuffer releases them
// with free(); descriptors and commands come from new (std::nothrow).
#include "IsmaHelpers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "../interface/Mp4File.h"
#include "../storage/Storage.h"
#include "Base64.h"

// Builds and reads the MPEG-4 Systems data of an ISMA session: the scene command, the object
// descriptor update command, and the initial object descriptor (IOD) that embeds both as Base64
// data URLs. For output, descriptor objects are filled in, written through a CMemoryStorage into a
// buffer of their exact size, and the resulting commands become the URLs of two ES descriptors.
// decodeIsmaIod goes the other way, from Base64 text to the IOD, to the update command, to one
// configuration per video or audio stream. No state is kept between calls, but which side owns a
// descriptor after a call differs between the functions.
const uint8_t kIsmaSceneDecoderConfig[3] = {0x00, 0x00, 0x40};

// Each prefix ends with the comma after which the Base64 text starts directly. ReadOdStreamCommand
// searches for the same OD prefix that IsmaBuildSessionIod writes, so changing it makes existing
// IODs unreadable.
const char kIsmaIodUrlPrefix[] = "data:application/mpeg4-iod;base64,";
const char kIsmaOdUrlPrefix[] = "data:application/mpeg4-od-au;base64,";
const char kIsmaSceneUrlPrefix[] = "data:application/mpeg4-bifs-au;base64,";

// The scene commands: a scene with the video object, the audio object or both.
static const uint8_t kSceneCommandVideo[] = {0xC0, 0x10, 0x12, 0x61, 0x04, 0x88,
                                             0x50, 0x45, 0x05, 0x3F, 0x00};
// The lengths of these tables are taken with sizeof, so they have to stay arrays; a pointer would
// yield its own size instead.
static const uint8_t kSceneCommandAudio[] = {0xC0, 0x10, 0x12, 0x81, 0x30, 0x2A, 0x05, 0x7C};
static const uint8_t kSceneCommandAudioVideo[] = {0xC0, 0x10, 0x12, 0x81, 0x30, 0x2A, 0x05, 0x72,
                                                  0x61, 0x04, 0x88, 0x50, 0x45, 0x05, 0x3F, 0x00};

// decodeIsmaIod's result arrays have room for at least this many streams.
static const uint32_t kDecodedStreamRoom = 10;

// Hands out a pointer to one of the static tables, not a copy, so the caller must not free it.
// With neither stream the result is MP4ErrNotAvailable and the outputs stay untouched.
MP4Err IsmaGetSceneCommand(bool bHasVideo, bool bHasAudio, const uint8_t** ppCommand,
                           uint32_t* pui32Length)
{
    if (ppCommand == nullptr || pui32Length == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (bHasVideo && bHasAudio) {
        *ppCommand = kSceneCommandAudioVideo;
        *pui32Length = sizeof(kSceneCommandAudioVideo);
    } else if (bHasVideo) {
        *ppCommand = kSceneCommandVideo;
        *pui32Length = sizeof(kSceneCommandVideo);
    } else if (bHasAudio) {
        *ppCommand = kSceneCommandAudio;
        *pui32Length = sizeof(kSceneCommandAudio);
    } else {
        return MP4ErrNotAvailable;
    }
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Descriptors and commands to bytes and back

// Anything with CalculateSize, GetSize and Write: descriptors and commands.
template <class T>
static MP4Err Serialize(T* pObject, uint8_t** ppBuffer, uint32_t* pui32Length)
{
    if (pObject == nullptr || ppBuffer == nullptr || pui32Length == nullptr) {
        return MP4ErrInvalidParameter;
    }
    // Calculated on each call, before GetSize is asked, so that callers need not do it themselves
    // after setting fields or adding children.
    MP4_RETURN_IF_FAILED(pObject->CalculateSize());
    uint32_t ui32Payload = 0;
    uint32_t ui32Header = 0;
    MP4_RETURN_IF_FAILED(pObject->GetSize(&ui32Payload, &ui32Header));
    // Added in 64 bits, as two 32-bit sizes can exceed 32 bits together. A total of zero is
    // refused as well, before it reaches malloc.
    uint64_t ui64Total = uint64_t(ui32Payload) + ui32Header;
    if (ui64Total == 0 || ui64Total > UINT32_MAX) {
        return MP4ErrDescriptorSize;
    }
    uint8_t* pBuffer = static_cast<uint8_t*>(malloc(size_t(ui64Total)));
    if (pBuffer == nullptr) {
        return MP4ErrOutOfMemory;
    }
    CMemoryStorage storage;
    MP4Err err = storage.Open(pBuffer, uint32_t(ui64Total), 1);
    if (err == MP4ErrNone) {
        err = pObject->Write(&storage);
        uint64_t ui64Written = 0;
        if (err == MP4ErrNone) {
            err = storage.Tell(&ui64Written);
        }
        // The computed size is what the length says: a shorter write would
        // hand out bytes that were never set.
        if (err == MP4ErrNone && ui64Written != ui64Total) {
            err = MP4ErrInvalidState;
        }
        // The storage is closed even after a failed write, but the first error wins: the result of
        // Close counts only when nothing failed before it. The readers below follow the same
        // pattern.
        MP4Err errClose = storage.Close();
        if (err == MP4ErrNone) {
            err = errClose;
        }
    }
    if (err != MP4ErrNone) {
        free(pBuffer);
        return err;
    }
    *ppBuffer = pBuffer;
    *pui32Length = uint32_t(ui64Total);
    return MP4ErrNone;
}

// Serialize is a template local to this file; this function and IsmaSerializeCommand are its typed
// entry points for other files. The caller owns the buffer on success, and the object stays the
// caller's in any case.
MP4Err IsmaSerializeDescriptor(CDescriptor* pDescriptor, uint8_t** ppBuffer, uint32_t* pui32Length)
{
    return Serialize(pDescriptor, ppBuffer, pui32Length);
}

MP4Err IsmaSerializeCommand(CObjectDescriptorCommand* pCommand, uint8_t** ppBuffer,
                            uint32_t* pui32Length)
{
    return Serialize(pCommand, ppBuffer, pui32Length);
}

// Works in two stages: a generic descriptor reads the header, then an IOD constructed from it
// reads the body from where the storage stands. On success the caller owns *ppIod; on failure it
// is left untouched.
MP4Err IsmaReadIod(const uint8_t* pData, uint32_t ui32Length, CInitialObjectDescriptor** ppIod)
{
    if ((pData == nullptr && ui32Length != 0) || ppIod == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (ui32Length == 0) {
        return MP4ErrBadDescriptor;
    }
    CMemoryStorage storage;
    // Opened for reading only: the bytes are never written.
    MP4_RETURN_IF_FAILED(storage.Open(const_cast<uint8_t*>(pData), ui32Length, 0));
    CDescriptor generic;
    // Bounded by the bytes there are, so that no child can claim (and
    // allocate) more than the input holds.
    MP4Err err = generic.ReadHeader(&storage, ui32Length);
    CInitialObjectDescriptor* pIod = nullptr;
    if (err == MP4ErrNone) {
        // Has to be set before the next statement, which constructs the IOD from this object.
        generic.m_ui32Depth = 1;
        pIod = new (std::nothrow) CInitialObjectDescriptor(generic);
        if (pIod == nullptr) {
            err = MP4ErrOutOfMemory;
        }
    }
    // The form is chosen before the body is read. It is the same form, 0, that IsmaBuildSessionIod
    // sets on the IODs it writes.
    if (err == MP4ErrNone) {
        err = pIod->SetMp4Form(0);
    }
    if (err == MP4ErrNone) {
        err = pIod->Read(&storage);
    }
    MP4Err errClose = storage.Close();
    if (err == MP4ErrNone) {
        err = errClose;
    }
    // pIod is still null when the header could not be read or the allocation failed, and deleting
    // null does nothing.
    if (err != MP4ErrNone) {
        delete pIod;
        return err;
    }
    *ppIod = pIod;
    return MP4ErrNone;
}

// Reads the command twice from the same bytes: first only its header, to check the claimed size,
// then all of it. On success the caller owns *ppCommand.
MP4Err IsmaReadOdUpdate(const uint8_t* pData, uint32_t ui32Length,
                        CObjectDescriptorUpdate** ppCommand)
{
    if ((pData == nullptr && ui32Length != 0) || ppCommand == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (ui32Length == 0) {
        return MP4ErrBadCommand;
    }
    CMemoryStorage storage;
    MP4_RETURN_IF_FAILED(storage.Open(const_cast<uint8_t*>(pData), ui32Length, 0));
    // The header first, on its own: a command that claims more than the bytes
    // hold is refused before its descriptors are read (and allocated).
    CObjectDescriptorCommand header(0);
    MP4Err err = header.Read(&storage);
    // With 40 bytes of input, a header of 2 bytes that claims a payload of 50 gives 52 and is
    // refused. A command shorter than the input passes. The 64-bit sum keeps a huge claimed size
    // from wrapping to a small one.
    if (err == MP4ErrNone && uint64_t(header.m_ui32HeaderSize) + header.m_ui32Size > ui32Length) {
        err = MP4ErrBadCommand;
    }
    if (err == MP4ErrNone) {
        // CObjectDescriptorUpdate::Read starts with the header again, so the storage goes back to
        // the first byte.
        err = storage.Seek(0);
    }
    CObjectDescriptorUpdate* pCommand = nullptr;
    if (err == MP4ErrNone) {
        pCommand = new (std::nothrow) CObjectDescriptorUpdate();
        // A constructor cannot return an error, so a missing child list is how its failed
        // allocation shows. The object itself exists in that case and is deleted below.
        if (pCommand == nullptr || pCommand->m_pChildren == nullptr) {
            err = MP4ErrOutOfMemory;
        }
    }
    if (err == MP4ErrNone) {
        err = pCommand->Read(&storage);
    }
    MP4Err errClose = storage.Close();
    if (err == MP4ErrNone) {
        err = errClose;
    }
    if (err != MP4ErrNone) {
        delete pCommand;
        return err;
    }
    *ppCommand = pCommand;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// ES descriptors and data URLs

MP4Err IsmaCreateEsDescriptor(uint8_t ui8ObjectType, uint8_t ui8StreamType, const uint8_t* pConfig,
                              uint32_t ui32ConfigLength, CEsDescriptor** ppEsDescriptor)
{
    if (ppEsDescriptor == nullptr || (pConfig == nullptr && ui32ConfigLength != 0)) {
        return MP4ErrInvalidParameter;
    }
    CEsDescriptor* pEsDescriptor = new (std::nothrow) CEsDescriptor();
    if (pEsDescriptor == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err =
        pEsDescriptor->SetDecoderConfig(ui8ObjectType, ui8StreamType, pConfig, ui32ConfigLength);
    if (err == MP4ErrNone) {
        err = pEsDescriptor->SetSlConfigPredefined(kIsmaSlPredefined);
    }
    if (err != MP4ErrNone) {
        delete pEsDescriptor;
        return err;
    }
    *ppEsDescriptor = pEsDescriptor;
    return MP4ErrNone;
}

// Copies by serializing the source and parsing the bytes again, so the copy is built from its own
// objects and the two can be deleted independently. The source stays with the caller.
MP4Err IsmaCloneEsDescriptor(CEsDescriptor* pSource, CEsDescriptor** ppCopy)
{
    if (pSource == nullptr || ppCopy == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint8_t* pBytes = nullptr;
    uint32_t ui32Length = 0;
    MP4_RETURN_IF_FAILED(IsmaSerializeDescriptor(pSource, &pBytes, &ui32Length));
    CMemoryStorage storage;
    MP4Err err = storage.Open(pBytes, ui32Length, 0);
    CEsDescriptor* pCopy = nullptr;
    if (err == MP4ErrNone) {
        CDescriptor generic;
        err = generic.ReadHeader(&storage, ui32Length);
        if (err == MP4ErrNone) {
            generic.m_ui32Depth = 1;
            pCopy = new (std::nothrow) CEsDescriptor(generic);
            // A failed allocation and a failed read end in the same err, so the cleanup below
            // handles both; pCopy may be null there.
            err = pCopy != nullptr ? pCopy->Read(&storage) : MP4ErrOutOfMemory;
        }
        MP4Err errClose = storage.Close();
        if (err == MP4ErrNone) {
            err = errClose;
        }
    }
    // Freed only after the storage that reads from these bytes has been closed, and on success as
    // well as on failure.
    free(pBytes);
    if (err != MP4ErrNone) {
        delete pCopy;
        return err;
    }
    *ppCopy = pCopy;
    return MP4ErrNone;
}

// Joins the prefix and the Base64 form of the data in one zero-terminated buffer that the caller
// releases with free(). With the 36-character OD prefix, 30 bytes of data become 40 characters of
// text and a URL of 76; the terminator is not counted.
MP4Err IsmaFormatDataUrl(const char* pszPrefix, const uint8_t* pData, uint32_t ui32Length,
                         char** ppszUrl, uint32_t* pui32UrlLength)
{
    if (pszPrefix == nullptr || (pData == nullptr && ui32Length != 0) || ppszUrl == nullptr ||
        pui32UrlLength == nullptr) {
        return MP4ErrInvalidParameter;
    }
    char* pszText = nullptr;
    uint32_t ui32TextLength = 0;
    MP4_RETURN_IF_FAILED(Base64Encode(pData, ui32Length, &pszText, &ui32TextLength));
    uint64_t ui64PrefixLength = strlen(pszPrefix);
    uint64_t ui64UrlLength = ui64PrefixLength + ui32TextLength;
    // Equality is refused too: where size_t has 32 bits, adding 1 for the terminator would wrap to
    // 0.
    if (ui64UrlLength >= UINT32_MAX) {
        free(pszText);
        return MP4ErrInvalidParameter;
    }
    char* pszUrl = static_cast<char*>(malloc(size_t(ui64UrlLength) + 1));
    if (pszUrl == nullptr) {
        free(pszText);
        return MP4ErrOutOfMemory;
    }
    memcpy(pszUrl, pszPrefix, size_t(ui64PrefixLength));
    memcpy(pszUrl + ui64PrefixLength, pszText, ui32TextLength);
    pszUrl[ui64UrlLength] = '\0';
    free(pszText);
    *ppszUrl = pszUrl;
    *pui32UrlLength = uint32_t(ui64UrlLength);
    return MP4ErrNone;
}

// The URL buffer is released right after SetUrl, whatever it returned, so this relies on the
// descriptor keeping a copy of its own. pEsDescriptor stays with the caller.
MP4Err IsmaSetDataUrl(CEsDescriptor* pEsDescriptor, const char* pszPrefix, const uint8_t* pData,
                      uint32_t ui32Length)
{
    if (pEsDescriptor == nullptr) {
        return MP4ErrInvalidParameter;
    }
    char* pszUrl = nullptr;
    uint32_t ui32UrlLength = 0;
    MP4_RETURN_IF_FAILED(IsmaFormatDataUrl(pszPrefix, pData, ui32Length, &pszUrl, &ui32UrlLength));
    // A longer URL cannot be coded with its one-byte length; it is refused
    // rather than cut, which would break the Base64 text.
    MP4Err err = ui32UrlLength <= kIsmaMaxEsUrlLength ? pEsDescriptor->SetUrl(pszUrl, ui32UrlLength)
                                                      : MP4ErrInvalidParameter;
    free(pszUrl);
    return err;
}

// ---------------------------------------------------------------------------
// Object descriptor update commands

MP4Err IsmaAddPlainObjectDescriptor(CObjectDescriptorUpdate* pCommand, uint16_t ui16Id,
                                    CEsDescriptor* pEsDescriptor)
{
    // pEsDescriptor is taken over by the call itself: it is deleted here on every failure, even
    // for a null pCommand, so the caller must not touch it afterwards. pCommand stays with the
    // caller.
    if (pCommand == nullptr || pEsDescriptor == nullptr) {
        delete pEsDescriptor;
        return MP4ErrInvalidParameter;
    }
    CObjectDescriptor* pObject = new (std::nothrow) CObjectDescriptor();
    if (pObject == nullptr) {
        delete pEsDescriptor;
        return MP4ErrOutOfMemory;
    }
    // Form 0 goes with an ES descriptor carried whole inside the object descriptor;
    // IsmaAddReferenceObjectDescriptor sets 1 and stores an index instead.
    MP4Err err = pObject->SetMp4Form(0);
    if (err == MP4ErrNone) {
        err = pObject->SetObjectDescriptorId(ui16Id);
    }
    if (err == MP4ErrNone) {
        err = pObject->AddEsDescriptor(pEsDescriptor);
        if (err == MP4ErrNone) {
            pEsDescriptor = nullptr;  // the object descriptor has it now
        }
    }
    if (err == MP4ErrNone) {
        err = pCommand->AddDescriptor(pObject);
    }
    // If AddDescriptor was the step that failed, pObject already owns the ES descriptor and
    // deletes it, while pEsDescriptor is null. If an earlier step failed, both are still separate
    // and both need deleting.
    if (err != MP4ErrNone) {
        delete pObject;
        delete pEsDescriptor;
    }
    return err;
}

// The object descriptor holds only an index that refers to the stream, so no ES descriptor changes
// hands. An index of 0 is not filtered here; IsmaBuildOdUpdateByReference leaves such a stream out
// before calling.
MP4Err IsmaAddReferenceObjectDescriptor(CObjectDescriptorUpdate* pCommand, uint16_t ui16Id,
                                        uint16_t ui16RefIndex)
{
    if (pCommand == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CObjectDescriptor* pObject = new (std::nothrow) CObjectDescriptor();
    if (pObject == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = pObject->SetMp4Form(1);
    if (err == MP4ErrNone) {
        err = pObject->SetObjectDescriptorId(ui16Id);
    }
    if (err == MP4ErrNone) {
        err = pObject->AddEsIdRef(ui16RefIndex);
    }
    if (err == MP4ErrNone) {
        err = pCommand->AddDescriptor(pObject);
    }
    if (err != MP4ErrNone) {
        delete pObject;
    }
    return err;
}

// Serializes the command and deletes it, whatever happens.
static MP4Err FinishCommand(CObjectDescriptorUpdate* pCommand, MP4Err err, uint8_t** ppBuffer,
                            uint32_t* pui32Length)
{
    // An error from building the command skips the serialization and is returned unchanged, so the
    // builders can end with this one call on success and failure alike.
    if (err == MP4ErrNone) {
        err = IsmaSerializeCommand(pCommand, ppBuffer, pui32Length);
    }
    delete pCommand;
    return err;
}

// Takes over both ES descriptors, either of which may be null for an absent stream, and deletes
// them on every path. Video is added before audio, and decodeIsmaIod reports the streams in that
// order.
MP4Err IsmaBuildOdUpdate(CEsDescriptor* pVideoEs, CEsDescriptor* pAudioEs, uint8_t** ppBuffer,
                         uint32_t* pui32Length)
{
    MP4Err err = MP4ErrNone;
    if (ppBuffer == nullptr || pui32Length == nullptr) {
        err = MP4ErrInvalidParameter;
    } else if (pVideoEs == nullptr && pAudioEs == nullptr) {
        err = MP4ErrNotAvailable;
    }
    CObjectDescriptorUpdate* pCommand = nullptr;
    if (err == MP4ErrNone) {
        pCommand = new (std::nothrow) CObjectDescriptorUpdate();
        if (pCommand == nullptr || pCommand->m_pChildren == nullptr) {
            err = MP4ErrOutOfMemory;
        }
    }
    // Nothing has been handed on yet, so everything is deleted here. pCommand is not null when
    // only its child list is missing.
    if (err != MP4ErrNone) {
        delete pCommand;
        delete pVideoEs;
        delete pAudioEs;
        return err;
    }
    // From here on each ES descriptor is released by the function it is passed to, so its result
    // needs no cleanup here.
    if (pVideoEs != nullptr) {
        err = IsmaAddPlainObjectDescriptor(pCommand, kIsmaVideoObjectDescriptorId, pVideoEs);
    }
    if (pAudioEs != nullptr) {
        if (err == MP4ErrNone) {
            err = IsmaAddPlainObjectDescriptor(pCommand, kIsmaAudioObjectDescriptorId, pAudioEs);
        } else {
            // After a failed video step the audio descriptor was never passed on, so it still has
            // to be deleted here.
            delete pAudioEs;
        }
    }
    return FinishCommand(pCommand, err, ppBuffer, pui32Length);
}

// An index of 0 means that the stream is absent: 1 and 0 give a command with the video object
// descriptor alone, and 0 and 0 give MP4ErrNotAvailable.
MP4Err IsmaBuildOdUpdateByReference(uint16_t ui16VideoRefIndex, uint16_t ui16AudioRefIndex,
                                    uint8_t** ppBuffer, uint32_t* pui32Length)
{
    if (ppBuffer == nullptr || pui32Length == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (ui16VideoRefIndex == 0 && ui16AudioRefIndex == 0) {
        return MP4ErrNotAvailable;
    }
    CObjectDescriptorUpdate* pCommand = new (std::nothrow) CObjectDescriptorUpdate();
    if (pCommand == nullptr || pCommand->m_pChildren == nullptr) {
        delete pCommand;
        return MP4ErrOutOfMemory;
    }
    MP4Err err = MP4ErrNone;
    if (ui16VideoRefIndex != 0) {
        err = IsmaAddReferenceObjectDescriptor(pCommand, kIsmaVideoObjectDescriptorId,
                                               ui16VideoRefIndex);
    }
    if (err == MP4ErrNone && ui16AudioRefIndex != 0) {
        err = IsmaAddReferenceObjectDescriptor(pCommand, kIsmaAudioObjectDescriptorId,
                                               ui16AudioRefIndex);
    }
    return FinishCommand(pCommand, err, ppBuffer, pui32Length);
}

// ---------------------------------------------------------------------------
// The session IOD

MP4Err IsmaBuildSessionIod(CEsDescriptor* pOdStreamEs, CEsDescriptor* pSceneStreamEs,
                           const uint8_t* pOdCommand, uint32_t ui32OdCommandLength,
                           const uint8_t* pSceneCommand, uint32_t ui32SceneCommandLength,
                           CInitialObjectDescriptor* pProfileLevels, uint8_t** ppBuffer,
                           uint32_t* pui32Length)
{
    // Both ES descriptors belong to this function from the call on, even when the arguments are
    // refused. For that reason nothing returns early: each step runs only while err is MP4ErrNone,
    // and every path reaches the deletes at the end.
    MP4Err err = MP4ErrNone;
    if (pOdStreamEs == nullptr || pSceneStreamEs == nullptr || ppBuffer == nullptr ||
        pui32Length == nullptr || (pOdCommand == nullptr && ui32OdCommandLength != 0) ||
        (pSceneCommand == nullptr && ui32SceneCommandLength != 0)) {
        err = MP4ErrInvalidParameter;
    }
    // Set whatever the descriptor held before, so that both streams leave with the same SL
    // configuration.
    if (err == MP4ErrNone) {
        err = pOdStreamEs->SetSlConfigPredefined(kIsmaSlPredefined);
    }
    // The whole command travels inside the URL. Base64 makes four characters of every three bytes,
    // so a large command can exceed the URL limit, and then the IOD is not built.
    if (err == MP4ErrNone) {
        err = IsmaSetDataUrl(pOdStreamEs, kIsmaOdUrlPrefix, pOdCommand, ui32OdCommandLength);
    }
    if (err == MP4ErrNone) {
        err = pSceneStreamEs->SetSlConfigPredefined(kIsmaSlPredefined);
    }
    if (err == MP4ErrNone) {
        err = IsmaSetDataUrl(pSceneStreamEs, kIsmaSceneUrlPrefix, pSceneCommand,
                             ui32SceneCommandLength);
    }

    // The order is object descriptor, scene, audio, visual, graphics. The getters and setters
    // below use the same indices, so an entry has to be moved in both places. Without
    // pProfileLevels all five stay 0, as in createIsmaIod.
    uint8_t aui8Levels[5] = {0, 0, 0, 0, 0};
    if (err == MP4ErrNone && pProfileLevels != nullptr) {
        err = pProfileLevels->GetOdProfileLevel(&aui8Levels[0]);
        if (err == MP4ErrNone) {
            err = pProfileLevels->GetSceneProfileLevel(&aui8Levels[1]);
        }
        if (err == MP4ErrNone) {
            err = pProfileLevels->GetAudioProfileLevel(&aui8Levels[2]);
        }
        if (err == MP4ErrNone) {
            err = pProfileLevels->GetVisualProfileLevel(&aui8Levels[3]);
        }
        if (err == MP4ErrNone) {
            err = pProfileLevels->GetGraphicsProfileLevel(&aui8Levels[4]);
        }
    }

    CInitialObjectDescriptor* pIod = nullptr;
    if (err == MP4ErrNone) {
        pIod = new (std::nothrow) CInitialObjectDescriptor();
        if (pIod == nullptr) {
            err = MP4ErrOutOfMemory;
        }
    }
    if (err == MP4ErrNone) {
        err = pIod->SetMp4Form(0);
    }
    if (err == MP4ErrNone) {
        err = pIod->SetObjectDescriptorId(0);
    }
    // With the flag at 0 the IOD carries the profile levels and ES descriptors itself instead of a
    // URL that points to them. The data URLs sit one level lower, in the ES descriptors.
    if (err == MP4ErrNone) {
        err = pIod->SetUrlFlag(0);
    }
    if (err == MP4ErrNone) {
        err = pIod->SetOdProfileLevel(aui8Levels[0]);
    }
    if (err == MP4ErrNone) {
        err = pIod->SetSceneProfileLevel(aui8Levels[1]);
    }
    if (err == MP4ErrNone) {
        err = pIod->SetAudioProfileLevel(aui8Levels[2]);
    }
    if (err == MP4ErrNone) {
        err = pIod->SetVisualProfileLevel(aui8Levels[3]);
    }
    if (err == MP4ErrNone) {
        err = pIod->SetGraphicsProfileLevel(aui8Levels[4]);
    }
    if (err == MP4ErrNone) {
        err = pIod->AddEsDescriptor(pOdStreamEs);
        if (err == MP4ErrNone) {
            pOdStreamEs = nullptr;  // the IOD has it now
        }
    }
    if (err == MP4ErrNone) {
        err = pIod->AddEsDescriptor(pSceneStreamEs);
        if (err == MP4ErrNone) {
            pSceneStreamEs = nullptr;
        }
    }
    // Serialized last, since the size and the bytes have to include both ES descriptors.
    if (err == MP4ErrNone) {
        err = IsmaSerializeDescriptor(pIod, ppBuffer, pui32Length);
    }
    // Deleting the IOD also deletes the ES descriptors it accepted. Those pointers were set to
    // null above, so the next two deletes affect only descriptors it did not take.
    delete pIod;
    delete pOdStreamEs;
    delete pSceneStreamEs;
    return err;
}

// ---------------------------------------------------------------------------
// The static functions of CMp4File

MP4Err CMp4File::createIsmaBifsCommand(uint32_t bHasVideo, uint32_t bHasAudio, char** ppBuffer,
                                       uint32_t* pui32Length)
{
    if (ppBuffer == nullptr || pui32Length == nullptr) {
        return MP4ErrInvalidParameter;
    }
    const uint8_t* pCommand = nullptr;
    uint32_t ui32Length = 0;
    MP4_RETURN_IF_FAILED(
        IsmaGetSceneCommand(bHasVideo != 0, bHasAudio != 0, &pCommand, &ui32Length));
    // The command is a static table, while the caller will pass the result to free(), so a heap
    // copy is handed out.
    char* pBuffer = static_cast<char*>(malloc(ui32Length));
    if (pBuffer == nullptr) {
        return MP4ErrOutOfMemory;
    }
    memcpy(pBuffer, pCommand, ui32Length);
    *ppBuffer = pBuffer;
    *pui32Length = ui32Length;
    return MP4ErrNone;
}

// Wraps each configuration in an ES descriptor and lets IsmaBuildOdUpdate put these into a
// command. The outputs, IDs included, are written only once the command has been built.
MP4Err CMp4File::createIsmaODUpdateCommand(int bHasVideo, int bHasAudio, int /*iUnused*/,
                                           char* pVideoConfig, uint32_t ui32VideoConfigLength,
                                           char* pAudioConfig, uint32_t ui32AudioConfigLength,
                                           uint32_t* pui32VideoOdId, uint32_t* pui32AudioOdId,
                                           char** ppBuffer, uint32_t* pui32Length)
{
    // An ID output is needed only for a stream that is present: it is the
    // only time it is written.
    if (ppBuffer == nullptr || pui32Length == nullptr || (bHasVideo && pui32VideoOdId == nullptr) ||
        (bHasAudio && pui32AudioOdId == nullptr)) {
        return MP4ErrInvalidParameter;
    }
    if (!bHasVideo && !bHasAudio) {
        return MP4ErrNotAvailable;
    }
    CEsDescriptor* pVideoEs = nullptr;
    CEsDescriptor* pAudioEs = nullptr;
    if (bHasVideo) {
        MP4_RETURN_IF_FAILED(IsmaCreateEsDescriptor(kIsmaVideoObjectType, kIsmaVideoStreamType,
                                                    reinterpret_cast<uint8_t*>(pVideoConfig),
                                                    ui32VideoConfigLength, &pVideoEs));
    }
    if (bHasAudio) {
        MP4Err err = IsmaCreateEsDescriptor(kIsmaAudioObjectType, kIsmaAudioStreamType,
                                            reinterpret_cast<uint8_t*>(pAudioConfig),
                                            ui32AudioConfigLength, &pAudioEs);
        // The video descriptor has not been handed on yet, so it is deleted here; it is null when
        // there is no video.
        if (err != MP4ErrNone) {
            delete pVideoEs;
            return err;
        }
    }
    uint8_t* pBuffer = nullptr;
    uint32_t ui32Length = 0;
    // Returning at once on failure leaks nothing, because IsmaBuildOdUpdate has deleted both ES
    // descriptors by then.
    MP4_RETURN_IF_FAILED(IsmaBuildOdUpdate(pVideoEs, pAudioEs, &pBuffer, &ui32Length));
    // The IDs are constants, the same ones IsmaBuildOdUpdate gave to the object descriptors in the
    // command.
    if (bHasVideo) {
        *pui32VideoOdId = kIsmaVideoObjectDescriptorId;
    }
    if (bHasAudio) {
        *pui32AudioOdId = kIsmaAudioObjectDescriptorId;
    }
    *ppBuffer = reinterpret_cast<char*>(pBuffer);
    *pui32Length = ui32Length;
    return MP4ErrNone;
}

// Nests the data in two levels. The IOD holds ES descriptors only for the object descriptor stream
// and the scene stream; the audio and video configurations lie inside the update command, which is
// the URL of the first. With neither stream present, createIsmaODUpdateCommand ends the call with
// MP4ErrNotAvailable.
MP4Err CMp4File::createIsmaIod(int bHasVideo, int bHasAudio, char* pVideoConfig,
                               uint32_t ui32VideoConfigLength, char* pAudioConfig,
                               uint32_t ui32AudioConfigLength, char** ppBuffer,
                               uint32_t* pui32Length)
{
    if (ppBuffer == nullptr || pui32Length == nullptr) {
        return MP4ErrInvalidParameter;
    }
    // The IDs are not used further, but createIsmaODUpdateCommand requires an output for each
    // stream that is present.
    uint32_t ui32VideoId = 0;
    uint32_t ui32AudioId = 0;
    char* pOdCommand = nullptr;
    uint32_t ui32OdCommandLength = 0;
    MP4_RETURN_IF_FAILED(createIsmaODUpdateCommand(
        bHasVideo, bHasAudio, 0, pVideoConfig, ui32VideoConfigLength, pAudioConfig,
        ui32AudioConfigLength, &ui32VideoId, &ui32AudioId, &pOdCommand, &ui32OdCommandLength));
    const uint8_t* pSceneCommand = nullptr;
    uint32_t ui32SceneCommandLength = 0;
    CEsDescriptor* pOdStreamEs = nullptr;
    CEsDescriptor* pSceneStreamEs = nullptr;
    MP4Err err = IsmaGetSceneCommand(bHasVideo != 0, bHasAudio != 0, &pSceneCommand,
                                     &ui32SceneCommandLength);
    if (err == MP4ErrNone) {
        err =
            IsmaCreateEsDescriptor(kIsmaOdObjectType, kIsmaOdStreamType, nullptr, 0, &pOdStreamEs);
    }
    if (err == MP4ErrNone) {
        err = IsmaCreateEsDescriptor(kIsmaSceneObjectType, kIsmaSceneStreamType,
                                     kIsmaSceneDecoderConfig, kIsmaSceneDecoderConfigLength,
                                     &pSceneStreamEs);
    }
    uint8_t* pIod = nullptr;
    uint32_t ui32IodLength = 0;
    if (err == MP4ErrNone) {
        // Takes both ES descriptors over.
        err =
            IsmaBuildSessionIod(pOdStreamEs, pSceneStreamEs, reinterpret_cast<uint8_t*>(pOdCommand),
                                ui32OdCommandLength, pSceneCommand, ui32SceneCommandLength, nullptr,
                                &pIod, &ui32IodLength);
        // Cleared on failure too, since IsmaBuildSessionIod has deleted both descriptors either
        // way. The deletes below therefore matter only when an earlier step failed and the call
        // above was skipped.
        pOdStreamEs = nullptr;
        pSceneStreamEs = nullptr;
    }
    delete pOdStreamEs;
    delete pSceneStreamEs;
    // The IOD contains the command as Base64 text, so the raw bytes are no longer needed, whether
    // the build succeeded or not.
    free(pOdCommand);
    if (err != MP4ErrNone) {
        return err;
    }
    *ppBuffer = reinterpret_cast<char*>(pIod);
    *pui32Length = ui32IodLength;
    return MP4ErrNone;
}

// The object descriptor stream of a decoded IOD: its first ES descriptor with
// stream type 1, whose URL carries the command after the OD data URL prefix.
static MP4Err ReadOdStreamCommand(CInitialObjectDescriptor* pIod,
                                  CObjectDescriptorUpdate** ppCommand)
{
    CEsDescriptor* pEsDescriptor = nullptr;
    // There is no count to stop at: the search ends at the first match or with the error of
    // GetEsDescriptor, and so depends on that call failing for an index past the last descriptor.
    // The descriptor found still belongs to pIod and must not be deleted here.
    for (uint32_t i = 1;; ++i) {
        MP4_RETURN_IF_FAILED(pIod->GetEsDescriptor(i, &pEsDescriptor));
        uint8_t ui8ObjectType = 0;
        uint8_t ui8StreamType = 0;
        MP4_RETURN_IF_FAILED(pEsDescriptor->GetStreamTypes(&ui8ObjectType, &ui8StreamType));
        if (ui8StreamType == kIsmaOdStreamType) {
            break;
        }
    }
    const char* pszUrl = nullptr;
    MP4_RETURN_IF_FAILED(pEsDescriptor->GetUrl(&pszUrl));
    // The prefix may stand anywhere in the URL; everything after it, up to the terminating zero,
    // is taken as Base64 text.
    const char* pszFound = strstr(pszUrl, kIsmaOdUrlPrefix);
    if (pszFound == nullptr) {
        return MP4ErrNotAvailable;
    }
    const char* pszText = pszFound + strlen(kIsmaOdUrlPrefix);
    uint8_t* pBytes = nullptr;
    uint32_t ui32Count = 0;
    MP4_RETURN_IF_FAILED(Base64Decode(pszText, uint32_t(strlen(pszText)), &pBytes, &ui32Count));
    MP4Err err = IsmaReadOdUpdate(pBytes, ui32Count, ppCommand);
    // IsmaReadOdUpdate has closed its storage by now, so the bytes can go whether or not it
    // produced a command.
    free(pBytes);
    return err;
}

// Releases a partly filled result. Only the first ui32Count configurations are visited, and
// ppConfigs may be null when its own allocation failed; free() accepts null for the other two
// arrays.
static void FreeDecodedStreams(uint32_t ui32Count, MP4TrackType* pTypes, uint32_t* pSizes,
                               char** ppConfigs)
{
    if (ppConfigs != nullptr) {
        for (uint32_t i = 0; i < ui32Count; ++i) {
            free(ppConfigs[i]);
        }
    }
    free(pTypes);
    free(pSizes);
    free(ppConfigs);
}

// Expects the bare Base64 text of an IOD: a whole data URL fails with MP4ErrInvalidValue at its
// colon. On success the caller gets three parallel arrays, in which entry i describes stream i,
// and owns the arrays as well as each configuration buffer.
MP4Err CMp4File::decodeIsmaIod(const char* pszBase64, uint32_t ui32Length, uint32_t* pui32Count,
                               MP4TrackType** ppTypes, uint32_t** ppConfigSizes, char*** pppConfigs)
{
    // The count is written only on success, with the arrays.
    if (pszBase64 == nullptr || pui32Count == nullptr || ppTypes == nullptr ||
        ppConfigSizes == nullptr || pppConfigs == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint8_t* pIodBytes = nullptr;
    uint32_t ui32IodLength = 0;
    MP4_RETURN_IF_FAILED(Base64Decode(pszBase64, ui32Length, &pIodBytes, &ui32IodLength));
    CInitialObjectDescriptor* pIod = nullptr;
    MP4Err err = IsmaReadIod(pIodBytes, ui32IodLength, &pIod);
    // Freed before err is looked at, so that the failing path releases the bytes too.
    free(pIodBytes);
    MP4_RETURN_IF_FAILED(err);

    printf("-- -- --\n");
    // The result of Dump counts: if it fails, the command is not read and the call returns that
    // error.
    err = pIod->Dump(2);
    printf("\n-- -- --\n\n");
    CObjectDescriptorUpdate* pCommand = nullptr;
    if (err == MP4ErrNone) {
        err = ReadOdStreamCommand(pIod, &pCommand);
    }
    // The command was parsed from its own decoded bytes, so it remains usable after the IOD is
    // gone.
    delete pIod;
    MP4_RETURN_IF_FAILED(err);

    // Room for every object descriptor of the command, so that no stream is
    // lost and nothing is written past the arrays.
    uint32_t ui32Descriptors = pCommand->m_pChildren->Count();
    // Three descriptors still get room for 10 entries, while 14 get room for 14.
    uint32_t ui32Room = ui32Descriptors > kDecodedStreamRoom ? ui32Descriptors : kDecodedStreamRoom;
    // Where size_t has 32 bits, the products passed to malloc below could wrap and give arrays
    // that are too small, so they are checked in 64 bits first.
    if (uint64_t(ui32Room) * sizeof(MP4TrackType) > SIZE_MAX ||
        uint64_t(ui32Room) * sizeof(char*) > SIZE_MAX) {
        delete pCommand;
        return MP4ErrOutOfMemory;
    }
    MP4TrackType* pTypes = static_cast<MP4TrackType*>(malloc(sizeof(MP4TrackType) * ui32Room));
    uint32_t* pSizes = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * ui32Room));
    char** ppConfigs = static_cast<char**>(calloc(ui32Room, sizeof(char*)));
    uint32_t ui32Count = 0;
    // Any of the three may have failed alone. The error keeps the loop from running, and the
    // cleanup after it frees those that succeeded.
    if (pTypes == nullptr || pSizes == nullptr || ppConfigs == nullptr) {
        err = MP4ErrOutOfMemory;
    }
    // GetDescriptor counts from 1, while the result arrays are filled from 0 through ui32Count.
    for (uint32_t i = 1; err == MP4ErrNone && i <= ui32Descriptors; ++i) {
        CDescriptor* pDescriptor = nullptr;
        err = pCommand->GetDescriptor(i, &pDescriptor);
        if (err != MP4ErrNone) {
            break;
        }
        // An update conveys object descriptors only.
        CObjectDescriptor* pObject = dynamic_cast<CObjectDescriptor*>(pDescriptor);
        if (pObject == nullptr) {
            err = MP4ErrBadDescriptor;
            break;
        }
        CEsDescriptor* pEsDescriptor = nullptr;
        uint8_t ui8ObjectType = 0;
        uint8_t ui8StreamType = 0;
        // Only the first ES descriptor of each object descriptor is looked at. If it cannot be
        // had, the whole decoding fails rather than skipping the object.
        err = pObject->GetEsDescriptor(1, &pEsDescriptor);
        if (err == MP4ErrNone) {
            err = pEsDescriptor->GetStreamTypes(&ui8ObjectType, &ui8StreamType);
        }
        if (err != MP4ErrNone) {
            break;
        }
        MP4TrackType iType = MP4TrackTypeUnknown;
        if (ui8StreamType == kIsmaVideoStreamType) {
            iType = MP4TrackTypeVideo;
        } else if (ui8StreamType == kIsmaAudioStreamType) {
            iType = MP4TrackTypeAudio;
        } else {
            // A stream of another type takes no entry: for video, other, audio the arrays hold
            // video at 0 and audio at 1, and the count is 2.
            continue;
        }
        uint32_t ui32Size = 0;
        err = pEsDescriptor->GetDecoderSpecificInfoSize(&ui32Size);
        if (err != MP4ErrNone) {
            break;
        }
        // One byte at least, so that an empty configuration still has a
        // buffer of its own.
        char* pConfig = static_cast<char*>(malloc(ui32Size != 0 ? ui32Size : 1));
        if (pConfig == nullptr) {
            err = MP4ErrOutOfMemory;
            break;
        }
        uint32_t ui32Copied = 0;
        err = pEsDescriptor->GetDecoderSpecificInfo(ui32Size, &ui32Copied,
                                                    reinterpret_cast<uint8_t*>(pConfig));
        // The buffer is not in ppConfigs yet, so FreeDecodedStreams would miss it.
        if (err != MP4ErrNone) {
            free(pConfig);
            break;
        }
        pTypes[ui32Count] = iType;
        pSizes[ui32Count] = ui32Copied;
        ppConfigs[ui32Count] = pConfig;
        // Raised only after all three entries are set, so that at each exit from the loop the
        // count covers exactly the buffers to free.
        ++ui32Count;
    }
    // The configurations were copied out, so nothing in the results points into the command.
    delete pCommand;
    if (err != MP4ErrNone) {
        FreeDecodedStreams(ui32Count, pTypes, pSizes, ppConfigs);
        return err;
    }
    *pui32Count = ui32Count;
    *ppTypes = pTypes;
    *ppConfigSizes = pSizes;
    *pppConfigs = ppConfigs;
    return MP4ErrNone;
}
