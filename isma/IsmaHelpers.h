// The MPEG-4 Systems pieces of an ISMA session: the object descriptor update
// that names the audio and video streams, the scene (BIFS) command, the data
// URLs that carry both inside the initial object descriptor, and the reverse
// way from such an IOD back to the streams' decoder configurations. The four
// static functions of CMp4File are built from these, and so is the ISMA
// presentation that a file receives at Close.
//
// Ownership: every byte buffer or text handed out comes from malloc and is
// the caller's, released with MP4FreeBuffer; descriptors and commands handed
// out are the caller's to delete. The builders that are given ES descriptors
// (IsmaAddPlainObjectDescriptor, IsmaBuildOdUpdate, IsmaBuildSessionIod) take
// them over whether they succeed or not; the other functions only use them.
#ifndef MP4KIT_ISMAHELPERS_H
#define MP4KIT_ISMAHELPERS_H

#include <stdint.h>

#include "../descriptors/Descriptor.h"
#include "../descriptors/EsDescriptor.h"
#include "../descriptors/ObjectDescriptor.h"
#include "../descriptors/OdCommands.h"
#include "../interface/Mp4Types.h"

// Object descriptor IDs of the two media streams.
constexpr uint16_t kIsmaVideoObjectDescriptorId = 20;
constexpr uint16_t kIsmaAudioObjectDescriptorId = 10;

// Object type indication and stream type of the streams an ISMA session has.
constexpr uint8_t kIsmaVideoObjectType = 0x20;  // MPEG-4 Visual
constexpr uint8_t kIsmaVideoStreamType = 4;     // visual stream
constexpr uint8_t kIsmaAudioObjectType = 0x40;  // MPEG-4 Audio
constexpr uint8_t kIsmaAudioStreamType = 5;     // audio stream
constexpr uint8_t kIsmaOdObjectType = 1;
constexpr uint8_t kIsmaOdStreamType = 1;  // object descriptor stream
constexpr uint8_t kIsmaSceneObjectType = 2;
constexpr uint8_t kIsmaSceneStreamType = 3;  // scene description stream

// The decoder specific information of the scene description stream.
extern const uint8_t kIsmaSceneDecoderConfig[3];
constexpr uint32_t kIsmaSceneDecoderConfigLength = 3;

// The SL configuration of every ES descriptor built for a session.
constexpr uint8_t kIsmaSlPredefined = 1;

// Data URL prefixes, each followed by the Base64 text of the bytes.
extern const char kIsmaIodUrlPrefix[];    // "data:application/mpeg4-iod;base64,"
extern const char kIsmaOdUrlPrefix[];     // "data:application/mpeg4-od-au;base64,"
extern const char kIsmaSceneUrlPrefix[];  // "data:application/mpeg4-bifs-au;base64,"

// The URL length of an ES descriptor is one byte.
constexpr uint32_t kIsmaMaxEsUrlLength = 255;

// The scene command for the streams present, as constant bytes (not to be
// freed). MP4ErrNotAvailable when neither is present.
MP4Err IsmaGetSceneCommand(bool bHasVideo, bool bHasAudio, const uint8_t** ppCommand,
                           uint32_t* pui32Length);

// A new ES descriptor with the decoder configuration (object type, stream
// type, buffer size 0x140000, the decoder specific information when
// ui32ConfigLength is not 0) and SL configuration predefined 1. A null pConfig
// with a non-zero length is MP4ErrInvalidParameter.
MP4Err IsmaCreateEsDescriptor(uint8_t ui8ObjectType, uint8_t ui8StreamType, const uint8_t* pConfig,
                              uint32_t ui32ConfigLength, CEsDescriptor** ppEsDescriptor);

// A deep copy of an ES descriptor, made by writing it into memory and reading
// the bytes back.
MP4Err IsmaCloneEsDescriptor(CEsDescriptor* pSource, CEsDescriptor** ppCopy);

