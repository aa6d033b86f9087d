// The states of an RTSP session as the server sees them (RFC 2326 A.2) and
// which methods each allows.
#ifndef MP4KIT_RTSPSTATE_H
#define MP4KIT_RTSPSTATE_H

#include <string>

// Init: no session yet (or torn down); Ready: set up, not playing; Playing.
enum class RtspState { Init, Ready, Playing };

// The methods the server offers, as OPTIONS lists them.
extern const char kRtspPublicMethods[];

// 0 when the method may be applied in the state, else the status of the
// refusal: 454 for PLAY and PAUSE without a session, 455 for a method of
// this server that the state does not allow (PAUSE when not playing, SETUP
// while playing: a transport is not changed under a running stream), 405
// for the RTSP methods a player-only server does not offer (RECORD,
// ANNOUNCE, SET_PARAMETER, REDIRECT), 501 for any other method.
int RtspMethodStatus(RtspState iState, const std::string& strMethod);

#endif
