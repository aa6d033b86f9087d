// Helpers shared by the tests: byte builders for hand-made boxes, memory
// reading of box trees, fixture paths, temporary files and captured output.
#ifndef MP4KIT_TESTSUPPORT_H
#define MP4KIT_TESTSUPPORT_H

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "boxes/Box.h"

using Bytes = std::vector<uint8_t>;

Bytes Be16(uint16_t v);
Bytes Be24(uint32_t v);
Bytes Be32(uint32_t v);
Bytes Be64(uint64_t v);
Bytes Text(const std::string& s);  // characters without terminator
Bytes Cat(std::initializer_list<Bytes> parts);
// A box: 32-bit size (header + payload), type, payload.
Bytes MakeBox(const char* pszType, const Bytes& payload);
// A full box: as MakeBox with version and flags in front of the payload.
Bytes MakeFullBox(const char* pszType, uint8_t ui8Version, uint32_t ui32Flags,
                  const Bytes& payload);

// Reads every box of the bytes through the factory into the list.
MP4Err ReadBoxes(const Bytes& bytes, BoxList* pList);

// Writes a box (after CalculateSize) into memory and returns the bytes.
MP4Err WriteBox(CBox* pBox, Bytes* pOut);

std::string FixturePath(const std::string& strName);
std::string TempPath(const std::string& strName);
void WriteFileBytes(const std::string& strPath, const Bytes& bytes);
Bytes ReadFileBytes(const std::string& strPath);

// Runs a shell command; returns its exit status and what it printed.
int RunCommand(const std::string& strCommand, std::string* pStdout, std::string* pStderr);

#endif
