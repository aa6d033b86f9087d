// CStorage is the big-endian byte stream under every box, descriptor and hint
// packet; CFileStorage is it over a disk file, CMemoryStorage over a caller's
// fixed buffer (never allocated, grown or freed by the storage).
#ifndef MP4KIT_STORAGE_H
#define MP4KIT_STORAGE_H

#include <stdio.h>

#include "../interface/Mp4Types.h"

// Returns the first failure of a chain of operations.
#define MP4_RETURN_IF_FAILED(expr)         \
    do {                                   \
        MP4Err mp4ErrResult_ = (expr);     \
        if (mp4ErrResult_ != MP4ErrNone) { \
            return mp4ErrResult_;          \
        }                                  \
    } while (0)

class CStorage {
public:
    virtual MP4Err Seek(uint64_t ui64Position) = 0;
    virtual MP4Err IsEof(uint32_t* pbEof) = 0;
    virtual MP4Err GetSize(uint64_t* pui64Size) = 0;
    virtual MP4Err Tell(uint64_t* pui64Position) = 0;
    virtual MP4Err ReadUInt64(uint64_t* pValue) = 0;
    virtual MP4Err ReadUInt32(uint32_t* pValue) = 0;
    virtual MP4Err ReadUInt24(uint32_t* pValue) = 0;
    virtual MP4Err ReadUInt16(uint16_t* pValue) = 0;
    virtual MP4Err ReadUInt8(uint8_t* pValue) = 0;
    virtual MP4Err ReadInt64(int64_t* pValue) = 0;
    virtual MP4Err ReadInt32(int32_t* pValue) = 0;
    virtual MP4Err ReadInt24(int32_t* pValue) = 0;
    virtual MP4Err ReadInt16(int16_t* pValue) = 0;
    virtual MP4Err ReadInt8(int8_t* pValue) = 0;
    virtual MP4Err ReadBytes(void* pBuffer, uint64_t ui64Count) = 0;
    virtual MP4Err ReadBytes32(void* pBuffer, uint32_t ui32Count) = 0;
    virtual MP4Err Reserved16(uint32_t ui32Unused) = 0;
    virtual MP4Err Skip(uint64_t ui64Count) = 0;
    virtual MP4Err WriteUInt64(uint64_t ui64Value) = 0;
    virtual MP4Err WriteUInt32(uint32_t ui32Value) = 0;
    virtual MP4Err WriteUInt24(uint32_t ui32Value) = 0;
    virtual MP4Err WriteUInt16(uint16_t ui16Value) = 0;
    virtual MP4Err WriteUInt8(uint8_t ui8Value) = 0;
    virtual MP4Err WriteInt64(int64_t i64Value) = 0;
    virtual MP4Err WriteInt32(int32_t i32Value) = 0;
    virtual MP4Err WriteInt24(int32_t i32Value) = 0;
    virtual MP4Err WriteInt16(int16_t i16Value) = 0;
    virtual MP4Err WriteInt8(int8_t i8Value) = 0;
    virtual MP4Err WriteBytes(const void* pBuffer, uint32_t ui32Length) = 0;
    virtual MP4Err WriteBytes32(const void* pBuffer, uint32_t ui32Length) = 0;
    virtual MP4Err WriteString(const char* pszText) = 0;
    virtual MP4Err Reserved31(uint32_t ui32Unused) = 0;
    virtual MP4Err Reserved32(uint32_t ui32Unused) = 0;
    virtual MP4Err Reserved33(uint32_t ui32Unused) = 0;

    // Behind the 34 slots, so that their order stays as it is; virtual so that
    // an owner may delete any storage through a base pointer.
    virtual ~CStorage() = default;
};

// Reading goes through a block buffer of the storage's own: box parsing reads
// integers a few bytes at a time and samples are read at offsets the tables
// give, and both would otherwise cost a call of the stream (and a seek of the
// operating system's file position) each. What a caller sees (values,
// positions, the end-of-file indicator, results) is as with the stream alone.
class CFileStorage : public CStorage {
public:
    CFileStorage() = default;
    ~CFileStorage() override;
    CFileStorage(const CFileStorage&) = delete;
    CFileStorage& operator=(const CFileStorage&) = delete;

