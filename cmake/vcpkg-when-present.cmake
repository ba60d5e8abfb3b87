# The toolchain of the msvc and clang-cl presets: vcpkg's, where VCPKG_ROOT names a vcpkg (Visual
# Studio's developer environment sets it), which then builds vcpkg.json's GoogleTest for the
# preset's triplet; without it, none, and GoogleTest must be where find_package looks.
if(DEFINED ENV{VCPKG_ROOT} AND NOT "$ENV{VCPKG_ROOT}" STREQUAL "")
  include("$ENV{VCPKG_ROOT}/scripts/buildsystems/vcpkg.cmake")
endif()
