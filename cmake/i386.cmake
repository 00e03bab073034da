# i386 with Debian's cross compiler i686-linux-gnu-g++: scripts/cross i386
set(KVTRIPLET i686-linux-gnu)
set(KVMULTIARCH i386-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
