# s390x with Debian's cross compiler s390x-linux-gnu-g++: scripts/cross s390x
set(KVTRIPLET s390x-linux-gnu)
set(KVMULTIARCH s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
