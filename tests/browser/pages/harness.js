// What every page shares: watch(element) follows a media element until it
// ends (or fails, or stalls for good) and leaves the report in
// window.harnessResult, which play.js waits for.
'use strict';

const harness = {
  params: new URLSearchParams(location.search),
  errors: [],
  details: {},
  fail(message) {
    harness.errors.push(String(message));
    harness.finish(null);
  },
  finish(element) {
    if (window.harnessResult !== undefined) {
      return;
    }
    const quality = element && element.getVideoPlaybackQuality ? element.getVideoPlaybackQuality()
                                                                 : null;
    window.harnessResult = {
      ended: element ? element.ended : false,
      currentTime: element ? element.currentTime : 0,
      duration: element ? element.duration : 0,
      decodedVideoFrames: quality ? quality.totalVideoFrames : 0,
      droppedVideoFrames: quality ? quality.droppedVideoFrames : 0,
      audioDecodedBytes: element && element.webkitAudioDecodedByteCount
                           ? element.webkitAudioDecodedByteCount : 0,
      seekedTo: harness.seekedTo || 0,
      // What the page says it played (a player's variant and audio).
      details: harness.details,
      buffered: element ? Array.from({ length: element.buffered.length },
                                     (_, i) => [element.buffered.start(i), element.buffered.end(i)])
                        : [],
      errors: harness.errors,
    };
  },
  // Plays the element to its end; a report once it ends, fails, or has not
  // moved on for stallSeconds.
  watch(element, stallSeconds = 10) {
    let last = -1, still = 0;
    element.addEventListener('ended', () => harness.finish(element));
    element.addEventListener('error', () => {
      const error = element.error;
      harness.errors.push('media error ' + (error ? error.code + ' ' + error.message : ''));
      harness.finish(element);
    });
    const timer = setInterval(() => {
      if (window.harnessResult !== undefined) {
        clearInterval(timer);
        return;
      }
      if (element.currentTime === last && !element.paused) {
        if (++still > stallSeconds * 4) {
          harness.errors.push('stalled at ' + element.currentTime);
          harness.finish(element);
        }
      } else {
        still = 0;
      }
      last = element.currentTime;
    }, 250);
  },
  // Plays the element, from a time into it when asked (0: from the start).
  playFrom(element, seconds) {
    const start = () => element.play().catch((error) => harness.fail('play: ' + error.message));
    if (!(seconds > 0)) {
      start();
      return;
    }
    const seek = () => {
      harness.seekedTo = seconds;
      element.currentTime = seconds;
      start();
    };
    if (element.readyState >= 1) {
      seek();
    } else {
      element.addEventListener('loadedmetadata', seek, { once: true });
    }
  },
  element() {
    const element = document.createElement(harness.params.get('audio') ? 'audio' : 'video');
    element.muted = true;
    document.body.appendChild(element);
    return element;
  },
};
window.addEventListener('error', (event) => harness.errors.push('script error: ' + event.message));
