# The project's version in the client itself: the .exe's VERSIONINFO resource, and elsewhere a
# what(1) string ("@(#)pipe-client 0.1.0") that strings(1) finds too.
if(WIN32)
  set_property(SOURCE src/platform/windows/pipe-client.rc APPEND PROPERTY COMPILE_DEFINITIONS
    PIPE_CLIENT_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    PIPE_CLIENT_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    PIPE_CLIENT_VERSION_PATCH=${PROJECT_VERSION_PATCH})
else()
  target_sources(pipe-client PRIVATE src/platform/unix/version.cpp)
  set_property(SOURCE src/platform/unix/version.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    PIPE_CLIENT_VERSION="${PROJECT_VERSION}")
endif()
