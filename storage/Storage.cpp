#include <errno.h>
#include <string.h>

#include <new>

#include "Platform.h"
#include "Storage.h"

MP4Err CFileStorage::Open(const char* pszFileName, uint32_t ui32Mode)
{
    if (m_bReadOpen || m_bWriteOpen) {
        return MP4ErrNotAvailable;
    }
    if (ui32Mode > 1) {
        return MP4ErrInvalidParameter;
    }
    if (pszFileName == nullptr) {
        return MP4ErrInvalidParameter;
    }
    m_iSystemError = 0;
    m_pStream = fopen(pszFileName, ui32Mode == 0 ? "rb" : "wb");
    if (m_pStream == nullptr) {
        return SystemFailure();
    }
    if (ui32Mode == 0) {
        m_bReadOpen = 1;
        // The storage's buffer takes the place of the stream's, so that block
        // reads go straight from the file to their destination. It keeps the
        // end-of-file indicator itself, as the standard stream has it; where
        // the runtime's stream behaves otherwise, and without the memory,
        // everything goes through the stream as it is.
        if (PlatformStreamEofIsStandard()) {
            m_pReadBuffer = new (std::nothrow) uint8_t[kReadBufferSize];
        }
        if (m_pReadBuffer != nullptr && setvbuf(m_pStream, nullptr, _IONBF, 0) != 0) {
            ReleaseReadBuffer();
        }
        m_ui64BufferStart = 0;
        m_ui32BufferFill = 0;
        m_ui64Position = 0;
        m_ui64StreamPosition = 0;
        m_bEof = 0;
    } else {
        m_bWriteOpen = 1;
        m_ui64WritePosition = 0;
        m_bWritePositionKnown = 1;
        // Media data arrives a chunk at a time, and chunks copied from an
        // interleaved file are small: a larger stream buffer hands them to
        // the system in fewer, larger writes. The stream's own buffer serves
        // when this one cannot be had.
        m_pWriteBuffer = new (std::nothrow) char[kWriteBufferSize];
        if (m_pWriteBuffer != nullptr &&
            setvbuf(m_pStream, m_pWriteBuffer, _IOFBF, kWriteBufferSize) != 0) {
            delete[] m_pWriteBuffer;
            m_pWriteBuffer = nullptr;
        }
    }
    uint64_t ui64Size = 0;
    return GetSize(&ui64Size);
}

MP4Err CFileStorage::OpenStream(FILE* pStream)
{
    if (m_bReadOpen || m_bWriteOpen) {
        return MP4ErrNotAvailable;
    }
    if (pStream == nullptr) {
        return MP4ErrInvalidParameter;
    }
    m_iSystemError = 0;
    m_pStream = pStream;
    m_bBorrowed = 1;
    m_bWriteOpen = 1;
    // The stream keeps the runtime's buffer: one of this storage's would be
    // gone while the caller still holds the stream.
    uint64_t ui64Position = 0;
    if (PlatformTell64(m_pStream, &ui64Position) != 0) {
        m_bWriteOpen = 0;
        m_bBorrowed = 0;
        m_pStream = nullptr;
        return SystemFailure();
    }
    m_ui64WritePosition = ui64Position;
    m_bWritePositionKnown = 1;
    return MP4ErrNone;
}

MP4Err CFileStorage::OpenStandardOutput()
{
    if (m_bReadOpen || m_bWriteOpen) {
        return MP4ErrNotAvailable;
    }
    m_iSystemError = 0;
    // Sample bytes go out unchanged (no CR before LF where the runtime would
    // add one). The stream keeps its own buffer: it outlives this storage.
    if (PlatformBinaryStandardStreams() != 0) {
        return SystemFailure();
    }
    m_pStream = stdout;
    m_bStandardOutput = 1;
    m_bWriteOpen = 1;
    m_ui64WritePosition = 0;
    m_bWritePositionKnown = 1;
    return MP4ErrNone;
}

