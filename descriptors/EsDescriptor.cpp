// ES descriptor and sub-descriptors (Part 5.2). Provisional bodies: filled in next.
#include "EsDescriptor.h"

CDecoderSpecificInfo::CDecoderSpecificInfo() : CDescriptor(0) {}
CDecoderSpecificInfo::CDecoderSpecificInfo(const CDescriptor& generic) : CDescriptor(generic) {}
CDecoderSpecificInfo::~CDecoderSpecificInfo() {}
CDecoderConfigDescriptor::CDecoderConfigDescriptor() : CDescriptor(0) {}
CDecoderConfigDescriptor::CDecoderConfigDescriptor(const CDescriptor& generic) : CDescriptor(generic) {}
CDecoderConfigDescriptor::~CDecoderConfigDescriptor() {}
CSlConfigDescriptor::CSlConfigDescriptor() : CDescriptor(0) {}
CSlConfigDescriptor::CSlConfigDescriptor(const CDescriptor& generic) : CDescriptor(generic) {}
CSlConfigDescriptor::~CSlConfigDescriptor() {}
CEsDescriptor::CEsDescriptor() : CDescriptor(0) {}
CEsDescriptor::CEsDescriptor(const CDescriptor& generic) : CDescriptor(generic) {}
CEsDescriptor::~CEsDescriptor() {}
MP4Err CDecoderSpecificInfo::Read(CStorage*) { return MP4ErrInvalidState; }
MP4Err CDecoderSpecificInfo::Write(CStorage*) { return MP4ErrInvalidState; }
MP4Err CDecoderSpecificInfo::WriteToBuffer(uint8_t**, uint32_t*) { return MP4ErrInvalidState; }
MP4Err CDecoderSpecificInfo::Dump(int32_t) { return MP4ErrInvalidState; }
MP4Err CDecoderSpecificInfo::CalculateSize() { return MP4ErrInvalidState; }
MP4Err CDecoderSpecificInfo::SetData(const uint8_t*, uint32_t) { return MP4ErrInvalidState; }
MP4Err CDecoderSpecificInfo::GetData(uint32_t, uint32_t*, uint8_t*) { return MP4ErrInvalidState; }
MP4Err CDecoderSpecificInfo::GetDataSize(uint32_t*) { return MP4ErrInvalidState; }
MP4Err CDecoderConfigDescriptor::Read(CStorage*) { return MP4ErrInvalidState; }
MP4Err CDecoderConfigDescriptor::Write(CStorage*) { return MP4ErrInvalidState; }
MP4Err CDecoderConfigDescriptor::WriteToBuffer(uint8_t**, uint32_t*) { return MP4ErrInvalidState; }
MP4Err CDecoderConfigDescriptor::Dump(int32_t) { return MP4ErrInvalidState; }
MP4Err CDecoderConfigDescriptor::CalculateSize() { return MP4ErrInvalidState; }
MP4Err CDecoderConfigDescriptor::SetStreamTypes(uint8_t, uint8_t) { return MP4ErrInvalidState; }
MP4Err CDecoderConfigDescriptor::GetStreamTypes(uint8_t*, uint8_t*) { return MP4ErrInvalidState; }
MP4Err CDecoderConfigDescriptor::SetBitrates(uint32_t, uint32_t) { return MP4ErrInvalidState; }
MP4Err CDecoderConfigDescriptor::SetDecoderSpecificInfo(const uint8_t*, uint32_t) { return MP4ErrInvalidState; }
MP4Err CDecoderConfigDescriptor::GetDecoderSpecificInfo(uint32_t, uint32_t*, uint8_t*) { return MP4ErrInvalidState; }
MP4Err CDecoderConfigDescriptor::GetDecoderSpecificInfoSize(uint32_t*) { return MP4ErrInvalidState; }
MP4Err CSlConfigDescriptor::Read(CStorage*) { return MP4ErrInvalidState; }
MP4Err CSlConfigDescriptor::Write(CStorage*) { return MP4ErrInvalidState; }
MP4Err CSlConfigDescriptor::WriteToBuffer(uint8_t**, uint32_t*) { return MP4ErrInvalidState; }
MP4Err CSlConfigDescriptor::Dump(int32_t) { return MP4ErrInvalidState; }
MP4Err CSlConfigDescriptor::CalculateSize() { return MP4ErrInvalidState; }
MP4Err CSlConfigDescriptor::SetPredefined(uint8_t) { return MP4ErrInvalidState; }
MP4Err CEsDescriptor::Read(CStorage*) { return MP4ErrInvalidState; }
MP4Err CEsDescriptor::Write(CStorage*) { return MP4ErrInvalidState; }
MP4Err CEsDescriptor::WriteToBuffer(uint8_t**, uint32_t*) { return MP4ErrInvalidState; }
MP4Err CEsDescriptor::Dump(int32_t) { return MP4ErrInvalidState; }
MP4Err CEsDescriptor::CalculateSize() { return MP4ErrInvalidState; }
MP4Err CEsDescriptor::SetEsId(uint16_t) { return MP4ErrInvalidState; }
MP4Err CEsDescriptor::SetDecoderConfig(uint8_t, uint8_t, const uint8_t*, uint32_t) { return MP4ErrInvalidState; }
MP4Err CEsDescriptor::SetBitrates(uint32_t, uint32_t) { return MP4ErrInvalidState; }
MP4Err CEsDescriptor::SetSlConfigPredefined(uint8_t) { return MP4ErrInvalidState; }
MP4Err CEsDescriptor::SetUrl(const char*, uint32_t) { return MP4ErrInvalidState; }
MP4Err CEsDescriptor::GetUrl(const char**) { return MP4ErrInvalidState; }
MP4Err CEsDescriptor::GetStreamTypes(uint8_t*, uint8_t*) { return MP4ErrInvalidState; }
MP4Err CEsDescriptor::GetDecoderSpecificInfo(uint32_t, uint32_t*, uint8_t*) { return MP4ErrInvalidState; }
MP4Err CEsDescriptor::GetDecoderSpecificInfoSize(uint32_t*) { return MP4ErrInvalidState; }
MP4Err CEsDescriptor::AppendChild(CDescriptor*) { return MP4ErrInvalidState; }
