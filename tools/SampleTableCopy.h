// The boxes of a sample table that a copy keeps beside the tables it writes
// (sample groups, dependency flags, sub-samples, ...), fitted to the samples
// the copy keeps: a box that holds one entry per sample loses the entries of
// the samples left out (a damaged or cut-off input) and numbers the others
// as the copy does. Boxes are whole, as bytes, with 32-bit sizes.
#ifndef MP4TOOL_SAMPLETABLECOPY_H
#define MP4TOOL_SAMPLETABLECOPY_H

#include <stdint.h>

#include <string>
#include <vector>

// What becomes of a box of the sample table.
enum class TableFit {
    // Copied, fitted to the samples kept (pOut holds it).
    Kept,
    // Left out: it says something of the samples that cannot be fitted
    // (pstrWhy says what), or the samples it speaks of are all gone.
    LeftOut
};

// missing[n - 1]: sample n of the input is not copied. Boxes that say
// nothing per sample ("sgpd", "cslg") and all boxes of a copy that keeps
// every sample come out as they are, those that speak of each sample
// ("sdtp", "sbgp", "subs", "stps", "padb") fitted; "saiz"/"saio", whose
// offsets point into the input file, and unknown boxes of a copy that
// leaves samples out are left out.
TableFit FitSampleTableBox(const std::vector<uint8_t>& box, const std::vector<bool>& missing,
                           std::vector<uint8_t>* pOut, std::string* pstrWhy);

#endif
