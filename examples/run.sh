#!/bin/sh
# Serves the example application folder with the Corvesta plug-in until Ctrl-C.
#
#   examples/run.sh [WORK_FOLDER [PORT]]
#
# Copies examples/ into WORK_FOLDER (default: a new temporary folder), points
# the realm file, the script and the pages at that folder (the realm file
# needs absolute upload folders), then runs
#   build/fmhost --plugin build/CorvestaFM7.so --app-folder WORK_FOLDER run 'Cvst_StartServer("PORT")'
# PORT defaults to 8081; CORVESTA_BUILD names another build folder.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${CORVESTA_BUILD:-$(dirname "$here")/build}
work=${1:-}
port=${2:-8081}

case "$port" in
    '' | *[!0-9]*) echo "run.sh: the port must be a number: $port" >&2; exit 2 ;;
esac
for f in "$build/fmhost" "$build/CorvestaFM7.so"; do
    [ -e "$f" ] || { echo "run.sh: $f is missing; build first" >&2; exit 2; }
done

if [ -z "$work" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/corvesta-example.XXXXXX")
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
# The folder goes into XML, a calculation and sed replacements as it is.
case "$work" in
    *[\&\<\>\"\'\|\\]*) echo "run.sh: choose a work folder without & < > \" ' | \\ in its path" >&2; exit 2 ;;
esac

cp -R "$here/Extensions" "$here/Databases" "$here/upload.html" "$here/thanks.html" "$work/"
mkdir -p "$work/Uploads"
for f in "$work/Extensions/Corvesta_Realms.xml" "$work/Databases/Uploads/ProcessUpload.calc" \
         "$work/upload.html"; do
    sed -e "s|/tmp/corvesta-example|$work|g" -e "s|localhost:8081|localhost:$port|g" "$f" > "$f.new"
    mv "$f.new" "$f"
done
chmod 600 "$work/Extensions/Corvesta_Realms.xml"

echo "Serving $work on port $port."
echo "Open file://$work/upload.html; uploads land in $work/Uploads, the script logs to"
echo "$work/Databases/Uploads/uploads.log. Ctrl-C stops."
exec "$build/fmhost" --plugin "$build/CorvestaFM7.so" --app-folder "$work" run "Cvst_StartServer(\"$port\")"
