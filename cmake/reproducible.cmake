# A release build is what gets handed out: its bytes must not depend on the folders it was built
# in. (The PE time stamp is left out by the mingw-w64 toolchain file.)
if(NOT MSVC)
  # The later map wins, and the build folder may lie inside the source folder.
  add_compile_options(
    "$<$<CONFIG:Release>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>"
    "$<$<CONFIG:Release>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=.>")
endif()
