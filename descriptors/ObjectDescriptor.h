// Object descriptors and the "iods" box. CInitialObjectDescriptor (tag 0x10
// in its MP4 form, 0x02 in its plain form) is a presentation's entry point with
// its profile and level indications; CObjectDescriptor (0x11 MP4 form, 0x01
// plain form) groups the streams of one media object. In MP4 form the streams
// are referenced (CEsIdIncDescriptor by track ID, CEsIdRefDescriptor by "mpod"
// index); in plain form they are complete ES descriptors. Each descriptor owns
// its three child lists and its URL. CObjectDescriptorBox ("iods") owns the one
// descriptor of its payload.
#ifndef MP4KIT_OBJECTDESCRIPTOR_H
#define MP4KIT_OBJECTDESCRIPTOR_H

#include <stdint.h>

#include "../boxes/Box.h"
#include "Descriptor.h"

class CEsDescriptor;

// The largest ObjectDescriptorID (10 bits).
constexpr uint16_t kMaxObjectDescriptorId = 1023;

// The profile and level indications of the initial object descriptor that a
// new MP4 file receives: 0xFE (none) for object descriptors, scene and
// graphics, these two for audio and visual.
constexpr uint8_t kNewFileVisualProfileLevel = 3;
constexpr uint8_t kNewFileAudioProfileLevel = 15;

// ES_ID_Inc (0x0E): the ID of a track of the file, 32 bits.
class CEsIdIncDescriptor : public CDescriptor {
public:
    CEsIdIncDescriptor();
    explicit CEsIdIncDescriptor(const CDescriptor& generic);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err SetTrackId(uint32_t ui32TrackId);

    uint32_t m_ui32TrackId = 0;
};

// ES_ID_Ref (0x0F): the 1-based index of an entry of the track's "mpod"
// reference, 16 bits.
class CEsIdRefDescriptor : public CDescriptor {
public:
    CEsIdRefDescriptor();
    explicit CEsIdRefDescriptor(const CDescriptor& generic);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err SetRefIndex(uint16_t ui16RefIndex);

    uint32_t m_ui32RefIndex = 0;
};

// What the two object descriptor classes share: the ID, the URL and the three
// child lists (ES list, OCI descriptors 0x40 to 0x5F, extension descriptors
// 0x80 to 0xFE), with their reading, sizing, writing and dumping.
class CObjectDescriptorBase : public CDescriptor {
public:
    ~CObjectDescriptorBase() override;

    MP4Err SetObjectDescriptorId(uint16_t ui16Id);
    MP4Err GetObjectDescriptorId(uint16_t* pui16Id);

    uint16_t m_ui16ObjectDescriptorId = 0;
    uint32_t m_bUrlFlag = 0;
    uint8_t m_ui8UrlLength = 0;
    // Kept with a terminating zero (length + 1 bytes).
    char* m_pszUrl = nullptr;
    BoxList* m_esDescriptors = nullptr;
    BoxList* m_ociDescriptors = nullptr;
    BoxList* m_extensionDescriptors = nullptr;

protected:
    explicit CObjectDescriptorBase(uint32_t ui32Tag);
    explicit CObjectDescriptorBase(const CDescriptor& generic);

    // The two fixed bytes: ObjectDescriptorID (10 bits), URL_Flag and the six
    // bits below it, returned in *pui8Low6.
    MP4Err ReadIdAndFlags(CStorage* pStorage, uint8_t* pui8Low6);
    MP4Err ReadUrl(CStorage* pStorage);
    // Reads the children and keeps those of the ES list (tag ui32EsTag), the
    // OCI list and the extension list; the rest are dropped. With a URL only
    // the extension list is kept.
    MP4Err ReadAndSortChildren(CStorage* pStorage, uint32_t ui32EsTag);

    uint8_t IdHighByte() const { return uint8_t(m_ui16ObjectDescriptorId >> 2); }
    uint8_t IdLowBits() const { return uint8_t((m_ui16ObjectDescriptorId & 3) << 6); }
    uint8_t UrlLength() const { return m_pszUrl != nullptr ? m_ui8UrlLength : 0; }

    // Payload size of the URL or the lists (everything after the fixed bytes
    // and the profile levels). bRequireEsList: without URL, a missing ES list
    // is MP4ErrBadDescriptor.
    MP4Err ListsSize(bool bRequireEsList, uint32_t* pui32Size);
    MP4Err WriteUrlAndLists(CStorage* pStorage);
    MP4Err WriteUrlAndListsToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room);
    // Dumps the URL line, or the ES and OCI lists, then the extension list.
    MP4Err DumpUrlAndLists(int32_t i32Indent);
    // Creates the ES list when missing and appends the descriptor to it.
    MP4Err AppendToEsList(CDescriptor* pDescriptor);
    // The occurrence-th ES descriptor of the ES list.
    MP4Err FindEsDescriptor(uint32_t ui32Occurrence, CEsDescriptor** ppEsDescriptor);
};

