# The compile options of the project's own code, by compiler: its warnings, and under MSVC the
# standard conformance and the source character set that the code is written for. CMakeLists.txt
# sets them, and warnings as errors, on each of the project's own targets; scripts/stages/test-msvc-mode
# compiles with the MSVC ones.
set(MSVC_PROJECT_OPTIONS /W4 /permissive- /utf-8)
set(GNU_PROJECT_OPTIONS -Wall -Wextra -Wpedantic -Wconversion)
