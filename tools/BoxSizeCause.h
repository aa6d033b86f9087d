// Why a file was refused with MP4ErrBadBoxSize, in words: the first box
// whose size does not fit where it stands ("box 'stsz' at 1234 claims
// 8589934592 bytes (8.6 GB), its parent 'stbl' has 640 bytes left") or whose
// table claims more entries than it holds. The file's box headers are
// walked afresh, only when the error has already happened.
#ifndef MP4TOOL_BOXSIZECAUSE_H
#define MP4TOOL_BOXSIZECAUSE_H

#include <string>

// Empty when no such box is found.
std::string BoxSizeCause(const std::string& strPath);

// A byte count as people read it: "640 bytes", "40960 bytes (41 kB)".
std::string ByteCountText(unsigned long long ullBytes);

#endif
