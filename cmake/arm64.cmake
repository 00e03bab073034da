# arm64 with Debian's cross compiler aarch64-linux-gnu-g++: scripts/cross arm64
set(KVTRIPLET aarch64-linux-gnu)
set(KVMULTIARCH aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
