// Object descriptor commands: CObjectDescriptorCommand is the tag + size
// header that every command shares (coded like a descriptor header, but with
// its own error codes); CObjectDescriptorUpdate (tag 0x01) carries object
// descriptors and owns them. Command tags overlap descriptor tags, so commands
// never go through the descriptor factory: whoever expects a command builds
// the object and lets it read.
#ifndef MP4KIT_ODCOMMANDS_H
#define MP4KIT_ODCOMMANDS_H

#include <stdint.h>

#include "../boxes/Box.h"
#include "../storage/Storage.h"
#include "Descriptor.h"

constexpr uint32_t kOdCommandTagObjectDescriptorUpdate = 0x01;
constexpr uint32_t kOdCommandTagObjectDescriptorRemove = 0x02;
constexpr uint32_t kOdCommandTagEsDescriptorUpdate = 0x03;
constexpr uint32_t kOdCommandTagEsDescriptorRemove = 0x04;
constexpr uint32_t kOdCommandTagIpmpDescriptorUpdate = 0x05;
constexpr uint32_t kOdCommandTagIpmpDescriptorRemove = 0x06;
constexpr uint32_t kOdCommandTagEsDescriptorRemoveRef = 0x07;

class CObjectDescriptorCommand {
public:
    explicit CObjectDescriptorCommand(uint32_t ui32Tag);
    // Slot 0.
    virtual ~CObjectDescriptorCommand();
    CObjectDescriptorCommand(const CObjectDescriptorCommand&) = delete;
    CObjectDescriptorCommand& operator=(const CObjectDescriptorCommand&) = delete;

    // Slots 1 to 8, in this order. The base reads and writes the header.
    virtual MP4Err Read(CStorage* pStorage);
    virtual MP4Err Write(CStorage* pStorage);
    virtual MP4Err WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room);
    // The header size is always the one Write produces (1 + 1 to 4).
    virtual MP4Err GetSize(uint32_t* pui32Size, uint32_t* pui32HeaderSize);
    virtual MP4Err GetTag(uint32_t* pui32Tag);
    virtual MP4Err GetReadSize(uint32_t* pui32Size);
    virtual MP4Err Dump(int32_t i32Indent);
    virtual MP4Err CalculateSize();

    // The dump name of a command tag ("Object descriptor update", ..., "Unknown").
    static const char* TagName(uint32_t ui32Tag);

    uint32_t m_ui32Tag = 0;
    uint32_t m_ui32Size = 0;
    uint32_t m_ui32HeaderSize = 0;
    uint32_t m_ui32Remaining = 0;
};

class CObjectDescriptorUpdate : public CObjectDescriptorCommand {
public:
    CObjectDescriptorUpdate();
    ~CObjectDescriptorUpdate() override;

    // Reads the whole command, header included.
    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    // The command takes ownership.
    MP4Err AddDescriptor(CDescriptor* pDescriptor);
    // 1-based (0 gives the first); the command keeps ownership.
    MP4Err GetDescriptor(uint32_t ui32Position, CDescriptor** ppDescriptor);

    // The descriptors in payload order; null only when it could not be allocated.
    BoxList* m_pChildren = nullptr;
};

#endif
