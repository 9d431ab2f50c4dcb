#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Renders the manual's picture of the dissector: runs the demo host with
# --save-packages, writes its packages into a TCP capture (make_capture.py),
# and draws tshark's packet list and the packet details of the request
# (tshark -O sorvex, the text of Wireshark's details pane) into a PNG with
# ImageMagick. Not part of CI: run it when the dissector's tree changes.
#   tools/wireshark/render-screenshot.sh [OUT.png]   (default docs/wireshark-packet-details.png)
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${1:-docs/wireshark-packet-details.png}
source tools/lib/deps.sh
sorvex_require_packages "${SORVEX_BUILD_PACKAGES[@]}" tshark python3 imagemagick fonts-dejavu-core
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target sorvex-demo >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/examples/demo/sorvex-demo --save-packages "$work/packages" --messages 1 >/dev/null
/usr/bin/python3 tools/wireshark/make_capture.py "$work/packages" "$work/demo.pcap" >/dev/null
tshark_run=(tshark -n -X lua_script:tools/wireshark/sorvex.lua -r "$work/demo.pcap")
# The request is the first frame that tshark names Sorvex.
frame=$("${tshark_run[@]}" -Y 'sorvex.type == 1' -T fields -e frame.number 2>/dev/null | head -n 1)
{
  echo "\$ tshark -X lua_script:tools/wireshark/sorvex.lua -r demo.pcap"
  "${tshark_run[@]}" 2>/dev/null | cut -c1-118
  echo
  echo "\$ tshark -X lua_script:tools/wireshark/sorvex.lua -r demo.pcap -O sorvex -Y frame.number==$frame"
  "${tshark_run[@]}" -O sorvex -Y "frame.number==$frame" 2>/dev/null | cut -c1-118
} >"$work/text"
mkdir -p "$(dirname "$out")"
# Drawn onto a canvas larger than the text and trimmed: ImageMagick's
# label: cannot measure this much text, and its policy refuses @file.
lines=$(wc -l <"$work/text")
/usr/bin/convert -size 1200x$(((lines + 2) * 18)) xc:white -font DejaVu-Sans-Mono -pointsize 13 -fill '#1d1d1d' \
  -annotate +10+18 "$(cat "$work/text")" -trim +repage -bordercolor white -border 14 \
  -bordercolor '#9a9a9a' -border 1 "$out"
echo "written: $out ($(identify -format '%wx%h' "$out"))"
