# armhf with Debian's cross compiler arm-linux-gnueabihf-g++: scripts/cross armhf
set(KVTRIPLET arm-linux-gnueabihf)
set(KVMULTIARCH arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