    MP4Err Open(const char* pszFileName, uint32_t ui32Mode);
    // Write mode over a stream the caller opened for reading and writing (a
    // file made by PlatformCreateFile): the storage writes it, reads back
    // what it wrote, flushes it at Close and leaves it open, the caller's
    // to close.
    MP4Err OpenStream(FILE* pStream);
    // Whether what was written can be read through this storage (a stream
    // given to OpenStream).
    bool ReadsWhileWriting() const { return m_bWriteOpen && m_bBorrowed; }
    // Opens the process's standard output for writing (binary, as it is);
    // Close flushes it and leaves it open. Nothing can be sought there.
    MP4Err OpenStandardOutput();
    // The stream is gone afterwards whatever the result (one the caller gave,
    // or standard output, is only flushed): a failure of its close is the
    // data's loss, and the stream cannot be closed again.
    MP4Err Close();
    // The system's error number (errno) of the last call of the stream that
    // failed, 0 when none did; for the messages of the tool.
    int GetSystemError() const { return m_iSystemError; }

    MP4Err Seek(uint64_t ui64Position) override;
    MP4Err IsEof(uint32_t* pbEof) override;
    MP4Err GetSize(uint64_t* pui64Size) override;
    MP4Err Tell(uint64_t* pui64Position) override;
    MP4Err ReadUInt64(uint64_t* pValue) override;
    MP4Err ReadUInt32(uint32_t* pValue) override;
    MP4Err ReadUInt24(uint32_t* pValue) override;
    MP4Err ReadUInt16(uint16_t* pValue) override;
    MP4Err ReadUInt8(uint8_t* pValue) override;
    MP4Err ReadInt64(int64_t* pValue) override;
    MP4Err ReadInt32(int32_t* pValue) override;
    MP4Err ReadInt24(int32_t* pValue) override;
    MP4Err ReadInt16(int16_t* pValue) override;
    MP4Err ReadInt8(int8_t* pValue) override;
    MP4Err ReadBytes(void* pBuffer, uint64_t ui64Count) override;
    MP4Err ReadBytes32(void* pBuffer, uint32_t ui32Count) override;
    MP4Err Reserved16(uint32_t ui32Unused) override;
    MP4Err Skip(uint64_t ui64Count) override;
    MP4Err WriteUInt64(uint64_t ui64Value) override;
    MP4Err WriteUInt32(uint32_t ui32Value) override;
    MP4Err WriteUInt24(uint32_t ui32Value) override;
    MP4Err WriteUInt16(uint16_t ui16Value) override;
    MP4Err WriteUInt8(uint8_t ui8Value) override;
    MP4Err WriteInt64(int64_t i64Value) override;
    MP4Err WriteInt32(int32_t i32Value) override;
    MP4Err WriteInt24(int32_t i32Value) override;
    MP4Err WriteInt16(int16_t i16Value) override;
    MP4Err WriteInt8(int8_t i8Value) override;
    MP4Err WriteBytes(const void* pBuffer, uint32_t ui32Length) override;
    MP4Err WriteBytes32(const void* pBuffer, uint32_t ui32Length) override;
    MP4Err WriteString(const char* pszText) override;
    MP4Err Reserved31(uint32_t ui32Unused) override;
    MP4Err Reserved32(uint32_t ui32Unused) override;
    MP4Err Reserved33(uint32_t ui32Unused) override;

private:
    static const uint32_t kReadBufferSize = 64 * 1024;
    static const uint32_t kWriteBufferSize = 256 * 1024;

    bool IsOpenForUse() const { return m_pStream != nullptr && (m_bReadOpen || m_bWriteOpen); }
    MP4Err ReadBigEndian(uint32_t ui32Width, uint64_t* pui64Value);
    // Notes the system's error of a failed call of the stream; MP4ErrFileIo.
    MP4Err SystemFailure();
    // A read that came back short: a system error when the stream says so,
    // otherwise the end of the file.
    MP4Err ShortRead();
    MP4Err WriteBigEndian(uint32_t ui32Width, uint64_t ui64Value);

    // The buffered reading; used while m_pReadBuffer is there (read mode).
    MP4Err FillReadBuffer(uint64_t ui64Start);
    MP4Err ReadBuffered(uint8_t* pOut, uint64_t ui64Count, bool bFields);
    MP4Err ReadDirect(uint8_t* pOut, uint64_t ui64Count);
    void ReleaseReadBuffer();

