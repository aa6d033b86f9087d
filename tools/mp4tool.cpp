// mp4tool: every capability of libmp4kit from a shell.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "BuildDescription.h"
#include "Commands.h"
#include "ToolCommon.h"
#include "storage/Platform.h"

namespace {

// The largest RTP packet --mtu may ask for: what one UDP datagram over IPv4
// carries. The smallest leaves the packetizers 5 bytes of payload, the
// least any payload format can work with.
constexpr uint32_t kMinMtu = kRtpHeaderSize + 5;
// An IPv4 packet holds at most 65535 bytes; 20 go to its header and 8 to the UDP header, which
// leaves 65507. The limit also fits 16 bits, so the uint16_t cast of --mtu in Run loses nothing.
constexpr uint32_t kMaxMtu = 65507;

// A whole number from ui64Min to ui64Max, with a message that says so
// ("must be 1 or more") instead of the parser's range of doubles.
CLI::Validator WholeNumber(uint64_t ui64Min, uint64_t ui64Max)
{
    // UINT32_MAX stands for "no upper limit worth telling": (1, UINT32_MAX) gives "must be 1 or
    // more", (0, 65535) gives "must be from 0 to 65535". Both forms start with "must be ", the
    // text FailureMessage looks for, so keep that wording.
    std::string strRule = ui64Max == UINT32_MAX ? "must be " + std::to_string(ui64Min) + " or more"
                                                : "must be from " + std::to_string(ui64Min) +
                                                      " to " + std::to_string(ui64Max);
    // The limits and the rule are captured by copy, because the validator runs during the parse,
    // long after this function has returned.
    return CLI::Validator(
        [=](std::string& strValue) -> std::string {
            // Digits only, since std::stoull would also take blanks and a sign and wrap "-1" to a
            // huge number. Nineteen digits are at most 9999999999999999999, below 2^64, so the
            // conversion below cannot throw for overflow.
            bool bDigits = !strValue.empty() && strValue.size() <= 19 &&
                           strValue.find_first_not_of("0123456789") == std::string::npos;
            // The 0 for text that is not a number is only a filler. It can lie inside the range,
            // as it does for --port, so bDigits is tested again in the result.
            uint64_t ui64Value = bDigits ? std::stoull(strValue) : 0;
            // To the parser an empty string means the value is accepted; other text is the error
            // message.
            return bDigits && ui64Value >= ui64Min && ui64Value <= ui64Max ? std::string()
                                                                           : strRule;
        },
        "", "");
}

// The parser names an option before its message ("--track: must be ...");
// ours read as one sentence: "--track must be 1 or more".
std::string FailureMessage(const CLI::App*, const CLI::Error& error)
{
    std::string strMessage = error.what();
    // Messages without this text pass through unchanged, so only those of the range validators are
    // reworded.
    size_t at = strMessage.find(": must be ");
    if (at != std::string::npos) {
        // Drops the colon and keeps the blank after it: "--track: must be 1 or more" becomes
        // "--track must be 1 or more".
        strMessage.erase(at, 1);
    }
    return "mp4tool: " + strMessage + "\nRun with --help for more information.\n";
}

bool IsCommand(const CLI::App& app, const std::string& strName)
{
    // An empty filter yields every command defined; get_subcommands() without an argument would
    // yield those already parsed, and main asks before the parse. The comparison is exact, case
    // included.
    for (const CLI::App* pCommand : app.get_subcommands({})) {
        if (pCommand->get_name() == strName) {
            return true;
        }
    }
    return false;
}

std::string CommandList(const CLI::App& app)
{
    std::string strList;
    for (const CLI::App* pCommand : app.get_subcommands({})) {
        // The separator goes in front of each name but the first, so the list has no trailing
        // comma.
        strList += (strList.empty() ? "" : ", ") + pCommand->get_name();
    }
    return strList;
}

// The number of single-letter edits (a swap of neighbours counts one) that
// turn one word into the other.
size_t EditDistance(const std::string& strA, const std::string& strB)
{
    // d[i][j] is the distance between the first i letters of strA and the first j of strB. The
    // extra row and column stand for the empty beginning of a word.
    std::vector<std::vector<size_t>> d(strA.size() + 1, std::vector<size_t>(strB.size() + 1));
    // Turning i letters into none takes i deletions.
    for (size_t i = 0; i <= strA.size(); ++i) {
        d[i][0] = i;
    }
    // Turning none into j letters takes j insertions.
    for (size_t j = 0; j <= strB.size(); ++j) {
        d[0][j] = j;
    }
    for (size_t i = 1; i <= strA.size(); ++i) {
        for (size_t j = 1; j <= strB.size(); ++j) {
            size_t cost = strA[i - 1] == strB[j - 1] ? 0 : 1;
            // The cheapest of three last steps: delete a letter of strA, insert one of strB, or
            // replace one by the other, which costs nothing when they are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // The last two letters are swapped neighbours: "ifno" and "info" come out at 1 here,
            // not at 2 replacements. The tests of i and j come first, as they keep the indexes
            // below from running under 0.
            if (i > 1 && j > 1 && strA[i - 1] == strB[j - 2] && strA[i - 2] == strB[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[strA.size()][strB.size()];
}

// The candidate nearest to a mistyped word, when it is near enough to be
// what was meant (a third of the word's letters, at least one); empty else.
std::string Nearest(const std::string& strWord, const std::vector<std::string>& candidates)
{
    std::string strBest;
    // One more than the largest distance accepted, because the loop asks for less than best. For
    // "remx" that is max(1, 4 / 3) + 1 = 2, so one edit is allowed and "remux" is found; a
    // six-letter word may be two edits off.
    size_t best = std::max<size_t>(1, strWord.size() / 3) + 1;
    for (const std::string& strCandidate : candidates) {
        size_t distance = EditDistance(strWord, strCandidate);
        // A strict comparison, so among equally near candidates the first one in the list wins.
        if (distance < best) {
            best = distance;
            strBest = strCandidate;
        }
    }
    return strBest;
}

// What the parser could not place: each unknown option by name, with the
// option of the command nearest to it, and stray arguments.
std::string ExtrasMessage(const CLI::App& app, const CLI::Error& error)
{
    // Stays null when no command was parsed; the options of the app itself are then the
    // candidates, and the messages carry no command name.
    const CLI::App* pCommand = nullptr;
    for (const CLI::App* pCandidate : app.get_subcommands({})) {
        if (pCandidate->parsed()) {
            pCommand = pCandidate;
        }
    }
    std::vector<std::string> options;
    const CLI::App& owner = pCommand != nullptr ? *pCommand : app;
    // The parser keeps names without their dashes. They are put back so that the candidates
    // compare with words as typed. Positional arguments have neither long nor short names and so
    // are never suggested.
    for (const CLI::Option* pOption : owner.get_options({})) {
        for (const std::string& strName : pOption->get_lnames()) {
            options.push_back("--" + strName);
        }
        for (const std::string& strName : pOption->get_snames()) {
            options.push_back("-" + strName);
        }
    }
    std::string strWhat = error.what();
    // The words left over follow the first ": " of the parser's message; the sentence before it is
    // dropped. Without that mark the whole text is kept.
    strWhat = strWhat.substr(strWhat.find(": ") == std::string::npos ? 0 : strWhat.find(": ") + 2);
    std::string strPrefix =
        "mp4tool: " + (pCommand != nullptr ? pCommand->get_name() + ": " : std::string());
    // The parser lists them last first.
    std::vector<std::string> words;
    // Cuts the text at blanks and puts each word in front of the ones before, which restores the
    // order typed: "b a" becomes a, b. For the last word end is npos, and substr stops at the end
    // of the text by itself.
    size_t start = 0;
    while (start < strWhat.size()) {
        size_t end = strWhat.find(' ', start);
        words.insert(words.begin(), strWhat.substr(start, end - start));
        start = end == std::string::npos ? strWhat.size() : end + 1;
    }
    std::string strMessage;
    for (const std::string& strWord : words) {
        // Two blanks in a row give an empty word, which has nothing to report. Skipping it also
        // means strWord[0] below is a real character.
        if (strWord.empty()) {
            continue;
        }
        if (strWord[0] == '-') {
            // The value is cut off so that it does not count as edits: "--trak=2" is looked up as
            // "--trak", one edit from "--track". Without a '=' find gives npos and the whole word
            // is taken.
            std::string strName = strWord.substr(0, strWord.find('='));
            std::string strNear = Nearest(strName, options);
            strMessage += strPrefix + "unknown option " + strName +
                          (strNear.empty() ? "" : " (did you mean " + strNear + "?)") + "\n";
        } else {
            strMessage += strPrefix + "unexpected argument '" + strWord + "'\n";
        }
    }
    // Each word has its own line, and the pointer to the help follows once after them all.
    return strMessage + "Run with --help for more information.\n";
}

}  // namespace

// Declares the commands with their options bound to locals, then parses, then calls Run, which
// hands those locals to the function of the command given. The parser and Run hold references to
// them, so the locals have to live in main itself and not in an inner block.
int main(int argc, char** argv)
{
    // Named, so that the help shows the command a user types, not the path
    // it was started by.
    CLI::App app{"mp4tool: read, write and hint MP4 and 3GP files with libmp4kit", "mp4tool"};
    // The tool's own build, and the library's that it loaded.
    app.set_version_flag("--version", std::string("mp4tool ") + MP4KIT_VERSION_TEXT + " (build " +
                                          MP4KIT_BUILD_TEXT + ")\nlibmp4kit " +
                                          MP4GetLibraryVersion() + " (build " +
                                          MP4GetLibraryBuild() + ")");
    // Exactly one command per call. Several commands bind their options to the same locals, such
    // as strFile and ui32Track, and that works only because two of them can't be parsed together.
    app.require_subcommand(1);
    // Options of every command, given before or after its name.
    bool bQuiet = false, bProgress = false;
    app.add_flag("-q,--quiet", bQuiet,
                 "no notes (what a command left out, the samples a cut-off file lacks) and no "
                 "progress");
    app.add_flag("--progress", bProgress,
                 "show remux's and hint's percentage of samples copied on standard error even "
                 "when it is not a terminal (on a terminal it shows by itself; -q hides it)");
    // Lets a command pass options it does not know up to the app, so "dump -q FILE" works like "-q
    // dump FILE". Commands inherit this setting and the next one when they are created, so both
    // have to stand before the first add_subcommand.
    app.fallthrough();
    // Paths such as /tmp/x are file names, never Windows-style /options.
    app.allow_windows_style_options(false);

    std::string strFile;
    int iDumpLevel = 0;
    CLI::App* pDump = app.add_subcommand("dump", "print every box of FILE, field by field");
    pDump->add_option("-d,--debug", iDumpLevel, "debug level 0..2 (log lines of Open and Close)")
        ->check(CLI::Range(0, 2));
    bool bAllEntries = false;
    pDump->add_flag("--all", bAllEntries,
                    "every entry of every table (else the first 10 of each, then their count)");
    pDump->add_option("FILE", strFile, "MP4 or 3GP file")->required();

    bool bJson = false;
    CLI::App* pInfo = app.add_subcommand("info", "file type, movie and one row per track");
    pInfo->add_flag("--json", bJson, "print one JSON object");
    pInfo->add_option("FILE", strFile, "MP4 or 3GP file")->required();

    // 0 means that --track was not given. The validators refuse a typed 0, so the two cases can't
    // be confused.
    uint32_t ui32Track = 0;
    CLI::App* pSamples = app.add_subcommand(
        "samples", "one line per sample: track sample size decode_time composition_time sync");
    pSamples->add_option("--track", ui32Track, "1-based track index (default: every track)")
        ->check(WholeNumber(1, UINT32_MAX));
    pSamples->add_option("FILE", strFile, "MP4 or 3GP file")->required();

    // As with the track, 0 stands for no --sample, which means every sample.
    uint32_t ui32Sample = 0;
    std::string strOut;
    CLI::App* pExtract =
        app.add_subcommand("extract", "write the bytes of one sample or of every sample");
    pExtract->add_option("--track", ui32Track, "1-based track index")
        ->required()
        ->check(WholeNumber(1, UINT32_MAX));
    pExtract->add_option("--sample", ui32Sample, "1-based sample number (default: every sample)")
        ->check(WholeNumber(1, UINT32_MAX));
    pExtract->add_option("-o,--output", strOut, "output file, - for standard output")->required();
    pExtract->add_option("FILE", strFile, "MP4 or 3GP file")->required();

    std::string strIn;
    bool bForce3gp = false, bForceMp4 = false;
    CLI::App* pRemux = app.add_subcommand(
        "remux", "copy every track of IN into a new file OUT, presentation and metadata as read");
    pRemux->add_option("IN", strIn, "MP4 or 3GP file to read")->required();
    pRemux->add_option("OUT", strOut, "file to write (an existing file is replaced)")->required();
    CLI::Option* p3gp = pRemux->add_flag("--3gp", bForce3gp, "write a 3GP file");
    // The exclusion works in both directions though it is declared once. So at most one of the two
    // flags is set when Run turns them into a file type.
    pRemux->add_flag("--mp4", bForceMp4, "write an MP4 file")->excludes(p3gp);
    // Where the movie box goes: as in IN unless one of these says.
    bool bFastStart = false, bNoFastStart = false;
    // Used by remux and hint, which share the two variables. The lambda returns nothing, and each
    // command gets options of its own that exclude each other.
    auto addLayoutFlags = [&](CLI::App* pCommand) {
        CLI::Option* pFirst = pCommand->add_flag(
            "--faststart", bFastStart,
            "movie box in front of the media data, so that players start before the file is all "
            "there (default: as in IN)");
        pCommand->add_flag("--no-faststart", bNoFastStart, "movie box behind the media data")
            ->excludes(pFirst);
    };
    addLayoutFlags(pRemux);

    // Held in 32 bits for the parser and narrowed to 16 in Run, after the validator has kept it
    // within kMaxMtu.
    uint32_t ui32Mtu = 1450;
    CLI::App* pHint = app.add_subcommand(
        "hint", "remux IN into OUT, then add RTP hint tracks and the ISMA presentation");
    pHint->add_option("IN", strIn, "MP4 or 3GP file to read")->required();
    pHint->add_option("OUT", strOut, "file to write (an existing file is replaced)")->required();
    pHint
        ->add_option("--mtu", ui32Mtu,
                     "largest RTP packet in bytes, its 12-byte header included (default 1450)")
        ->check(WholeNumber(kMinMtu, kMaxMtu));
    CLI::Option* pHint3gp = pHint->add_flag("--3gp", bForce3gp, "write a 3GP file");
    pHint->add_flag("--mp4", bForceMp4, "write an MP4 file")->excludes(pHint3gp);
    addLayoutFlags(pHint);

    // The options write straight into the request, so one that is not given leaves the value
    // FragmentRequest starts with. The two "no" flags are the exception: they go to locals and Run
    // stores their opposite.
    FragmentRequest fragment;
    bool bNoSegmentIndex = false, bNoRandomAccessIndex = false;
    CLI::App* pFragment = app.add_subcommand(
        "fragment", "copy every track of IN into OUT as movie fragments (fragmented MP4, CMAF)");
    pFragment->add_option("IN", fragment.strIn, "MP4 or 3GP file to read")->required();
    pFragment
        ->add_option("OUT", fragment.strOut,
                     "file to write (an existing file is replaced), - for standard output; "
                     "with --cmaf and several tracks, a folder of track-N.mp4 files")
        ->required();
    // Not WholeNumber, which leaves the upper limit out of its message when that is UINT32_MAX.
    // Here the limit, the unit and the rejected value are all told.
    pFragment
        ->add_option("--fragment-duration", fragment.ui32FragmentDuration,
                     "milliseconds a fragment lasts at least, up to the next video sync sample "
                     "(default 2000)")
        ->check(CLI::Validator(
            [](std::string& strValue) -> std::string {
                // Fragments are timed in 32-bit milliseconds.
                bool bDigits = !strValue.empty() && strValue.size() <= 19 &&
                               strValue.find_first_not_of("0123456789") == std::string::npos;
                uint64_t ui64Value = bDigits ? std::stoull(strValue) : 0;
                return bDigits && ui64Value >= 1 && ui64Value <= UINT32_MAX
                           ? std::string()
                           : "must be from 1 to 4294967295 (milliseconds), not " + strValue;
            },
            "", ""));
    pFragment->add_flag("--cmaf", fragment.bCmaf,
                        "CMAF track files: brand cmfc, one track per file");
    pFragment->add_flag("--no-sidx", bNoSegmentIndex, "no segment index (sidx) per fragment");
    pFragment->add_flag("--no-mfra", bNoRandomAccessIndex,
                        "no random access index (mfra) at the end");
    // The check runs on each value given, not on the list as a whole.
    pFragment->add_option("--track", fragment.tracks, "1-based track to keep (repeatable)")
        ->check(WholeNumber(1, UINT32_MAX));

    PackageRequest package;
    CLI::App* pPackage = app.add_subcommand(
        "package", "the renditions of a programme as an HLS and DASH package in the folder DIR");
    pPackage
        ->add_option("IN", package.inputs,
                     "MP4 or 3GP files: one programme, or its bitrate "
                     "ladder with key frames at the same times")
        ->required();
    pPackage->add_option("-o,--output", package.strOut, "folder to write")->required();
    pPackage->add_flag("--hls", package.bHls, "HLS playlists (default: both HLS and DASH)");
    pPackage->add_flag("--dash", package.bDash, "the DASH manifest (default: both)");
    pPackage
        ->add_option("--segment-duration", package.dSegmentDuration,
                     "seconds a segment lasts at least, up to the next video key frame (default 6)")
        ->check(CLI::Validator(
            [](std::string& strValue) -> std::string {
                // strtod leaves pEnd at the first character it can't use, so "6s" stops at the s
                // and is refused. An empty text also leaves pEnd at a '\0', which is why emptiness
                // is tested apart.
                char* pEnd = nullptr;
                double dValue = strtod(strValue.c_str(), &pEnd);
                bool bNumber = !strValue.empty() && *pEnd == '\0';
                // Asking for a value inside the limits also refuses "nan", which strtod accepts
                // but which fails every comparison; "inf" fails the upper limit.
                return bNumber && dValue >= 0.001 && dValue <= 86400
                           ? std::string()
                           : "must be a number of seconds from 0.001 to 86400";
            },
            "", ""));
    pPackage->add_flag("--single-file", package.bSingleFile,
                       "one file per track, its segments addressed by byte ranges");
    pPackage->add_flag("--force", package.bForce, "replace DIR when it exists");

    CLI::App* pSdp = app.add_subcommand("sdp", "the movie SDP, then each hint track's SDP");
    pSdp->add_option("FILE", strFile, "hinted MP4 or 3GP file")->required();

    CLI::App* pHintDump =
        app.add_subcommand("hintdump", "dump one or every hint sample of a track");
    pHintDump->add_option("--track", ui32Track, "1-based index of a hint track")
        ->required()
        ->check(WholeNumber(1, UINT32_MAX));
    pHintDump->add_option("--sample", ui32Sample, "1-based sample number (default: every sample)")
        ->check(WholeNumber(1, UINT32_MAX));
    pHintDump->add_option("FILE", strFile, "hinted MP4 or 3GP file")->required();

    std::string strIsma, strVideoConfig, strAudioConfig, strBase64;
    CLI::App* pIsma = app.add_subcommand(
        "isma", "build an ISMA IOD, OD update or BIFS command (Base64), or decode an IOD");
    pIsma->add_option("WHAT", strIsma, "iod, od, bifs or decode")
        ->required()
        ->check(CLI::IsMember({"iod", "od", "bifs", "decode"}));
    // Optional for the parser, since only decode takes it. Run checks that it is there for decode
    // and absent for the builders.
    pIsma->add_option("BASE64", strBase64, "the IOD to decode");
    // This option and the next are kept so that Run can tell by their count whether they were
    // given, whatever their text.
    CLI::Option* pVideoOption =
        pIsma->add_option("--video", strVideoConfig, "video stream, decoder configuration in hex");
    CLI::Option* pAudioOption =
        pIsma->add_option("--audio", strAudioConfig, "audio stream, decoder configuration in hex");

    std::string strDest, strSdpOut;
    double dSpeed = 1.0;
    uint32_t ui32Passes = 1;
    CLI::App* pStream = app.add_subcommand(
        "stream", "send every hint track of FILE as RTP over UDP to HOST:PORT (track k: PORT+2k)");
    pStream->add_option("--dest", strDest, "HOST:PORT to send to")->required();
    // 0 is allowed here and means no pacing, unlike the --speed of serve, which has to be above 0.
    pStream
        ->add_option("--speed", dSpeed, "1 real time, 4 four times faster, 0 as fast as possible")
        ->check(CLI::NonNegativeNumber);
    pStream->add_option("--sdp", strSdpOut, "write the receiver's SDP here before sending");
    pStream
        ->add_option("--loop", ui32Passes,
                     "send the presentation N times, numbers and times continuing")
        ->check(WholeNumber(1, UINT32_MAX));
    pStream->add_option("FILE", strFile, "hinted MP4 or 3GP file")->required();

    ServeOptions serve;
    // A 32-bit local instead of the field in serve, which is set in Run by a cast to 16 bits. The
    // validator's limit of 65535 keeps that cast exact.
    uint32_t ui32Port = 8554;
    CLI::App* pServe = app.add_subcommand(
        "serve", "RTSP server: every hinted MP4/3GP file under FOLDER at rtsp://HOST:PORT/PATH");
    pServe->add_option("--port", ui32Port, "TCP port to listen on (default 8554; 0: any free one)")
        ->check(WholeNumber(0, 65535));
    pServe->add_option("--listen", serve.strListen,
                       "address to listen on (default 127.0.0.1: this machine only; 0.0.0.0 or "
                       ":: every address, :: IPv6 and IPv4)");
    pServe->add_option("--auth", serve.strAuthFile,
                       "Digest access control: FILE of user:realm:HA1 lines (mp4tool passwd)");
    pServe->add_option("--pace", serve.strPace,
                       "how a frame's UDP packets leave: spread (default, until the next frame), "
                       "burst, or a rate in bits/s (20M)");
    pServe->add_option("--public-url", serve.strPublicUrl,
                       "rtsp://HOST:PORT clients use, where it is not the address they reach");
    pServe->add_option("--speed", serve.dSpeed, "pacing: 1 real time (default), 4 four times faster")
        ->check(CLI::Validator(
            [](std::string& strValue) -> std::string {
                // The same whole-text test as for --segment-duration: pEnd has to reach the end,
                // and the text must not be empty.
                char* pEnd = nullptr;
                double dValue = strtod(strValue.c_str(), &pEnd);
                bool bNumber = !strValue.empty() && *pEnd == '\0';
                return bNumber && dValue > 0 && dValue <= 1e6 ? std::string()
                                                              : "must be a number above 0";
            },
            "", ""));
    pServe->add_flag("-v,--verbose", serve.bVerbose,
                     "one line per request and session on standard error");
    pServe->add_option("FOLDER", serve.strFolder, "folder of hinted files")->required();

    std::string strPasswdFile, strUser, strRealm = "mp4kit";
    CLI::App* pPasswd = app.add_subcommand(
        "passwd", "set USER's password (read from standard input) in FILE for serve --auth");
    pPasswd->add_option("--realm", strRealm, "the realm (default mp4kit)");
    pPasswd->add_option("FILE", strPasswdFile, "access file (made when missing)")->required();
    pPasswd->add_option("USER", strUser, "user name")->required();

    // Dumps and listings must be the same bytes on every platform, and
    // extract writes raw sample bytes.
    if (PlatformBinaryStandardStreams() != 0) {
        // Given up before any argument is read, since output with translated line ends would not
        // be the bytes promised.
        return kExitFailure;
    }
    // Set up before the parser or a command writes anything; FinishStandardOutput at the end of
    // main is its counterpart.
    BufferStandardOutput();

    // The command given, once the arguments are read.
    auto Run = [&]() -> int {
        // These two come before the command, whose notes and progress depend on them.
        SetQuiet(bQuiet);
        SetProgressForced(bProgress);
        if (pDump->parsed()) {
            return RunDump(strFile, iDumpLevel, bAllEntries);
        }
        if (pInfo->parsed()) {
            return RunInfo(strFile, bJson);
        }
        if (pSamples->parsed()) {
            return RunSamples(strFile, ui32Track);
        }
        if (pExtract->parsed()) {
            return RunExtract(strFile, ui32Track, ui32Sample, strOut);
        }
        if (pRemux->parsed()) {
            // -1 tells RunRemux that no flag was given. The enumerators are cast to int so that
            // all branches have one type. The last argument is 1 for the movie box in front, 0 for
            // behind and -1 for as in IN.
            return RunRemux(strIn, strOut,
                            bForce3gp   ? int(MP4FileType3gp)
                            : bForceMp4 ? int(MP4FileTypeMp4)
                                        : -1,
                            bFastStart     ? 1
                            : bNoFastStart ? 0
                                           : -1);
        }
        if (pHint->parsed()) {
            return RunHint(strIn, strOut,
                           bForce3gp   ? int(MP4FileType3gp)
                           : bForceMp4 ? int(MP4FileTypeMp4)
                                       : -1,
                           uint16_t(ui32Mtu),
                           bFastStart     ? 1
                           : bNoFastStart ? 0
                                          : -1);
        }
        if (pFragment->parsed()) {
            // The flags switch something off, the request's fields switch it on, hence the
            // negation. Without --no-sidx the segment index is requested.
            fragment.bSegmentIndex = !bNoSegmentIndex;
            fragment.bRandomAccessIndex = !bNoRandomAccessIndex;
            return RunFragment(fragment);
        }
        if (pPackage->parsed()) {
            return RunPackage(package);
        }
        if (pSdp->parsed()) {
            return RunSdp(strFile);
        }
        if (pHintDump->parsed()) {
            return RunHintDump(strFile, ui32Track, ui32Sample);
        }
        if (pIsma->parsed()) {
            // True for both wrong uses: decode without a BASE64 compares true with true, and iod
            // with one compares false with false. The parser can't express this rule, as it
            // depends on the value of WHAT.
            if ((strIsma == "decode") == strBase64.empty()) {
                fprintf(stderr, "mp4tool: isma: decode takes the Base64 IOD, the builders none\n");
                return kExitUsage;
            }
            // A null pointer says the stream was not asked for, which an empty string could not
            // tell apart from an option given with an empty value.
            return RunIsma(strIsma, pVideoOption->count() > 0 ? &strVideoConfig : nullptr,
                           pAudioOption->count() > 0 ? &strAudioConfig : nullptr, strBase64);
        }
        if (pStream->parsed()) {
            return RunStream(strFile, strDest, dSpeed, strSdpOut, ui32Passes);
        }
        if (pServe->parsed()) {
            serve.ui16Port = uint16_t(ui32Port);
            return RunServe(serve);
        }
        if (pPasswd->parsed()) {
            return RunPasswd(strPasswdFile, strUser, strRealm);
        }
        // The parser insists on one command, so this is not reached after a successful parse; it
        // gives the lambda a result on every path.
        return kExitUsage;
    };

    // A mistyped command gets its own message; the parser would only say
    // that a command is required.
    if (argc > 1 && argv[1][0] != '-' && !IsCommand(app, argv[1])) {
        // Only the first argument is examined, and only when it does not start with a dash. A
        // wrong word after a leading option is left to the parser.
        std::vector<std::string> names;
        for (const CLI::App* pCommand : app.get_subcommands({})) {
            names.push_back(pCommand->get_name());
        }
        std::string strNear = Nearest(argv[1], names);
        // The strings behind both c_str() calls are temporaries that live until the whole fprintf
        // call is done, so the pointers hold while it prints. Moving them into variables
        // beforehand would leave them dangling.
        fprintf(stderr, "mp4tool: unknown command '%s'%s; the commands are: %s\n", argv[1],
                strNear.empty() ? "" : (" (did you mean '" + strNear + "'?)").c_str(),
                CommandList(app).c_str());
        return kExitUsage;
    }
    // Has to be set before app.exit below, which uses it to word the errors.
    app.failure_message(FailureMessage);
    try {
        // Throws for --help and --version too, not only for errors, so they also end up in the
        // handler below.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A missing FILE or --track is a RequiredError as well. The test of argc keeps this
        // message for a call with no arguments at all.
        if (e.get_name() == "RequiredError" && argc == 1) {
            fprintf(stderr, "mp4tool: a command is required: %s (--help tells more)\n",
                    CommandList(app).c_str());
            return kExitUsage;
        }
        // Caught by reference to the base class, so the object keeps its real type and the cast
        // can recognise leftover arguments.
        if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
            fputs(ExtrasMessage(app, e).c_str(), stderr);
            return kExitUsage;
        }
        // Prints the help or version text and returns 0, or prints the error through
        // FailureMessage and returns a code of the parser's own. Those codes are folded into
        // kExitUsage so that callers see only the tool's statuses.
        int iStatus = app.exit(e);
        return iStatus == 0 ? kExitOk : kExitUsage;
    }
    // The command runs first, as the argument, and its status is passed on; what this call returns
    // becomes the exit status of the process.
    return FinishStandardOutput(Run());
}