// Appends a plain object descriptor (tag 0x01) with the ID and the complete
// ES descriptor, which is taken over.
MP4Err IsmaAddPlainObjectDescriptor(CObjectDescriptorUpdate* pCommand, uint16_t ui16Id,
                                    CEsDescriptor* pEsDescriptor);

// Appends an MP4 object descriptor (tag 0x11) with the ID and one ES_ID_Ref
// holding the 1-based index into the object descriptor track's "mpod"
// reference.
MP4Err IsmaAddReferenceObjectDescriptor(CObjectDescriptorUpdate* pCommand, uint16_t ui16Id,
                                        uint16_t ui16RefIndex);

// The object descriptor update of a session, as bytes: the video object
// descriptor (ID 20) first, then the audio one (ID 10). A null ES descriptor
// leaves that stream out; both null is MP4ErrNotAvailable. The plain form
// carries the given ES descriptors, which are taken over; the reference form
// carries ES_ID_Ref indexes (0 leaves the stream out).
MP4Err IsmaBuildOdUpdate(CEsDescriptor* pVideoEs, CEsDescriptor* pAudioEs, uint8_t** ppBuffer,
                         uint32_t* pui32Length);
MP4Err IsmaBuildOdUpdateByReference(uint16_t ui16VideoRefIndex, uint16_t ui16AudioRefIndex,
                                    uint8_t** ppBuffer, uint32_t* pui32Length);

// The session IOD as bytes: plain form (tag 0x02), ID 0, no URL, the five
// profile and level indications copied from pProfileLevels (all 0 when it is
// null), then the object descriptor stream's ES descriptor with the OD command
// as its data URL and the scene stream's ES descriptor with the scene command
// as its data URL. Both ES descriptors are taken over; each gets SL
// configuration predefined 1. A data URL longer than 255 characters is
// MP4ErrInvalidParameter.
MP4Err IsmaBuildSessionIod(CEsDescriptor* pOdStreamEs, CEsDescriptor* pSceneStreamEs,
                           const uint8_t* pOdCommand, uint32_t ui32OdCommandLength,
                           const uint8_t* pSceneCommand, uint32_t ui32SceneCommandLength,
                           CInitialObjectDescriptor* pProfileLevels, uint8_t** ppBuffer,
                           uint32_t* pui32Length);

// The prefix followed by the Base64 text of the bytes, zero-terminated;
// *pui32Length counts the characters before the zero.
MP4Err IsmaFormatDataUrl(const char* pszPrefix, const uint8_t* pData, uint32_t ui32Length,
                         char** ppszUrl, uint32_t* pui32UrlLength);

// Gives the ES descriptor the data URL of the bytes; MP4ErrInvalidParameter
// when it would pass 255 characters (the descriptor is then unchanged).
MP4Err IsmaSetDataUrl(CEsDescriptor* pEsDescriptor, const char* pszPrefix, const uint8_t* pData,
                      uint32_t ui32Length);

// The bytes of a descriptor or a command (sized first), in a buffer of
// exactly their length.
MP4Err IsmaSerializeDescriptor(CDescriptor* pDescriptor, uint8_t** ppBuffer, uint32_t* pui32Length);
MP4Err IsmaSerializeCommand(CObjectDescriptorCommand* pCommand, uint8_t** ppBuffer,
                            uint32_t* pui32Length);

// Reads an initial object descriptor from bytes in its plain form, whatever
// its tag, so that it keeps its ES descriptors. The descriptor must lie within
// the bytes (MP4ErrDescriptorSize); no bytes at all is MP4ErrBadDescriptor.
MP4Err IsmaReadIod(const uint8_t* pData, uint32_t ui32Length, CInitialObjectDescriptor** ppIod);

// Reads an object descriptor update from bytes, header included. The command
// must lie within the bytes (MP4ErrBadCommand otherwise, and for no bytes).
MP4Err IsmaReadOdUpdate(const uint8_t* pData, uint32_t ui32Length,
                        CObjectDescriptorUpdate** ppCommand);

#endif
