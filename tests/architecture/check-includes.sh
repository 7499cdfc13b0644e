#!/bin/sh
# Fails on an include that goes the wrong way between the tool's folders:
# policy/ includes nothing else of the tool; platform/ only policy/; device/
# only policy/ and platform/ (and never reads the window's preferences);
# xrlctl never the window or the frame.
root=$1
status=0
check() {
    folder=$1
    shift
    for pattern in "$@"; do
        found=$(grep -rnE "#include \"($pattern)/" "$root/$folder" 2>/dev/null)
        if [ -n "$found" ]; then
            echo "$folder must not include $pattern/:"
            echo "$found"
            status=1
        fi
    done
}
check app/policy device ui mgr platform
check app/platform device ui mgr
check app/device ui mgr
check tools/xrlctl ui mgr
# Preferences are the frame's: the core is given its port and flags.
found=$(grep -rn 'CQTConfigMgr\|cqtconfigmgr\|cqtbaseconfigmgr' "$root/app/policy" "$root/app/device" "$root/app/platform" "$root/tools/xrlctl")
if [ -n "$found" ]; then
    echo "the core reads the window's preferences:"
    echo "$found"
    status=1
fi
exit $status