MP4Err CFileStorage::Close()
{
    if (!m_bReadOpen && !m_bWriteOpen) {
        return MP4ErrNotAvailable;
    }
    // Flushed first: some runtimes' fclose answers success when the bytes it
    // still held could not be written. A write that failed before lost its
    // bytes too, even when the rest got out.
    MP4Err err = MP4ErrNone;
    if (m_bWriteOpen && (fflush(m_pStream) != 0 || ferror(m_pStream))) {
        err = SystemFailure();
    }
    if (!m_bBorrowed && !m_bStandardOutput && fclose(m_pStream) != 0 && err == MP4ErrNone) {
        err = SystemFailure();
    }
    m_bStandardOutput = 0;
    m_pStream = nullptr;
    m_bReadOpen = 0;
    m_bWriteOpen = 0;
    m_bBorrowed = 0;
    ReleaseReadBuffer();
    delete[] m_pWriteBuffer;
    m_pWriteBuffer = nullptr;
    return err;
}

MP4Err CFileStorage::SystemFailure()
{
    // A failed call of the stream sets errno (one that did not keeps the
    // last error noted).
    if (errno != 0) {
        m_iSystemError = errno;
    }
    return MP4ErrFileIo;
}

MP4Err CFileStorage::ShortRead()
{
    if (ferror(m_pStream)) {
        return SystemFailure();
    }
    return MP4ErrFileIo;
}

// The owner closes the storage before it destroys it; the buffer is freed
// either way.
CFileStorage::~CFileStorage()
{
    ReleaseReadBuffer();
    // A stream left open would use its buffer once this is gone.
    if (m_pWriteBuffer != nullptr && m_pStream != nullptr && !m_bStandardOutput) {
        (void)fclose(m_pStream);
        m_pStream = nullptr;
    }
    delete[] m_pWriteBuffer;
}

void CFileStorage::ReleaseReadBuffer()
{
    delete[] m_pReadBuffer;
    m_pReadBuffer = nullptr;
}

// Makes the block from ui64Start on the bytes held; the stream is positioned
// first unless it already stands there.
MP4Err CFileStorage::FillReadBuffer(uint64_t ui64Start)
{
    // A stream that met the end (a block read ahead to it) is positioned
    // again, which clears its indicator: the file may have grown since.
    if (ui64Start != m_ui64StreamPosition || feof(m_pStream)) {
        if (PlatformSeek64(m_pStream, ui64Start) != 0) {
            return SystemFailure();
        }
        m_ui64StreamPosition = ui64Start;
    }
    m_ui64BufferStart = ui64Start;
    m_ui32BufferFill = uint32_t(fread(m_pReadBuffer, 1, kReadBufferSize, m_pStream));
    m_ui64StreamPosition += m_ui32BufferFill;
    return MP4ErrNone;
}

// Reads the bytes at the position into pOut, from the bytes held as far as
// they go and then from the file; the position moves on by the bytes
// delivered, so after a short read it stands where the stream's would. bFields:
// the bytes are fields of a box, with more to follow.
MP4Err CFileStorage::ReadBuffered(uint8_t* pOut, uint64_t ui64Count, bool bFields)
{
    while (ui64Count > 0) {
        uint64_t ui64Into = m_ui64Position - m_ui64BufferStart;
        if (m_ui64Position >= m_ui64BufferStart && ui64Into < m_ui32BufferFill) {
            uint32_t ui32Held = m_ui32BufferFill - uint32_t(ui64Into);
            uint32_t ui32Piece = ui64Count < ui32Held ? uint32_t(ui64Count) : ui32Held;
            memcpy(pOut, m_pReadBuffer + ui64Into, ui32Piece);
            m_ui64Position += ui32Piece;
            pOut += ui32Piece;
            ui64Count -= ui32Piece;
            continue;
        }
        if (ui64Count >= kReadBufferSize) {
            return ReadDirect(pOut, ui64Count);
        }
        // A little way after where the stream stands (the next sample of a
        // track, behind a sample of another one) a block read from there
        // covers it without moving the stream. Fields are read on through
        // their box, so they get a block too. Anything else (a sample found
        // by a seek) takes only the bytes asked for.
        uint64_t ui64Ahead = m_ui64Position - m_ui64StreamPosition;
        if (m_ui64Position >= m_ui64StreamPosition && ui64Ahead < kReadBufferSize / 2) {
            MP4_RETURN_IF_FAILED(FillReadBuffer(m_ui64StreamPosition));
        } else if (bFields) {
            MP4_RETURN_IF_FAILED(FillReadBuffer(m_ui64Position));
        } else {
            return ReadDirect(pOut, ui64Count);
        }
        if (m_ui64Position - m_ui64BufferStart >= m_ui32BufferFill) {
            // The file ends before the position.
            m_bEof = feof(m_pStream) ? 1 : 0;
            return ShortRead();
        }
    }
    return MP4ErrNone;
}

