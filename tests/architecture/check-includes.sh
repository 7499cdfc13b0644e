#!/bin/sh
# Fails on an include that goes the wrong way between the tool's folders:
# policy/ includes nothing else of the tool; platform/ only policy/; device/
# only policy/ and platform/ (and never reads the window's preferences); the
# frame (framework/, mgr/) never device/ or the window; xrlctl never the
# window or the frame, and neither it nor the core the window's platform
# services (platform/desktop/); and the window runs no transaction of its own.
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
check framework device ui mgr
check app/mgr device ui
check tools/xrlctl ui mgr
# The window's own platform services (platform/desktop/) stay out of the core
# and xrlctl, which link without them.
found=$(grep -rnE '#include "platform/desktop/' "$root/app/policy" "$root/app/device" "$root/tools/xrlctl"
        grep -rnE --exclude-dir=desktop '#include "platform/desktop/' "$root/app/platform")
if [ -n "$found" ]; then
    echo "the core includes the window's platform services (platform/desktop/):"
    echo "$found"
    status=1
fi
# Preferences are the frame's: the core is given its port and flags.
found=$(grep -rn 'CQTConfigMgr\|cqtconfigmgr\|cqtbaseconfigmgr' "$root/app/policy" "$root/app/device" "$root/app/platform" "$root/tools/xrlctl")
if [ -n "$found" ]; then
    echo "the core reads the window's preferences:"
    echo "$found"
    status=1
fi
# The window's own handler checks the connection and nothing else: every
# transaction with a device goes through DeviceController, off the window's thread.
found=$(grep -rnE '(readInfo|readData|writeData|readChannelCount|readSecondInfo|readAttachedPeripheral|readPolicyImage)\((\*?m_comHandler|[^)]*[Hh]andler)' "$root/app/ui" "$root/app/mgr")
found="$found
$(grep -rnE 'COMHandler256[ &*]+[a-z]|COMHandler256\(' "$root/app/ui" "$root/app/mgr" | grep -v 'COMHandler256\* m_comHandler\|m_comHandler = new COMHandler256(')"
found="$found
$(grep -rnE 'm_comHandler(->|\.)[a-zA-Z]+' "$root/app/ui" "$root/app/mgr" | grep -vE 'm_comHandler->(checkConnection|setPort)\(')"
found=$(printf '%s\n' "$found" | sed '/^$/d')
if [ -n "$found" ]; then
    echo "the window runs a transaction of its own instead of asking DeviceController:"
    echo "$found"
    status=1
fi
exit $status
