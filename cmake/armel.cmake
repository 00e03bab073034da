# armel with Debian's cross compiler arm-linux-gnueabi-g++: scripts/cross armel
set(KVTRIPLET arm-linux-gnueabi)
set(KVMULTIARCH arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR armv5te)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