// Reads straight from the file into pOut at the position; the bytes held
// stay as they are.
MP4Err CFileStorage::ReadDirect(uint8_t* pOut, uint64_t ui64Count)
{
    if (m_ui64Position != m_ui64StreamPosition || feof(m_pStream)) {
        if (PlatformSeek64(m_pStream, m_ui64Position) != 0) {
            return SystemFailure();
        }
        m_ui64StreamPosition = m_ui64Position;
    }
    while (ui64Count > 0) {
        size_t nPiece = size_t(ui64Count > 0xFFFFFFFFu ? 0xFFFFFFFFu : ui64Count);
        size_t nRead = fread(pOut, 1, nPiece, m_pStream);
        m_ui64Position += nRead;
        m_ui64StreamPosition += nRead;
        if (nRead != nPiece) {
            m_bEof = feof(m_pStream) ? 1 : 0;
            return ShortRead();
        }
        pOut += nPiece;
        ui64Count -= nPiece;
    }
    return MP4ErrNone;
}

MP4Err CFileStorage::Seek(uint64_t ui64Position)
{
    if (!IsOpenForUse()) {
        return MP4ErrNotAvailable;
    }
    if (m_pReadBuffer == nullptr) {
        if (PlatformSeek64(m_pStream, ui64Position) != 0) {
            m_bWritePositionKnown = 0;
            return SystemFailure();
        }
        m_ui64WritePosition = ui64Position;
        m_bWritePositionKnown = 1;
        return MP4ErrNone;
    }
    // Only positions the stream could not take fail here; the stream is
    // moved when a read needs it. The bytes held stay valid wherever the
    // position goes.
    if (ui64Position > uint64_t(INT64_MAX)) {
        return MP4ErrFileIo;
    }
    m_ui64Position = ui64Position;
    m_bEof = 0;
    return MP4ErrNone;
}

MP4Err CFileStorage::IsEof(uint32_t* pbEof)
{
    if (!IsOpenForUse()) {
        return MP4ErrNotAvailable;
    }
    if (m_pReadBuffer != nullptr) {
        *pbEof = m_bEof;
        return MP4ErrNone;
    }
    *pbEof = feof(m_pStream) ? 1 : 0;
    return MP4ErrNone;
}

MP4Err CFileStorage::GetSize(uint64_t* pui64Size)
{
    if (!IsOpenForUse()) {
        return MP4ErrNotAvailable;
    }
    return PlatformFileLength64(m_pStream, pui64Size) == 0 ? MP4ErrNone : SystemFailure();
}

MP4Err CFileStorage::Tell(uint64_t* pui64Position)
{
    if (!IsOpenForUse()) {
        return MP4ErrNotAvailable;
    }
    if (m_pReadBuffer != nullptr) {
        *pui64Position = m_ui64Position;
        return MP4ErrNone;
    }
    // Writing asks for the position at every piece of media data; the
    // storage keeps count instead of asking the stream (and the system).
    if (m_bWriteOpen && m_bWritePositionKnown) {
        *pui64Position = m_ui64WritePosition;
        return MP4ErrNone;
    }
    return PlatformTell64(m_pStream, pui64Position) == 0 ? MP4ErrNone : SystemFailure();
}

namespace {

// The common widths spelled out, so that the compiler makes each one load
// and byte swap: box parsing reads millions of fields.
uint64_t LoadBigEndian(const uint8_t* pByte, uint32_t ui32Width)
{
    auto load32 = [](const uint8_t* p) {
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
               uint32_t(p[3]);
    };
    switch (ui32Width) {
        case 4:
            return load32(pByte);
        case 8:
            return (uint64_t(load32(pByte)) << 32) | load32(pByte + 4);
        default: {
            uint64_t ui64Value = 0;
            for (uint32_t i = 0; i < ui32Width; ++i) {
                ui64Value = (ui64Value << 8) | pByte[i];
            }
            return ui64Value;
        }
    }
}

}  // namespace

