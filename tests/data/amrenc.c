/* Tiny AMR encoder used only to build test fixtures: the FFmpeg build we
 * rely on can read AMR but usually ships without an AMR encoder.
 * Reads raw s16le mono PCM on stdin (8 kHz for NB, 16 kHz for WB) and
 * writes an AMR storage file (magic + frames) on stdout. Assumes a
 * little-endian host, as the PCM is read straight into shorts.
 * Usage: amrenc [-wb]  < in.pcm > out.amr                                  */
#include <stdio.h>
#include <string.h>
#include <opencore-amrnb/interf_enc.h>
#include <vo-amrwbenc/enc_if.h>

int main(int argc, char **argv)
{
    int wb = argc > 1 && strcmp(argv[1], "-wb") == 0;
    int n = wb ? 320 : 160;           /* 20 ms of audio per frame */
    short pcm[320];
    unsigned char out[64];
    void *st = wb ? E_IF_init() : Encoder_Interface_init(0);
    fputs(wb ? "#!AMR-WB\n" : "#!AMR\n", stdout);
    /* A trailing partial frame is dropped so every frame is a full one. */
    while (fread(pcm, sizeof(short), n, stdin) == (size_t)n) {
        /* Fixed modes (12.2 kbps NB, 12.65 kbps WB): the ones most phones produce. */
        int len = wb ? E_IF_encode(st, 2 /* 12.65 kbps */, pcm, out, 0)
                     : Encoder_Interface_Encode(st, MR122, pcm, out, 0);
        if (len < 0 || fwrite(out, 1, len, stdout) != (size_t)len) return 1;
    }
    if (wb) E_IF_exit(st); else Encoder_Interface_exit(st);
    return 0;
}
