# GoogleTest for the tests: the system's own for a native build; for a cross-build, one built
# here for the target from the sources of Debian's googletest package.
if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its targets come with the names that find_package gives, GTest::gtest and GTest::gtest_main.

  # A C++ library without std::mutex (mingw-w64's win32 thread model) cannot build GoogleTest's
  # Notification: a replacement comes in through GoogleTest's header for a platform's own parts.
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles("#include <mutex>\nstd::mutex m;\nint main() {}" HAVE_STD_MUTEX)
  if(NOT HAVE_STD_MUTEX)
    target_include_directories(gtest BEFORE PUBLIC ${CMAKE_CURRENT_LIST_DIR}/googletest-port)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