// Integers are built most significant byte first; on a short read the value
// holds the bytes read so far.
MP4Err CFileStorage::ReadBigEndian(uint32_t ui32Width, uint64_t* pui64Value)
{
    *pui64Value = 0;
    if (!IsOpenForUse()) {
        return MP4ErrNotAvailable;
    }
    if (m_pReadBuffer != nullptr) {
        uint64_t ui64Into = m_ui64Position - m_ui64BufferStart;
        if (m_ui64Position >= m_ui64BufferStart && ui64Into + ui32Width <= m_ui32BufferFill) {
            *pui64Value = LoadBigEndian(m_pReadBuffer + ui64Into, ui32Width);
            m_ui64Position += ui32Width;
            return MP4ErrNone;
        }
        // Near the end of the bytes held, or of the file: byte by byte, so
        // that a short read leaves the bytes there were in the value.
        for (uint32_t i = 0; i < ui32Width; ++i) {
            uint8_t ui8Byte = 0;
            MP4_RETURN_IF_FAILED(ReadBuffered(&ui8Byte, 1, true));
            *pui64Value = (*pui64Value << 8) | ui8Byte;
        }
        return MP4ErrNone;
    }
    // Reading a stream open for writing fails, but it is not counted.
    m_bWritePositionKnown = 0;
    for (uint32_t i = 0; i < ui32Width; ++i) {
        int iByte = getc(m_pStream);
        if (iByte == EOF) {
            return ShortRead();
        }
        *pui64Value = (*pui64Value << 8) | uint64_t(iByte);
    }
    return MP4ErrNone;
}

MP4Err CFileStorage::WriteBigEndian(uint32_t ui32Width, uint64_t ui64Value)
{
    if (!IsOpenForUse()) {
        return MP4ErrNotAvailable;
    }
    // One call of the stream for the whole integer, most significant byte
    // first.
    uint8_t aBytes[8];
    for (uint32_t i = 0; i < ui32Width; ++i) {
        aBytes[i] = uint8_t(ui64Value >> (8 * (ui32Width - 1 - i)));
    }
    if (fwrite(aBytes, 1, ui32Width, m_pStream) != ui32Width) {
        m_bWritePositionKnown = 0;
        return SystemFailure();
    }
    m_ui64WritePosition += ui32Width;
    return MP4ErrNone;
}

#define MP4_STORAGE_READ_AS(Class, Name, Type, Width)  \
    MP4Err Class::Name(Type* pValue)                   \
    {                                                  \
        uint64_t ui64Value = 0;                        \
        MP4Err err = ReadBigEndian(Width, &ui64Value); \
        *pValue = Type(ui64Value);                     \
        return err;                                    \
    }

#define MP4_STORAGE_WRITE_AS(Class, Name, Type, Width) \
    MP4Err Class::Name(Type value)                     \
    {                                                  \
        return WriteBigEndian(Width, uint64_t(value)); \
    }

#define MP4_STORAGE_INTEGERS(Class)                       \
    MP4_STORAGE_READ_AS(Class, ReadUInt64, uint64_t, 8)   \
    MP4_STORAGE_READ_AS(Class, ReadUInt32, uint32_t, 4)   \
    MP4_STORAGE_READ_AS(Class, ReadUInt24, uint32_t, 3)   \
    MP4_STORAGE_READ_AS(Class, ReadUInt16, uint16_t, 2)   \
    MP4_STORAGE_READ_AS(Class, ReadUInt8, uint8_t, 1)     \
    MP4_STORAGE_READ_AS(Class, ReadInt64, int64_t, 8)     \
    MP4_STORAGE_READ_AS(Class, ReadInt32, int32_t, 4)     \
    MP4_STORAGE_READ_AS(Class, ReadInt24, int32_t, 3)     \
    MP4_STORAGE_READ_AS(Class, ReadInt16, int16_t, 2)     \
    MP4_STORAGE_READ_AS(Class, ReadInt8, int8_t, 1)       \
    MP4_STORAGE_WRITE_AS(Class, WriteUInt64, uint64_t, 8) \
    MP4_STORAGE_WRITE_AS(Class, WriteUInt32, uint32_t, 4) \
    MP4_STORAGE_WRITE_AS(Class, WriteUInt24, uint32_t, 3) \
    MP4_STORAGE_WRITE_AS(Class, WriteUInt16, uint16_t, 2) \
    MP4_STORAGE_WRITE_AS(Class, WriteUInt8, uint8_t, 1)   \
    MP4_STORAGE_WRITE_AS(Class, WriteInt64, int64_t, 8)   \
    MP4_STORAGE_WRITE_AS(Class, WriteInt32, int32_t, 4)   \
    MP4_STORAGE_WRITE_AS(Class, WriteInt24, int32_t, 3)   \
    MP4_STORAGE_WRITE_AS(Class, WriteInt16, int16_t, 2)   \
    MP4_STORAGE_WRITE_AS(Class, WriteInt8, int8_t, 1)