    FILE* m_pStream = nullptr;
    // Write mode: the stream's buffer, which must outlive the stream (a
    // runtime that is only given the size keeps its own, smaller one).
    char* m_pWriteBuffer = nullptr;
    uint32_t m_bReadOpen = 0;
    uint32_t m_bWriteOpen = 0;
    // The stream is the caller's (OpenStream).
    uint32_t m_bBorrowed = 0;

    // Read mode: the bytes held are m_ui32BufferFill bytes of the file from
    // m_ui64BufferStart on; m_ui64Position is the storage's position, which
    // may lie anywhere, and m_ui64StreamPosition where the stream stands.
    uint8_t* m_pReadBuffer = nullptr;
    uint64_t m_ui64BufferStart = 0;
    uint32_t m_ui32BufferFill = 0;
    uint64_t m_ui64Position = 0;
    uint64_t m_ui64StreamPosition = 0;
    // Write mode: the position, counted by the storage while every move of
    // the stream is its own.
    uint64_t m_ui64WritePosition = 0;
    uint32_t m_bWritePositionKnown = 0;
    // The end-of-file indicator as the caller sees it: set by a read that ran
    // into the end, cleared by a seek (the stream's own indicator is also set
    // when a block read ahead meets the end).
    uint32_t m_bEof = 0;
    int m_iSystemError = 0;
    // The stream is standard output, which is not the storage's to close.
    uint32_t m_bStandardOutput = 0;
};

class CMemoryStorage : public CFileStorage {
public:
    CMemoryStorage() = default;
    ~CMemoryStorage() override = default;

    MP4Err Open(void* pBuffer, uint32_t ui32Size, uint32_t ui32Mode);
    MP4Err Close();

    MP4Err Seek(uint64_t ui64Position) override;
    MP4Err IsEof(uint32_t* pbEof) override;
    MP4Err GetSize(uint64_t* pui64Size) override;
    MP4Err Tell(uint64_t* pui64Position) override;
    MP4Err ReadUInt64(uint64_t* pValue) override;
    MP4Err ReadUInt32(uint32_t* pValue) override;
    MP4Err ReadUInt24(uint32_t* pValue) override;
    MP4Err ReadUInt16(uint16_t* pValue) override;
    MP4Err ReadUInt8(uint8_t* pValue) override;
    MP4Err ReadInt64(int64_t* pValue) override;
    MP4Err ReadInt32(int32_t* pValue) override;
    MP4Err ReadInt24(int32_t* pValue) override;
    MP4Err ReadInt16(int16_t* pValue) override;
    MP4Err ReadInt8(int8_t* pValue) override;
    MP4Err ReadBytes(void* pBuffer, uint64_t ui64Count) override;
    MP4Err ReadBytes32(void* pBuffer, uint32_t ui32Count) override;
    MP4Err Skip(uint64_t ui64Count) override;
    MP4Err WriteUInt64(uint64_t ui64Value) override;
    MP4Err WriteUInt32(uint32_t ui32Value) override;
    MP4Err WriteUInt24(uint32_t ui32Value) override;
    MP4Err WriteUInt16(uint16_t ui16Value) override;
    MP4Err WriteUInt8(uint8_t ui8Value) override;
    MP4Err WriteInt64(int64_t i64Value) override;
    MP4Err WriteInt32(int32_t i32Value) override;
    MP4Err WriteInt24(int32_t i32Value) override;
    MP4Err WriteInt16(int16_t i16Value) override;
    MP4Err WriteInt8(int8_t i8Value) override;
    MP4Err WriteBytes(const void* pBuffer, uint32_t ui32Length) override;
    MP4Err WriteBytes32(const void* pBuffer, uint32_t ui32Length) override;

private:
    MP4Err ReadBigEndian(uint32_t ui32Width, uint64_t* pui64Value);
    MP4Err WriteBigEndian(uint32_t ui32Width, uint64_t ui64Value);
    bool Fits(uint64_t ui64Count) const { return ui64Count <= m_ui32BufferSize - m_ui32Position; }

    uint8_t* m_pBuffer = nullptr;
    uint32_t m_bReadOpen = 0;
    uint32_t m_bWriteOpen = 0;
    uint32_t m_ui32BufferSize = 0;
    uint32_t m_ui32Position = 0;
};

#endif
