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
DIR/Databases/Uploads/uploads.log. The pages are served on 127.0.0.1 only;
the upload server listens on every address, and the example's realms refuse
every client address but 127.0.0.1. DIR's path may hold blanks and the
letters of Windows-1252 (é, ü, €), but no character outside that set and
none of & < > " ' | \ @. CORVESTA_BUILD names the build folder (default:
build/ next to examples/). The exit status is 1 when the server does not
start (its answer is printed; a work folder run.sh made itself is removed,
a --dir folder keeps the example's copy), 2 for a usage error or a work
folder it cannot make or use.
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

# The folder's path goes into XML, a calculation and sed replacements as it
# is, and the plug-in reads it in Windows-1252, its character set; it is
# checked before anything is made: the --dir folder, else the temporary
# folder the work folder would be made in.
where=${work:-${TMPDIR:-/tmp}}
case "$where" in
    /*) ;;
    *) where=$PWD/$where ;;
esac
case "$where" in
    *[\&\<\>\"\'\|\\@]*) fail "choose a work folder without & < > \" ' | \\ @ in its path: $where" ;;
esac
# The path in Windows-1252; fails for a character outside it.
in_cp1252() {
    python3 -c 'import os, sys
sys.stdout.buffer.write(os.fsencode(sys.argv[1]).decode("utf-8").encode("cp1252"))' "$1" 2>/dev/null
}
outside_cp1252() {
    fail "the work folder's path holds a character outside Windows-1252, which the plug-in cannot address; choose another folder with --dir: $1"
}
in_cp1252 "$where" >/dev/null || outside_cp1252 "$where"

# A folder run.sh makes itself is removed again when it ends before the
# server listens; a --dir folder is the user's and stays.
made=
if [ -z "$work" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/corvesta-example.XXXXXX" 2>/dev/null) ||
        fail "cannot make a work folder in ${TMPDIR:-/tmp}; choose one with --dir"
    made=1
    trap 'rm -rf -- "$work"' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
else
    [ ! -e "$work" ] || [ -d "$work" ] || fail "the work folder is a file, not a folder: $work"
    error=$(mkdir -p -- "$work" 2>&1) ||
        fail "cannot make the work folder $work: ${error##*: }"
fi
resolved=$(cd -- "$work" && pwd) || fail "cannot use the work folder $work"
work=$resolved
work_cp1252=$(in_cp1252 "$work") || outside_cp1252 "$work"

# Below host version 50, as the older plug-in file is run, the plug-in folder,
# which holds the realm file, is System.
plugin_folder=$work/Extensions
[ -z "$fm5" ] || plugin_folder=$work/System
copy_example() {
    mkdir -p "$plugin_folder" "$work/Uploads" &&
        cp "$here/Extensions/Corvesta_Realms.xml" "$plugin_folder/" &&
        cp -R "$here/Databases" "$here/pages" "$work/" &&
        { [ -z "$fm5" ] || cp "$here/fm5/Databases/Uploads/ProcessUpload.calc" \
            "$work/Databases/Uploads/"; }
}
error=$(copy_example 2>&1) || fail "cannot copy the example into the work folder $work: ${error##*: }"
# Each file gets the folder's path in its own encoding: the realm file
# (declared ISO-8859-1, which the plug-in reads as Windows-1252, the set it
# writes that file in itself) and the pages (windows-1252, as the form sends)
# in Windows-1252, the script in UTF-8, as the host program reads it. The
# addresses go through markers, so neither port can rewrite the other.
rewrite() {
    LC_ALL=C sed -e "s|/tmp/corvesta-example|$2|g" \
        -e "s|127\.0\.0\.1:8081/|@UPLOADS@/|g" -e "s|127\.0\.0\.1:8082/|@PAGES@/|g" \
        -e "s|@UPLOADS@|127.0.0.1:$port|g" -e "s|@PAGES@|127.0.0.1:$pages_port|g" "$1" > "$1.new"
    mv "$1.new" "$1"
}
for f in "$plugin_folder/Corvesta_Realms.xml" "$work"/pages/*.html; do
    rewrite "$f" "$work_cp1252"
done
rewrite "$work/Databases/Uploads/ProcessUpload.calc" "$work"
chmod 600 "$plugin_folder/Corvesta_Realms.xml"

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
# These lines are printed once the server listens. From here on the page
# server removes the folder run.sh made when the server does not start.
trap - EXIT INT TERM
exec python3 "$root/tools/serve_example.py" --pages "$work/pages" --page-port "$pages_port" \
    ${verbose:+--log} --work "$work" ${made:+--remove-work} \
    --started "Serving $work: uploads on port $port, pages on port $pages_port." \
    --started "Uploads land in $work/Uploads; the script logs to $work/Databases/Uploads/uploads.log." \
    -- "$@"
