# Sourced by the scripts that run the Windows programs under Wine.
#
# Wine's services start with the first program of a wineserver and keep that program's output
# streams open until the wineserver ends. So a wineserver that outlives the programs is started
# first, and the services in it with their output going nowhere.

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

# wine_services_start [SECONDS]: a wineserver for $WINEPREFIX that stays SECONDS after its last
# program (to the session's end when none is given), and Wine's services in it. Fails, starting
# nothing, when a wineserver already serves the prefix.
wine_services_start() {
    "$wineserver" "-p${1:-}" >/dev/null 2>&1 9>&- || return 1
    "$wine" wineboot -i </dev/null >/dev/null 2>&1 9>&-
}

# wine_session PREFIX: makes PREFIX anew as the WINEPREFIX of the rest of the script and starts
# Wine's services there. When the script ends, its wineserver ends and the prefix goes.
wine_session() {
    export WINEPREFIX=$1 WINEDEBUG=-all
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    trap wine_session_end EXIT
    wine_services_start
}

wine_session_end() {
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