class CInitialObjectDescriptor : public CObjectDescriptorBase {
public:
    // MP4 form, tag 0x10.
    CInitialObjectDescriptor();
    // Keeps the tag that was read; the form follows it (0x02 is the plain
    // form, any other tag the MP4 form).
    explicit CInitialObjectDescriptor(const CDescriptor& generic);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err SetUrlFlag(uint32_t bUrlFlag);
    MP4Err SetOdProfileLevel(uint8_t ui8Level);
    MP4Err SetSceneProfileLevel(uint8_t ui8Level);
    MP4Err SetAudioProfileLevel(uint8_t ui8Level);
    MP4Err SetVisualProfileLevel(uint8_t ui8Level);
    MP4Err SetGraphicsProfileLevel(uint8_t ui8Level);
    MP4Err GetOdProfileLevel(uint8_t* pui8Level);
    MP4Err GetSceneProfileLevel(uint8_t* pui8Level);
    MP4Err GetAudioProfileLevel(uint8_t* pui8Level);
    MP4Err GetVisualProfileLevel(uint8_t* pui8Level);
    MP4Err GetGraphicsProfileLevel(uint8_t* pui8Level);
    // Non-zero: MP4 form, tag 0x10; zero: plain form, tag 0x02.
    MP4Err SetMp4Form(uint32_t bMp4Form);
    // MP4 form only (MP4ErrInvalidState otherwise).
    MP4Err AddEsIdInc(uint32_t ui32TrackId);
    // Plain form only (MP4ErrInvalidState otherwise); the list takes ownership.
    MP4Err AddEsDescriptor(CEsDescriptor* pEsDescriptor);
    // Plain form only; the descriptor stays owned by the list.
    MP4Err GetEsDescriptor(uint32_t ui32Occurrence, CEsDescriptor** ppEsDescriptor);

    uint32_t m_bIncludeInlineProfileLevelFlag = 0;
    uint8_t m_ui8OdProfileLevel = 0;
    uint8_t m_ui8SceneProfileLevel = 0;
    uint8_t m_ui8AudioProfileLevel = 0;
    uint8_t m_ui8VisualProfileLevel = 0;
    uint8_t m_ui8GraphicsProfileLevel = 0;
    uint32_t m_bMp4Form = 1;
};

class CObjectDescriptor : public CObjectDescriptorBase {
public:
    // MP4 form, tag 0x11.
    CObjectDescriptor();
    explicit CObjectDescriptor(const CDescriptor& generic);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    // Non-zero: MP4 form, tag 0x11 (ES_ID_Ref children); zero: plain form,
    // tag 0x01 (ES descriptors).
    MP4Err SetMp4Form(uint32_t bMp4Form);
    MP4Err AddEsIdRef(uint16_t ui16RefIndex);
    // The list takes ownership.
    MP4Err AddEsDescriptor(CEsDescriptor* pEsDescriptor);
    // The descriptor stays owned by the list.
    MP4Err GetEsDescriptor(uint32_t ui32Occurrence, CEsDescriptor** ppEsDescriptor);
};

// "iods": version and flags, then one MP4 initial object descriptor (tag
// 0x10) or MP4 object descriptor (tag 0x11).
class CObjectDescriptorBox : public CFullBox {
public:
    CObjectDescriptorBox();
    explicit CObjectDescriptorBox(const CBox& plainBox);
    ~CObjectDescriptorBox() override;
    CObjectDescriptorBox(const CObjectDescriptorBox&) = delete;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    // Creates the initial object descriptor when there is none, then gives it
    // ID 1, no URL and the profile levels OD 0xFE, scene 0xFE, the given audio
    // and visual levels, graphics 0xFE. The box can be written as it is: an
    // MP4 initial object descriptor without ES_ID_Inc is valid.
    MP4Err SetupInitialObjectDescriptor(uint8_t ui8VisualLevel, uint8_t ui8AudioLevel);
    MP4Err AddEsIdInc(uint32_t ui32TrackId);
    // *ppDescriptor may be null (a new box, or one read with an object descriptor).
    MP4Err GetInitialObjectDescriptor(CInitialObjectDescriptor** ppDescriptor);

    // The "iods" of a new MP4 file: SetupInitialObjectDescriptor with the
    // levels kNewFileVisualProfileLevel and kNewFileAudioProfileLevel. The
    // caller owns the box (normally it adds it to the movie box).
    static MP4Err CreateForNewFile(CObjectDescriptorBox** ppBox);

    CInitialObjectDescriptor* m_pInitialObjectDescriptor = nullptr;
    CObjectDescriptor* m_pObjectDescriptor = nullptr;
};

#endif