MP4_STORAGE_INTEGERS(CFileStorage)

MP4Err CFileStorage::ReadBytes(void* pBuffer, uint64_t ui64Count)
{
    if (!IsOpenForUse()) {
        return MP4ErrNotAvailable;
    }
    if (m_pReadBuffer != nullptr) {
        return ReadBuffered(static_cast<uint8_t*>(pBuffer), ui64Count, false);
    }
    m_bWritePositionKnown = 0;
    uint8_t* pOut = static_cast<uint8_t*>(pBuffer);
    while (ui64Count > 0) {
        size_t nPiece = size_t(ui64Count > 0xFFFFFFFFu ? 0xFFFFFFFFu : ui64Count);
        if (fread(pOut, 1, nPiece, m_pStream) != nPiece) {
            return ShortRead();
        }
        pOut += nPiece;
        ui64Count -= nPiece;
    }
    return MP4ErrNone;
}

MP4Err CFileStorage::ReadBytes32(void* pBuffer, uint32_t ui32Count)
{
    if (!IsOpenForUse()) {
        return MP4ErrNotAvailable;
    }
    if (m_pReadBuffer != nullptr) {
        if (m_bEof) {
            return MP4ErrEndOfFile;
        }
        return ReadBuffered(static_cast<uint8_t*>(pBuffer), ui32Count, false);
    }
    m_bWritePositionKnown = 0;
    if (feof(m_pStream)) {
        return MP4ErrEndOfFile;
    }
    if (fread(pBuffer, 1, ui32Count, m_pStream) != ui32Count) {
        return ShortRead();
    }
    return MP4ErrNone;
}

MP4Err CFileStorage::Reserved16(uint32_t)
{
    return MP4ErrNone;
}

MP4Err CFileStorage::Skip(uint64_t ui64Count)
{
    if (!IsOpenForUse()) {
        return MP4ErrNotAvailable;
    }
    uint64_t ui64Position = 0;
    MP4_RETURN_IF_FAILED(CFileStorage::Tell(&ui64Position));
    if (ui64Count > UINT64_MAX - ui64Position) {
        return MP4ErrFileIo;
    }
    return CFileStorage::Seek(ui64Position + ui64Count);
}

MP4Err CFileStorage::WriteBytes(const void* pBuffer, uint32_t ui32Length)
{
    if (!IsOpenForUse()) {
        return MP4ErrNotAvailable;
    }
    if (fwrite(pBuffer, ui32Length, 1, m_pStream) != 1) {
        m_bWritePositionKnown = 0;
        return SystemFailure();
    }
    m_ui64WritePosition += ui32Length;
    return MP4ErrNone;
}

MP4Err CFileStorage::WriteBytes32(const void* pBuffer, uint32_t ui32Length)
{
    return CFileStorage::WriteBytes(pBuffer, ui32Length);
}

// Shared by both storages: each character through the storage's own WriteInt8.
MP4Err CFileStorage::WriteString(const char* pszText)
{
    if (pszText != nullptr) {
        for (const char* p = pszText; *p != '\0'; ++p) {
            MP4_RETURN_IF_FAILED(WriteInt8(int8_t(*p)));
        }
    }
    return WriteInt8(0);
}

MP4Err CFileStorage::Reserved31(uint32_t)
{
    return MP4ErrNone;
}
MP4Err CFileStorage::Reserved32(uint32_t)
{
    return MP4ErrNone;
}
MP4Err CFileStorage::Reserved33(uint32_t)
{
    return MP4ErrNone;
}

// The memory storage: every access is checked against the end of the buffer
// before anything is copied.

