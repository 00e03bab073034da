# ppc64el with Debian's cross compiler powerpc64le-linux-gnu-g++: scripts/cross ppc64el
set(KVTRIPLET powerpc64le-linux-gnu)
set(KVMULTIARCH powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
