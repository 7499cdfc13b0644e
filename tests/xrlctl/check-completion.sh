#!/bin/bash
# Runs xrlctl's bash completion as bash would and checks what it offers.
#   check-completion.sh COMPLETION_SCRIPT XRLCTL_DIR
set -uo pipefail
script=$1
export PATH="$2:$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XRL_PORTS_DIR=$work/ports
mkdir -p "$XRL_PORTS_DIR" "$work/files/sub"
# Two ports present: any character device stands for one in the ports folder.
ln -s /dev/null "$XRL_PORTS_DIR/COM7"
ln -s /dev/zero "$XRL_PORTS_DIR/COM12"
touch "$work/files/office.xrl" "$work/files/office2.xrl" "$work/files/COM5-1.bin" "$work/files/notes.txt"
cd "$work/files" || exit 1
# shellcheck source=/dev/null
source "$script"

failures=0
# expect "words of the line" "expected candidates, sorted, space-separated"
expect()
{
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _xrlctl
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
    if [[ $got != "$2" ]]; then
        echo "FAIL: '$1' offers '$got', expected '$2'"
        failures=$((failures + 1))
    fi
}

expect "xrlctl " "--help --version -q -v audit backups diff explain info ports read restore show status validate write"
expect "xrlctl re" "read restore"
expect "xrlctl -v wr" "write"
expect "xrlctl write --" "--all --allow-empty --check --force --help --if-changed --jobs --json --no-audit --no-backup --port"
expect "xrlctl validate --a" "--allow-empty"
expect "xrlctl info --j" "--jobs --json"
expect "xrlctl restore --all --jobs " ""
expect "xrlctl restore --f" "--force"
expect "xrlctl restore --l" "--latest"
expect "xrlctl backups --" "--help --json --port"
expect "xrlctl read -" "--help --json --output --port --raw -o -q -v"
expect "xrlctl audit --" "--help --json --port --since"
expect "xrlctl write office.xrl --port " "COM12 COM7"
expect "xrlctl info --port COM1" "COM12"
expect "xrlctl write " "office.xrl office2.xrl sub"
expect "xrlctl validate off" "office.xrl office2.xrl"
expect "xrlctl restore " "COM5-1.bin office.xrl office2.xrl sub"
expect "xrlctl read --port COM7 -o " "office.xrl office2.xrl sub"
expect "xrlctl ports " ""
expect "xrlctl ex" "explain"
expect "xrlctl explain --" "--attached --device --help --hubs --json --local --port"
expect "xrlctl explain " "office.xrl office2.xrl sub"
expect "xrlctl explain office.xrl --device " ""
expect "xrlctl explain --port " "COM12 COM7"
expect "xrlctl st" "status"
expect "xrlctl status --" "--all --expect --help --jobs --json --port"
expect "xrlctl status --port " "COM12 COM7"
expect "xrlctl status --all --expect " "office.xrl office2.xrl sub"

if ((failures > 0)); then
    echo "$failures completion case(s) failed"
    exit 1
fi
echo "all completion cases passed"