MP4Err CMemoryStorage::Open(void* pBuffer, uint32_t ui32Size, uint32_t ui32Mode)
{
    if (m_bReadOpen || m_bWriteOpen) {
        return MP4ErrNotAvailable;
    }
    if (ui32Size == 0 || pBuffer == nullptr || ui32Mode > 1) {
        return MP4ErrInvalidParameter;
    }
    m_pBuffer = static_cast<uint8_t*>(pBuffer);
    m_ui32BufferSize = ui32Size;
    if (ui32Mode == 0) {
        m_bReadOpen = 1;
    } else {
        m_bWriteOpen = 1;
    }
    return MP4ErrNone;
}

MP4Err CMemoryStorage::Close()
{
    if (!m_bReadOpen && !m_bWriteOpen) {
        return MP4ErrNotAvailable;
    }
    m_pBuffer = nullptr;
    m_bReadOpen = 0;
    m_bWriteOpen = 0;
    m_ui32BufferSize = 0;
    m_ui32Position = 0;
    return MP4ErrNone;
}

MP4Err CMemoryStorage::Seek(uint64_t ui64Position)
{
    if (!m_bReadOpen && !m_bWriteOpen) {
        return MP4ErrNotAvailable;
    }
    if (ui64Position > m_ui32BufferSize) {
        return MP4ErrOutOfBounds;
    }
    m_ui32Position = uint32_t(ui64Position);
    return MP4ErrNone;
}

MP4Err CMemoryStorage::IsEof(uint32_t* pbEof)
{
    *pbEof = m_ui32Position >= m_ui32BufferSize ? 1 : 0;
    return MP4ErrNone;
}

MP4Err CMemoryStorage::GetSize(uint64_t* pui64Size)
{
    *pui64Size = m_ui32BufferSize;
    return MP4ErrNone;
}

MP4Err CMemoryStorage::Tell(uint64_t* pui64Position)
{
    *pui64Position = m_ui32Position;
    return MP4ErrNone;
}

MP4Err CMemoryStorage::ReadBigEndian(uint32_t ui32Width, uint64_t* pui64Value)
{
    *pui64Value = 0;
    if (!Fits(ui32Width)) {
        return MP4ErrOutOfBounds;
    }
    for (uint32_t i = 0; i < ui32Width; ++i) {
        *pui64Value = (*pui64Value << 8) | m_pBuffer[m_ui32Position + i];
    }
    m_ui32Position += ui32Width;
    return MP4ErrNone;
}

MP4Err CMemoryStorage::WriteBigEndian(uint32_t ui32Width, uint64_t ui64Value)
{
    if (!Fits(ui32Width)) {
        return MP4ErrOutOfBounds;
    }
    for (uint32_t i = 0; i < ui32Width; ++i) {
        m_pBuffer[m_ui32Position + i] = uint8_t(ui64Value >> (8 * (ui32Width - 1 - i)));
    }
    m_ui32Position += ui32Width;
    return MP4ErrNone;
}

MP4_STORAGE_INTEGERS(CMemoryStorage)

MP4Err CMemoryStorage::ReadBytes(void* pBuffer, uint64_t ui64Count)
{
    if (!Fits(ui64Count)) {
        return MP4ErrOutOfBounds;
    }
    if (ui64Count > 0) {
        memcpy(pBuffer, m_pBuffer + m_ui32Position, size_t(ui64Count));
        m_ui32Position += uint32_t(ui64Count);
    }
    return MP4ErrNone;
}

MP4Err CMemoryStorage::ReadBytes32(void* pBuffer, uint32_t ui32Count)
{
    return CMemoryStorage::ReadBytes(pBuffer, ui32Count);
}

MP4Err CMemoryStorage::Skip(uint64_t ui64Count)
{
    if (!Fits(ui64Count)) {
        return MP4ErrOutOfBounds;
    }
    m_ui32Position += uint32_t(ui64Count);
    return MP4ErrNone;
}

MP4Err CMemoryStorage::WriteBytes(const void* pBuffer, uint32_t ui32Length)
{
    if (!Fits(ui32Length)) {
        return MP4ErrOutOfBounds;
    }
    if (ui32Length > 0) {
        memcpy(m_pBuffer + m_ui32Position, pBuffer, ui32Length);
        m_ui32Position += ui32Length;
    }
    return MP4ErrNone;
}

MP4Err CMemoryStorage::WriteBytes32(const void* pBuffer, uint32_t ui32Length)
{
    return CMemoryStorage::WriteBytes(pBuffer, ui32Length);
}
