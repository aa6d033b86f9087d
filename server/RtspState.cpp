/*
 * Judges a request by method name and session state alone, keeping nothing between calls; the
 * first matching group of names decides.
 */
#include "RtspState.h"

const char kRtspPublicMethods[] = "OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER";

int RtspMethodStatus(RtspState iState, const std::string& strMethod)
{
    // Passes even in Init, so 0 does not mean that a session exists.
    if (strMethod == "OPTIONS" || strMethod == "DESCRIBE" || strMethod == "GET_PARAMETER" ||
        strMethod == "TEARDOWN") {
        return 0;
    }
    if (strMethod == "SETUP") {
        return iState == RtspState::Playing ? 455 : 0;
    }
    // Without a session there is nothing to play or pause: the session is
    // not found (RFC 2326 11.3.5).
    if (strMethod == "PLAY") {
        return iState == RtspState::Init ? 454 : 0;
    }
    if (strMethod == "PAUSE") {
        return iState == RtspState::Playing ? 0 : iState == RtspState::Init ? 454 : 455;
    }
    if (strMethod == "RECORD" || strMethod == "ANNOUNCE" || strMethod == "SET_PARAMETER" ||
        strMethod == "REDIRECT") {
        return 405;
    }
    // Names are compared case-sensitively, so "play" ends up here too.
    return 501;
}
