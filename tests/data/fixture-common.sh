# Sourced first by every fixture script: stop at the first failure, work in
# this folder, keep scratch files in $tmp (gone on exit), and run FFmpeg the
# way that makes reruns give the same bytes. Not a script of its own.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
# Bit-exact flags and no metadata so reruns give the same bytes (no encoder
# version strings, no creation times).
exact=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1 -map_chapters -1)

# The stream fields that probe_fixtures records (a script may add to them).
probe_stream_fields=index,codec_name,codec_type,codec_tag_string,profile,time_base,start_pts,duration_ts,nb_frames,width,height,sample_rate,channels,extradata_size,extradata

# Writes <name>.packets.csv and <name>.streams.txt of each file named, as
# probe-fixtures.sh describes them. Needs ffprobe and python3 (to flatten
# ffprobe's JSON, whose CSV form splits side data lines).
probe_fixtures() {
    local f name
    for f in "$@"; do
        name="${f%.*}"
        ffprobe -v error -show_data_hash md5 \
            -show_entries packet=stream_index,pts,dts,duration,size,flags,data_hash \
            -of json "$f" |
            python3 -c '
import json, sys
for p in json.load(sys.stdin)["packets"]:
    digest = p["data_hash"].split(":", 1)[1]
    print(",".join(str(p.get(k, "")) for k in ("stream_index", "pts", "dts", "duration",
                                       "size", "flags")) + "," + digest)
' > "$name.packets.csv"
        ffprobe -v error \
            -show_entries "stream=$probe_stream_fields:format=nb_streams,format_name,duration,size" \
            -show_data -of default "$f" > "$name.streams.txt"
    done
}
