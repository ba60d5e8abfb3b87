# Sourced by the stage scripts: what each stage needs alike.

# Build jobs: scripts/test gives each stage its share of the cores in PIPE_TEST_JOBS.
jobs=${PIPE_TEST_JOBS:-$(nproc)}

# The exit status of a stage that was skipped by the user's choice, as Automake's tests use it.
skipped_by_choice=77

# note TEXT...: prints a line that scripts/test repeats under the stage's line in its summary.
note() {
    echo "$*"
    [ -z "${PIPE_TEST_NOTES:-}" ] || echo "$*" >>"$PIPE_TEST_NOTES"
}

# native_build TARGET...: builds TARGETs of the native build (build/native), whose test runners
# several stages use. Stages side by side take turns, so that only one configures or builds it at
# a time; after scripts/test's native stage there is nothing left to build.
native_build() {
    mkdir -p build
    (
        flock 9
        cmake --preset native >/dev/null
        cmake --build --preset native -j "$jobs" --target "$@" >/dev/null
    ) 9>build/native.lock
}

# need_dotnet: returns when dotnet is on PATH. Without it the stage fails, unless the user
# chose to go without it (PIPE_TEST_WITHOUT_DOTNET=1): then the stage ends, skipped by choice.
need_dotnet() {
    command -v dotnet >/dev/null && return
    if [ "${PIPE_TEST_WITHOUT_DOTNET:-}" = 1 ]; then
        echo "dotnet is not on PATH; skipped by choice (PIPE_TEST_WITHOUT_DOTNET=1)"
        exit "$skipped_by_choice"
    fi
    echo "dotnet is not on PATH: install the .NET SDK, or set PIPE_TEST_WITHOUT_DOTNET=1 to run" \
        "without the .NET stages" >&2
    exit 1
}

# check_skips LIST REPORT...: the tests skipped in the gtest XML or CTest JUnit REPORTs are
# exactly those of LIST (tests/expected-skips/), each for its reason.
check_skips() {
    local found
    found=$(python3 "$(dirname "${BASH_SOURCE[0]}")/check-skips.py" "$@") || return 1
    note "$found"
}
