#!/bin/sh
# Serves the example application folder with the Corvesta plug-in until Ctrl-C.
# examples/run.sh --help tells how.
set -eu

usage() {
    cat <<'EOF'
usage: examples/run.sh [-v] [--fm5] [--port N] [--page-port N] [--dir DIR] [DIR [PORT]]

Runs the example: copies examples/ into a work folder, serves the upload form
and the result pages on http://127.0.0.1:PAGE-PORT/ and runs the host program
with the Corvesta plug-in, its upload server on PORT, until Ctrl-C.

  --port N        the upload server's port (default 8081)
  --page-port N   the port of the form and result pages (default: PORT + 1)
  --dir DIR       the work folder (default: a new temporary folder); files
                  already in it are replaced by the example's
  --fm5           run the older plug-in file, CorvestaFM5.fmx, as an older
                  host loads it (host version 17): the realm file goes into
                  DIR/System, and the script calls the plug-in through
                  External("Cvst-..."; ...)
  -v, --verbose   show the plug-in's debug log in the terminal as it is
                  written, and each page request
  -h, --help      show this text

Uploads land in DIR/Uploads/<realm>; the example script logs the fields to
DIR/Databases/Uploads/uploads.log. The pages and the server answer this
machine only. CORVESTA_BUILD names the build folder (default: build/ next to
examples/). The exit status is 1 when the server does not start (its answer
is printed), 2 for a usage error.
EOF
}

fail() {
    echo "run.sh: $1" >&2
    exit 2
}

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${CORVESTA_BUILD:-$root/build}
work=
port=
pages_port=
verbose=
fm5=
positional=0
while [ $# -gt 0 ]; do
    case "$1" in
        -h | --help) usage; exit 0 ;;
        -v | --verbose) verbose=1 ;;
        --fm5) fm5=1 ;;
        --port | --page-port | --dir)
            [ $# -ge 2 ] || fail "$1 needs a value (see --help)"
            case "$1" in
                --port) port=$2 ;;
                --page-port) pages_port=$2 ;;
                --dir) work=$2 ;;
            esac
            shift ;;
        --port=*) port=${1#*=} ;;
        --page-port=*) pages_port=${1#*=} ;;
        --dir=*) work=${1#*=} ;;
        -*) fail "unknown option $1 (see --help)" ;;
        *)
            positional=$((positional + 1))
            case $positional in
                1) work=$1 ;;
                2) port=$1 ;;
                *) fail "too many arguments (see --help)" ;;
            esac ;;
    esac
    shift
done

valid_port() {
    case "$1" in
        '' | *[!0-9]* | 0*) return 1 ;;
    esac
    [ ${#1} -le 5 ] && [ "$1" -le 65535 ]
}
port=${port:-8081}
valid_port "$port" || fail "the port must be a number from 1 to 65535: $port"
if [ -z "$pages_port" ]; then
    pages_port=$((port + 1))
    [ "$pages_port" -le 65535 ] || pages_port=$((port - 1))
fi
valid_port "$pages_port" || fail "the page port must be a number from 1 to 65535: $pages_port"
[ "$pages_port" != "$port" ] || fail "the page port must differ from the upload port"

plugin=$build/CorvestaFM7.fmx
[ -z "$fm5" ] || plugin=$build/CorvestaFM5.fmx
for f in "$build/fmhost" "$plugin"; do
    [ -e "$f" ] || fail "$f is missing; build first (see README.md)"
done
command -v python3 >/dev/null 2>&1 || fail "python3 is missing; it serves the example's pages"

if [ -z "$work" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/corvesta-example.XXXXXX")
fi
# The folder goes into XML, a calculation and sed replacements as it is.
case "$work" in
    *[\&\<\>\"\'\|\\@]*) fail "choose a work folder without & < > \" ' | \\ @ in its path" ;;
esac
mkdir -p -- "$work"
work=$(cd -- "$work" && pwd)

cp -R "$here/Extensions" "$here/Databases" "$here/pages" "$work/"
mkdir -p "$work/Uploads"
if [ -n "$fm5" ]; then
    cp "$here/fm5/Databases/Uploads/ProcessUpload.calc" "$work/Databases/Uploads/"
fi
# The addresses go through markers, so neither port can rewrite the other.
for f in "$work/Extensions/Corvesta_Realms.xml" "$work/Databases/Uploads/ProcessUpload.calc" \
         "$work"/pages/*.html; do
    sed -e "s|/tmp/corvesta-example|$work|g" \
        -e "s|127\.0\.0\.1:8081/|@UPLOADS@/|g" -e "s|127\.0\.0\.1:8082/|@PAGES@/|g" \
        -e "s|@UPLOADS@|127.0.0.1:$port|g" -e "s|@PAGES@|127.0.0.1:$pages_port|g" "$f" > "$f.new"
    mv "$f.new" "$f"
done
chmod 600 "$work/Extensions/Corvesta_Realms.xml"
if [ -n "$fm5" ]; then
    # Below host version 50 the plug-in folder, which holds the realm file,
    # is System.
    mkdir -p "$work/System"
    mv "$work/Extensions/Corvesta_Realms.xml" "$work/System/"
fi

echo "Serving $work: uploads on port $port, pages on port $pages_port."
echo "Uploads land in $work/Uploads; the script logs to $work/Databases/Uploads/uploads.log."
set -- "$build/fmhost" --plugin "$plugin" --app-folder "$work" run
if [ -n "$verbose" ]; then
    # Alert mode shows each debug-log line in a message box where a display
    # exists; without one it writes the line to the host's stderr, this
    # terminal, so the host runs without the display.
    set -- env -u DISPLAY "$@"
    if [ -n "$fm5" ]; then
        set -- "$@" 'External("Cvst-Version"; "DEBUG ALERT")'
    else
        set -- "$@" 'Cvst_Version("DEBUG ALERT")'
    fi
fi
if [ -n "$fm5" ]; then
    set -- "$@" "External(\"Cvst-Port\"; \"$port\")" 'External("Cvst-StartServer"; "")'
else
    set -- "$@" "Cvst_StartServer(\"$port\")"
fi
exec python3 "$root/tools/serve_example.py" --pages "$work/pages" --page-port "$pages_port" \
    ${verbose:+--log} -- "$@"
